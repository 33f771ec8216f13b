/*
 * Turns an arch string into a set of extensions closed under implication, then holds a kernel's
 * ELF header and arch string against that set. parseIsaProfile has to come first, since
 * checkTargetIsa looks names up in the profile's set and expands nothing itself. The header and
 * arch-string checks do not stop one another, so one kernel can draw several warnings; the last
 * check catches compressed code that the arch string leaves out.
 */
#include "facts/target_isa.h"

#include <elf.h>

#include <map>
#include <string_view>
#include <vector>

#include "common/quoted.h"
#include "riscv_arch.h"

namespace kxc_tools {

namespace {

// An arch string is shown whole up to this many bytes.
constexpr size_t kShownArchBytes = 256;

// What an extension brings with it, so that a kernel's rv64gc
// ("..._zicsr2p0_zifencei2p0") fits --isa rv64gc and its zmmul fits m.
const std::multimap<std::string, std::string> kImplies = {
    {"g", "i"},           {"g", "m"},           {"g", "a"},           {"g", "f"},
    {"g", "d"},           {"g", "zicsr"},       {"g", "zifencei"},    {"m", "zmmul"},
    {"f", "zicsr"},       {"d", "f"},           {"q", "d"},           {"v", "zve64d"},
    {"zve64d", "zve64f"}, {"zve64f", "zve32f"}, {"zve64f", "zve64x"}, {"zve32f", "zve32x"},
    {"zve64x", "zve32x"}, {"zve32f", "f"},      {"zve32x", "zicsr"},
};

// Closes the set depth first. Inserting before the recursion, and returning on a name already
// there, expands each extension once even where paths meet, as zve64f reaches zve32x through both
// zve32f and zve64x. Adding d to an empty set gives d, f and zicsr.
void addWithImplied(std::set<std::string>& into, const std::string& extension) {
  if (!into.insert(extension).second) return;
  const auto [from, to] = kImplies.equal_range(extension);
  for (auto it = from; it != to; ++it) addWithImplied(into, it->second);
}

// A few words on what an extension is, for the message.
std::string whatItIs(const std::string& e) {
  static const std::map<std::string, std::string> kWords = {
      {"m", "integer multiply and divide"},
      {"a", "atomic instructions"},
      {"f", "single-precision floating point"},
      {"d", "double-precision floating point"},
      {"q", "quad-precision floating point"},
      {"c", "compressed instructions"},
      {"v", "vectors"},
      {"zicsr", "CSR instructions"},
      {"zifencei", "instruction-fetch fence"},
      {"zmmul", "integer multiply"},
  };
  const auto it = kWords.find(e);
  return it == kWords.end() ? "" : " (" + it->second + ")";
}

// The default also serves flags of 0, which checkTargetIsa passes to get the name of the
// integer-only ABI it recommends.
const char* floatAbiName(uint32_t flags, bool elf64) {
  switch (flags & EF_RISCV_FLOAT_ABI) {
    case EF_RISCV_FLOAT_ABI_SINGLE:
      return elf64 ? "lp64f" : "ilp32f";
    case EF_RISCV_FLOAT_ABI_DOUBLE:
      return elf64 ? "lp64d" : "ilp32d";
    case EF_RISCV_FLOAT_ABI_QUAD:
      return elf64 ? "lp64q" : "ilp32q";
    default:
      return elf64 ? "lp64" : "ilp32";
  }
}

std::string hexFlags(uint32_t flags) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  // The lowest digit comes out first and later ones go in front of it: 0x2c gives "c", then "2c".
  // Testing at the end lets flags of 0 still give "0x0".
  do {
    text.insert(text.begin(), digits[flags & 0xf]);
    flags >>= 4;
  } while (flags != 0);
  return "0x" + text;
}

// Why an arch string names an extension twice ("rv32imm", "rv32gm"), or "".
std::string repeatedExtension(const RiscvArch& arch) {
  std::set<std::string> named;
  for (const std::string& e : arch.extensions) {
    if (named.insert(e).second) continue;
    // In rv32gm the user wrote m once and g brought the other, so the message explains the repeat.
    // The size test keeps out longer names that begin with one of these letters.
    const bool inG = arch.base.back() == 'g' && e.size() == 1 &&
                     std::string_view("mafd").find(e[0]) != std::string_view::npos;
    return "it names extension " + e + " twice" + (inG ? " (g has m, a, f and d)" : "");
  }
  return "";
}

}  // namespace

