// The text of the instructions a stop names, from the tools' disassembler
// (LLVM in a child process, through kxc-inspect's module), decoded only
// when a stop asks and only where the module and LLVM are there.
#ifndef KXC_RUN_STOP_DISASSEMBLY_H
#define KXC_RUN_STOP_DISASSEMBLY_H

#include <cstdint>
#include <functional>
#include <string>

#include "model/kernel_file.h"

namespace kxc_run {

// The text of the instruction at an offset of the instruction buffer
// ("sw a3, 0(a0)"), or "" where there is none.
using InstructionText = std::function<std::string(uint64_t offset)>;

// Decodes only the instruction asked for, at each call, with the extensions
// of arch (the kernel's Tag_RISCV_arch, "" for none), as kxc-inspect
// --disassemble does; file must outlive the function.
InstructionText disassemblyOf(const kxc_tools::KernelFile& file, const std::string& arch);

}  // namespace kxc_run

#endif
