// From a RISC-V arch string ("rv32i2p1_m2p0_a2p1_c2p0_zmmul1p0", as
// Tag_RISCV_arch holds it) to the feature list LLVM's disassembler takes.
#ifndef KXC_TOOLS_DISASM_RISCV_ARCH_H
#define KXC_TOOLS_DISASM_RISCV_ARCH_H

#include <optional>
#include <string>
#include <vector>

namespace kxc_tools {

struct RiscvArch {
  unsigned xlen = 0;                    // 32 or 64
  std::vector<std::string> extensions;  // "m", "a", "c", "zmmul", in order; g expanded
  std::string base;                     // "rv32i", "rv64g", "rv32e"
};

// The arch string's width and extensions, or nullopt when it is not an
// arch string.
std::optional<RiscvArch> parseRiscvArch(const std::string& arch);

// The same, with *why set to what breaks the grammar when it is not one
// ("no base after rv32: i, e or g", "\"y\" is no extension letter").
std::optional<RiscvArch> parseRiscvArch(const std::string& arch, std::string* why);

// "+m,+a,+c": one LLVM feature per extension (the base i gives none).
std::string llvmFeatures(const RiscvArch& arch);

// The base and single-letter extensions without versions: "rv32imac".
std::string shortArchName(const RiscvArch& arch);

// Whether the feature list turns name on ("+e,+c" and "e": the last word wins).
bool featureEnabled(const std::string& features, const std::string& name);

// Whether text is a feature list as --mattr takes it: "+m,+c,-a".
bool isFeatureList(const std::string& text);

}  // namespace kxc_tools

#endif