std::optional<IsaProfile> parseIsaProfile(const std::string& text, std::string* why) {
  // The kernel's own arch string is read leniently; a profile the user
  // writes is held to the grammar, so that a typo is not a different core.
  for (char c : text)
    if (c >= 'A' && c <= 'Z')
      return (*why = "an arch string is written in lower case (rv32imac)", std::nullopt);
  const std::optional<RiscvArch> arch = parseRiscvArch(text, why);
  if (!arch) return std::nullopt;
  if (std::string twice = repeatedExtension(*arch); !twice.empty())
    return (*why = twice, std::nullopt);
  IsaProfile profile;
  profile.text = text;
  profile.xlen = arch->xlen;
  // "rv32" and "rv64" fill indexes 0 to 3, so index 4 holds the base letter, as the g of rv64g.
  profile.embedded = arch->base.size() > 4 && arch->base[4] == 'e';
  // i goes in for every base, e included, so that a kernel naming i is not told the core lacks it;
  // the smaller register file is recorded in embedded instead.
  addWithImplied(profile.extensions, "i");
  if (arch->base.size() > 4 && arch->base[4] == 'g') addWithImplied(profile.extensions, "g");
  for (const std::string& e : arch->extensions)
    if (e != "e") addWithImplied(profile.extensions, e);
  return profile;
}

void checkTargetIsa(const KernelFile& file, const std::optional<std::string>& arch,
                    const IsaProfile& profile, kx_compiler::Diagnostics& diag) {
  const std::string isa = "--isa " + kx_compiler::escaped(profile.text);
  const unsigned kernelXlen = file.elf64 ? 64 : 32;
  if (kernelXlen != profile.xlen)
    diag.warning("ELF header", std::string("the kernel is rv") + std::to_string(kernelXlen) +
                                   (file.elf64 ? " (ELF64)" : " (ELF32)") + ", but " + isa +
                                   " is a " + std::to_string(profile.xlen) +
                                   "-bit core: compile with -march=rv" +
                                   std::to_string(profile.xlen) + "...");
  // The float ABI passes arguments in f registers the SPU may not have.
  const uint32_t abi = file.flags & EF_RISCV_FLOAT_ABI;
  // Null for the soft-float ABI, which needs no f registers. The profile's set already holds what
  // d and q imply, so a core given as rv64imd passes for a single-float kernel: d brought in f.
  const char* need = abi == EF_RISCV_FLOAT_ABI_SINGLE   ? "f"
                     : abi == EF_RISCV_FLOAT_ABI_DOUBLE ? "d"
                     : abi == EF_RISCV_FLOAT_ABI_QUAD   ? "q"
                                                        : nullptr;
  if (need != nullptr && profile.extensions.count(need) == 0)
    diag.warning("ELF header", "e_flags " + hexFlags(file.flags) + ": the float ABI " +
                                   floatAbiName(file.flags, file.elf64) +
                                   " passes floating-point values in f registers of " +
                                   (std::string(need) == "f" ? "single" : "double or wider") +
                                   " precision, which " + isa + " lacks (no " + need +
                                   "): compile with -mabi=" + floatAbiName(0, profile.xlen == 64));
  // One direction only: a kernel built for 16 registers draws no warning on a core with 32, since
  // it uses a subset of them.
  if ((file.flags & EF_RISCV_RVE) == 0 && profile.embedded)
    diag.warning("ELF header", "e_flags " + hexFlags(file.flags) +
                                   ": the kernel's ABI uses 32 integer registers, but " + isa +
                                   " has 16 (an E base): compile with -march=rv" +
                                   std::to_string(profile.xlen) +
                                   "e... -mabi=" + (profile.xlen == 64 ? "lp64e" : "ilp32e"));
  std::optional<RiscvArch> kernel;
  if (arch) kernel = parseRiscvArch(*arch);
  // A missing arch string and an unreadable one get different messages, but both leave kernel
  // empty. named then stays empty too, and the RVC bit alone speaks for compressed code.
  if (!arch) {
    diag.warning(
        "section .riscv.attributes",
        "has no Tag_RISCV_arch, so the kernel's extensions cannot be compared with " + isa);
  } else if (!kernel) {
    diag.warning(
        "section .riscv.attributes",
        "Tag_RISCV_arch " + kx_compiler::quoted(arch->data(), arch->size(), kShownArchBytes) +
            " is no arch string, so the kernel's extensions cannot be compared with " + isa);
  }
  // Each extension goes into named before the profile is asked, so named ends up with the
  // supported ones too and a repeat warns once. For a kernel of rv64imac on a core of rv64im, a
  // and c are reported here; c is then in named, so the RVC flag does not report it again.
  std::set<std::string> named;
  if (kernel)
    for (const std::string& e : kernel->extensions)
      if (e != "e" && named.insert(e).second && profile.extensions.count(e) == 0)
        diag.warning("section .riscv.attributes",
                     "Tag_RISCV_arch " +
                         kx_compiler::quoted(arch->data(), arch->size(), kShownArchBytes) +
                         " names extension " + e + whatItIs(e) + ", which " + isa + " lacks");
  // Compressed code without an arch string that says so.
  if ((file.flags & EF_RISCV_RVC) != 0 && named.count("c") == 0 &&
      profile.extensions.count("c") == 0)
    diag.warning("ELF header", "e_flags " + hexFlags(file.flags) +
                                   ": the code holds compressed instructions (EF_RISCV_RVC), "
                                   "which " +
                                   isa + " lacks (no c)");
}

}  // namespace kxc_tools
