// The few RISC-V encodings the listing reads itself: the pc-relative
// targets of branches and jumps, the auipc + jalr pairs of calls, and the
// names of the psABI's relocation types.
#ifndef KXC_TOOLS_DISASM_RISCV_CONTROL_FLOW_H
#define KXC_TOOLS_DISASM_RISCV_CONTROL_FLOW_H

#include <cstdint>
#include <optional>

namespace kxc_tools {

// The target's distance from the instruction for a conditional branch,
// jal, c.j, c.beqz, c.bnez and (rv32 only) c.jal; nullopt for others.
std::optional<int64_t> branchDisplacement(const uint8_t* bytes, uint32_t size, bool rv64);

struct UpperImmediate {
  unsigned rd = 0;
  int64_t value = 0;  // the immediate shifted into place: imm << 12
};

// auipc rd, imm: its register and immediate.
std::optional<UpperImmediate> decodeAuipc(const uint8_t* bytes, uint32_t size);

struct RegisterJump {
  unsigned rs1 = 0;
  int64_t offset = 0;
};

// jalr rd, offset(rs1): its base register and offset.
std::optional<RegisterJump> decodeJalr(const uint8_t* bytes, uint32_t size);

// "R_RISCV_CALL_PLT", or null for a type the psABI does not name.
const char* riscvRelocationName(uint32_t type);

// Relocation types that decide a branch's or jump's target.
bool isJumpRelocation(uint32_t type);

// R_RISCV_CALL and R_RISCV_CALL_PLT: they patch an auipc + jalr pair.
bool isCallRelocation(uint32_t type);

}  // namespace kxc_tools

#endif
