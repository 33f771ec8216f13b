// The SPU's ISA as --isa gives it (rv32imac, parsed by the psABI's
// arch-string grammar), and the kernel checked against it: the extensions
// of its Tag_RISCV_arch, its ELF class and the float ABI and RVC/RVE bits of
// its e_flags. Each extension or property the SPU lacks is one warning.
#ifndef KXC_TOOLS_FACTS_TARGET_ISA_H
#define KXC_TOOLS_FACTS_TARGET_ISA_H

#include <optional>
#include <set>
#include <string>

#include "common/diagnostics.h"
#include "model/kernel_file.h"

namespace kxc_tools {

struct IsaProfile {
  std::string text;                  // as given
  unsigned xlen = 0;                 // 32 or 64
  bool embedded = false;             // rv32e/rv64e: 16 integer registers
  std::set<std::string> extensions;  // with what each implies (d gives f, f gives zicsr, ...)
};

// The profile text, or nullopt with *why naming what breaks the grammar.
std::optional<IsaProfile> parseIsaProfile(const std::string& text, std::string* why);

// One warning in diag for each extension or property of the kernel that
// profile lacks. arch is the kernel's Tag_RISCV_arch, when it has one.
void checkTargetIsa(const KernelFile& file, const std::optional<std::string>& arch,
                    const IsaProfile& profile, kx_compiler::Diagnostics& diag);

}  // namespace kxc_tools

#endif
