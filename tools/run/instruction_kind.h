// What an instruction the emulator would not run is: the VCU's or VPU's
// (custom opcodes), a CSR the SPU model lacks, an extension the emulator
// lacks, or nothing a RISC-V core has.
#ifndef KXC_RUN_INSTRUCTION_KIND_H
#define KXC_RUN_INSTRUCTION_KIND_H

#include <cstdint>
#include <string>

namespace kxc_run {

// The instruction's length from its first halfword: 2 or 4.
inline unsigned instructionLength(uint16_t low) { return (low & 3) == 3 ? 4 : 2; }

// Why the instruction (its bytes, 2 or 4 of them, as a little-endian number)
// cannot run here, as the report says it.
std::string explainIllegal(uint32_t bits, unsigned length);

// "mret", "sret", "wfi" or "sfence.vma" for those privileged instructions
// (a kernel runs none of them), or null.
const char* privilegedName(uint32_t bits);

// What running a privileged instruction means, as the report says it.
std::string privilegedMessage(uint32_t bits);

// The CSR the instruction writes when an SPU kernel may not write it (its
// privilege bits csr[9:8] not 0: a supervisor, hypervisor or machine CSR),
// or -1. csrrw and csrrwi always write; csrrs, csrrc and their immediate
// forms write unless their source is x0 or 0.
int privilegedCsrWrite(uint32_t bits, unsigned length);

// What writing that CSR means, as the report says it.
std::string privilegedCsrWriteMessage(unsigned csr);

// Whether the instruction uses the floating-point unit (its loads, stores,
// arithmetic, or fflags/frm/fcsr), which traps while mstatus.FS is off.
bool usesFloatUnit(uint32_t bits, unsigned length, unsigned xlen);

// Whether an ISA string (Tag_RISCV_arch: "rv32i2p1_m2p0_f2p2" or
// "rv64imafdc") names F, D, Q or G.
bool archHasFloat(const std::string& arch);

// The counter CSR a csrr* instruction reads (cycle, time, instret and their
// high halves), or null.
const char* counterRead(uint32_t bits, unsigned length);

// Whether the instruction may lower sp (x2): any that writes it, except an
// addi, c.addi or c.addi16sp of sp that adds a positive amount.
bool mayLowerStackPointer(uint32_t bits, unsigned length);

}  // namespace kxc_run

#endif
