/*
 * Turns the section listing of a kernel and the two readings of its attributes into warnings about
 * what the import would leave out or misread. checkCompilerOutput runs the checks one after
 * another; they share no state but the diagnostics they add to, and the listing stays as it is.
 * The checks divide the sections among themselves: the catch-all for allocated sections passes
 * over those that the import reads or that a more specific check covers. A change to what one
 * check covers therefore has to be matched in the helpers that the catch-all asks.
 */
#include "facts/kernel_checks.h"

#include <string>
#include <vector>

#include "common/kernel_sections.h"
#include "facts/never_run_checks.h"
#include "facts/riscv_attributes.h"
#include "kernel/exe_info.h"
#include "model/kernel_file.h"
#include "support/text_forms.h"

namespace kxc_tools {

namespace {

using kx_compiler::Diagnostics;
using kx_compiler::escaped;  // section names come from the file

// An SHT_NOBITS section can have a size without any bytes in the file, so a .bss of 64 bytes gives
// false here and true in holdsContents.
bool holdsBytes(const FileSection& s) { return s.type != SHT_NOBITS && s.size != 0; }

// Bytes, or for zero-filled data a size: what the import would take from it.
bool holdsContents(const FileSection& s) {
  return s.type == SHT_NOBITS ? s.size != 0 : holdsBytes(s);
}

// "NAME (N bytes)" for each, joined with commas.
std::string listed(const std::vector<const FileSection*>& sections) {
  constexpr size_t kNamed = 8;  // a line of bounded length, however many there are
  std::string text;
  // Ten sections give eight names and then " and 2 more".
  for (size_t i = 0; i < sections.size() && i < kNamed; ++i)
    text += (text.empty() ? "" : ", ") + escaped(sections[i]->name) + " (" +
            byteCount(sections[i]->size) + ")";
  if (sections.size() > kNamed)
    text += " and " + std::to_string(sections.size() - kNamed) + " more";
  return text;
}

void checkMachine(const KernelFile& elf, Diagnostics& diag) {
  // Another machine earns a warning but stops nothing: the checks after this one still run on the
  // image.
  if (elf.machine == EM_RISCV) return;
  diag.warning("ELF header", "the machine is " + machineName(elf.machine) + " (" +
                                 std::to_string(elf.machine) +
                                 "), not RISC-V (243): this is no kernel for the SPU");
}

// Stays silent as soon as the library's walk finds any kernel tag, even if the psABI reading
// differs. Otherwise there are two cases: the tags exist but only the psABI reading sees them, or
// neither reading has them.
void checkAttributes(const AttributeReadings& r, Diagnostics& diag) {
  if (!r.present || !r.libraryKernelTags.empty()) return;  // a missing one is the library's warning
  if (!r.psabiKernelTags.empty()) {
    // The tags are there, but the walk is out of step before it reaches them.
    const kx_compiler::AttributeMap& map = r.library;
    // The flags and the version are worked out from the library's map, not from the psABI tags,
    // because the warning has to show the values that take effect.
    diag.warning("section .riscv.attributes",
                 "holds kernel tags that the library's walk does not reach (the psABI reading "
                 "finds " +
                     describeKernelTags(r.psabiKernelTags) +
                     "; the walk, which reads some tags differently, is out of step before "
                     "them): the exe-info flags are " +
                     hexText(getKXExeInfo(map)) + " and the binary version is " +
                     std::to_string(binaryVersionOf(map)) +
                     " (kxc-pack --flags and --version-code rewrite the section so that both "
                     "read them)");
    return;
  }
  // A section of many tiny items makes no endless line: the first few, then a count.
  constexpr size_t kListed = 8;
  const std::vector<RiscvAttribute>& all = r.psabi.attributes;
  std::string holds;
  for (size_t i = 0; i < all.size() && i < kListed; ++i)
    holds += (holds.empty() ? "" : ", ") + describeRiscvAttribute(all[i]);
  const uint64_t count = r.psabi.attributeCount;
  // The total is attributeCount rather than the length of the list. With 11 attributes, eight are
  // described and ", and 3 more" follows.
  if (count > kListed) holds += ", and " + std::to_string(count - kListed) + " more";
  const kx_compiler::AttributeMap& map = r.library;
  const uint64_t flags = getKXExeInfo(map);
  std::string message = "holds " + byteCount(r.size) + " but no kernel tags (116 to 123)";
  message += holds.empty() ? ", and no psABI attributes either" : ", only " + holds;
  // An empty map and a map that holds other tags lead to different flags, so the text says which
  // of the two forms applies. The reserve is derived from the same flags: 8 with the async-copy
  // bit set, 0 without it.
  message += std::string(": the exe-info flags are ") + hexText(flags) +
             (map.empty() ? " (all ones)" : " (the presence form)") +
             ", so the async-copy reserve is " + ((flags & KX_EXFB_HAS_ASYNC_COPY) ? "8" : "0") +
             ", and the binary version is " + std::to_string(binaryVersionOf(map)) +
             " (kxc-pack --flags and --version-code add the tags)";
  diag.warning("section .riscv.attributes", message);
}

// Code or data in NAME.* beside NAME: the import reads NAME alone.
void checkSplitSections(const KernelFile& elf, Diagnostics& diag) {
  // The wording for one section that the import reads: its name, what it holds, the buffer that
  // goes short, and the likely cause. The cause is used just for a relocatable object whose base
  // section is absent or empty.
  struct Family {
    const char* base;
    const char* holds;
    const char* buffer;
    const char* cause;
  };
  const Family families[] = {
      {kx_compiler::kTextSection, "code", "the instruction buffer",
       "compiled with -ffunction-sections"},
      {kx_compiler::kRodataSection, "constants", "the constant pool",
       "constants kept apart by the compiler (-fdata-sections, .rodata.cst*, .rodata.str*)"},
      {kx_compiler::kDataSection, "data", "the local image", "compiled with -fdata-sections"},
      {kx_compiler::kBssSection, "zero-filled data", "the local footprint",
       "compiled with -fdata-sections"}};
  for (const Family& f : families) {
    // The dot at the end keeps the base section itself out of the split ones: ".text.main"
    // matches, ".text" and ".text2" do not.
    const std::string prefix = std::string(f.base) + ".";
    std::vector<const FileSection*> split;
    for (const FileSection& s : elf.sections)
      if (s.name.compare(0, prefix.size(), prefix) == 0 && holdsContents(s)) split.push_back(&s);
    if (split.empty()) continue;
    const FileSection* base = elf.find(f.base);
    // An absent base and an empty one count alike, for in both cases the import gets nothing of
    // this kind. A .bss with a size is not empty, although it has no bytes in the file.
    const bool empty = base == nullptr || !holdsContents(*base);
    const std::string what = listed(split) + (split.size() == 1 ? " holds " : " hold ") + f.holds;
    // A linked image kept them apart itself: only a script gathers them.
    const std::string gather = elf.type == ET_REL
                                   ? std::string("linking gathers them into ") + f.base
                                   : std::string("a linker script that gathers them into ") +
                                         f.base + " (examples/kernel.ld) does";
    // Two situations, two messages. With no .text and 40 bytes in .text.main, the buffer lacks all
    // the code, and the text names the cause. With code in both, .text is read and the text lists
    // just what is left out.
    std::string message =
        empty
            ? std::string(base == nullptr ? "is absent" : "is empty") + " while " + what + ": " +
                  (elf.type == ET_REL ? std::string(f.cause) + " and not linked?"
                                      : std::string("the link kept them apart.")) +
                  " The import reads " + f.base + " alone, so " + f.buffer + " lacks it; " + gather
            : "is read alone: " + what + " that the import leaves out of " + f.buffer + "; " +
                  gather;
    diag.warning(std::string("section ") + f.base, message);
  }
}

// Comparing one character more than the base takes in the dot, so ".sdata.x" belongs to ".sdata"
// and ".sdata2" does not. A name shorter than that simply compares unequal.
bool isNamedOrUnder(const std::string& name, const std::string& base) {
  return name == base || name.compare(0, base.size() + 1, base + ".") == 0;
}

bool isSmallData(const std::string& name) {
  for (const char* base : {".sdata", ".sbss", ".srodata"})
    if (isNamedOrUnder(name, base)) return true;
  return false;
}

// Unlike the split families, the base names count here too, as the import reads neither .sdata nor
// .sdata.x. Each section gets its own warning, with the advice that fits its kind.
void checkSmallData(const KernelFile& elf, Diagnostics& diag) {
  for (const FileSection& s : elf.sections) {
    if (!isSmallData(s.name) || s.size == 0) continue;
    // Small constants belong with the constants, small zero-filled data in
    // .bss, other small data with the data.
    std::string what;
    // isSmallData lets three families through, so what is neither .srodata nor .sbss must be
    // .sdata. A fourth family would need a branch of its own here.
    if (isNamedOrUnder(s.name, ".srodata"))
      what =
          "constants, which the import leaves out of the constant pool (compile with "
          "-msmall-data-limit=0, or link it into .rodata)";
    else if (isNamedOrUnder(s.name, ".sbss"))
      what =
          "zero-filled data, which the import leaves out of the local footprint (compile with "
          "-msmall-data-limit=0, or link it into .bss)";
    else
      what =
          "data, which the import leaves out of the local image and footprint (compile with "
          "-msmall-data-limit=0, or link it into .data)";
    diag.warning("section " + escaped(s.name), "holds " + byteCount(s.size) + " of small " + what);
  }
}

// The sections the import reads, and the families that warnings above cover.
bool readOrCovered(const std::string& name) {
  // A name in this list silences checkOtherAllocatedSections. A section that the import starts to
  // read has to be added, or it would be reported as not read.
  static const char* const kRead[] = {
      kx_compiler::kTextSection,      kx_compiler::kRodataSection,    kx_compiler::kDataSection,
      kx_compiler::kBssSection,       kx_compiler::kHeapSection,      kx_compiler::kMapDataSection,
      kx_compiler::kMapRodataSection, kx_compiler::kSignatureSection, kx_compiler::kSpuStackSection,
      kx_compiler::kVcuStackSection,  kx_compiler::kVpuStackSection};
  for (const char* n : kRead)
    if (name == n) return true;
  // These have to stay the same four families as in checkSplitSections. One listed just here would
  // go without a warning, and one listed just there could be reported twice.
  for (const char* family : {kx_compiler::kTextSection, kx_compiler::kRodataSection,
                             kx_compiler::kDataSection, kx_compiler::kBssSection})
    if (name.compare(0, std::string(family).size() + 1, std::string(family) + ".") == 0)
      return true;
  return isSmallData(name);
}

// The sections of dynamic linking (-pie, -shared): one warning says what
// they mean for a kernel, rather than one each.
bool dynamicLinking(const FileSection& s) {
  switch (s.type) {
    case SHT_HASH:
    case SHT_DYNAMIC:
    case SHT_DYNSYM:
    case SHT_GNU_HASH:
    case SHT_GNU_versym:
    case SHT_GNU_verneed:
    case SHT_GNU_verdef:
      return true;
    case SHT_RELA:
    case SHT_REL:
      return (s.flags & SHF_ALLOC) != 0;  // loaded relocations are dynamic ones
    // These two have ordinary section types (SHT_PROGBITS and SHT_STRTAB), so the name alone tells
    // them apart.
    default:
      return s.name == ".interp" || s.name == ".dynstr";
  }
}

void checkDynamicLinking(const KernelFile& elf, Diagnostics& diag) {
  uint64_t relocations = 0;
  // Either sign is enough: a file of type ET_DYN, or a dynamic section, which an ET_EXEC file can
  // have as well.
  bool dynamic = elf.type == ET_DYN;
  for (const FileSection& s : elf.sections) {
    dynamic = dynamic || s.type == SHT_DYNAMIC;
    // The entry size is the divisor, so a section that gives it as zero is not counted. One of 72
    // bytes with entries of 24 adds 3.
    if ((s.type == SHT_RELA || s.type == SHT_REL) && (s.flags & SHF_ALLOC) && s.entsize != 0)
      relocations += s.size / s.entsize;
  }
  // Tested after the loop, because the dynamic section may come later in the table than the
  // relocations already counted.
  if (!dynamic) return;
  diag.warning("section .dynamic",
               "the kernel is linked for dynamic loading (-pie or -shared), with " +
                   std::to_string(relocations) +
                   (relocations == 1 ? " dynamic relocation" : " dynamic relocations") +
                   " that the import never applies: addresses in its data stay as the linker "
                   "left them; link it as a plain executable (no -pie, no -shared, no -fPIC)");
}

// Sections that only a host or a debugger needs.
bool hostOnly(const FileSection& s) {
  if (s.type == SHT_NOTE) return true;
  for (const char* name : {".eh_frame", ".eh_frame_hdr", ".gcc_except_table", ".comment"})
    if (s.name == name) return true;
  // Six characters are compared, so ".debug_info" and ".debug_line" match as well as ".debug".
  return s.name.compare(0, 6, ".debug") == 0;
}

// Allocated sections of other names: loaded by a linker, never by the import.
void checkOtherAllocatedSections(const KernelFile& elf, Diagnostics& diag) {
  for (const FileSection& s : elf.sections) {
    // Leaves the sections that a linker would load and that no other group claims. The size test,
    // not holdsBytes, is used so that zero-filled sections stay in.
    if ((s.flags & SHF_ALLOC) == 0 || s.size == 0 || s.name.empty() || readOrCovered(s.name) ||
        hostOnly(s) || dynamicLinking(s) || isNeverRunSection(s))
      continue;
    const char* kind;
    const char* place;
    const char* lacks;
    // The order of the tests matters. Code comes first, so a section both writable and executable
    // counts as code. SHT_NOBITS comes before SHF_WRITE, because zero-filled data is normally
    // writable too and would otherwise be called data.
    if (s.flags & SHF_EXECINSTR) {
      kind = "code", place = kx_compiler::kTextSection, lacks = "the instruction buffer";
    } else if (s.type == SHT_NOBITS) {
      kind = "zero-filled data", place = kx_compiler::kBssSection, lacks = "the local footprint";
    } else if (s.flags & SHF_WRITE) {
      kind = "data", place = kx_compiler::kDataSection, lacks = "the local image";
    } else {
      kind = "constants", place = kx_compiler::kRodataSection, lacks = "the constant pool";
    }
    diag.warning("section " + escaped(s.name),
                 "holds " + byteCount(s.size) + " of " + kind +
                     " that the import does not read, so " + lacks + " lacks it; put it in " +
                     place +
                     " (a section attribute of that name, or a linker script that gathers it "
                     "there)");
  }
}

// A COMMON symbol has a size but belongs to no section, so the checks that go through the sections
// cannot see it. Symbols that isLtoMarker recognises are passed over.
void checkCommonSymbols(const KernelFile& elf, Diagnostics& diag) {
  for (const ElfCommonSymbol& c : elf.common)
    if (!isLtoMarker(c.name))
      diag.warning("symbol " + escaped(c.name),
                   "is a COMMON symbol of " + byteCount(c.size) +
                       ", which has no section yet, so the import leaves it out of the local "
                       "footprint (compile with -fno-common, or link the object)");
}

// Without code the SPU has nothing to run; split code is the split warning's.
void checkCode(const KernelFile& elf, Diagnostics& diag) {
  if (isSlimLtoObject(elf)) return;  // the LTO warning says why
  const FileSection* text = elf.find(kx_compiler::kTextSection);
  // holdsBytes and not holdsContents: a .text of type SHT_NOBITS has a size but no instructions in
  // the file.
  if (text != nullptr && holdsBytes(*text)) return;
  for (const FileSection& s : elf.sections)
    if (s.name.compare(0, 6, ".text.") == 0 && holdsBytes(s)) return;
  diag.warning("section .text", std::string(text == nullptr ? "is absent" : "is empty") +
                                    ": the instruction buffer holds no code for the SPU to run");
}

// Looks at relocatable objects alone; the loaded relocations of a linked image are the matter of
// checkDynamicLinking.
void checkRelocations(const KernelFile& elf, Diagnostics& diag) {
  if (elf.type != ET_REL) return;
  // The sections whose bytes the import copies. A relocation left open in one of them leaves wrong
  // bytes in the result, while .bss has no bytes to patch.
  static const char* const kCopied[] = {kx_compiler::kTextSection, kx_compiler::kRodataSection,
                                        kx_compiler::kDataSection, kx_compiler::kMapDataSection,
                                        kx_compiler::kMapRodataSection};
  for (const FileSection& r : elf.sections) {
    // The info field of a relocation section is the index of the section it applies to. It comes
    // from the file, so it is checked against the table before it is used, and the list must be in
    // table order for it to hit the right section.
    if ((r.type != SHT_RELA && r.type != SHT_REL) || r.size == 0 || r.info >= elf.sections.size())
      continue;
    const std::string& target = elf.sections[r.info].name;
    bool copied = false;
    for (const char* name : kCopied) copied = copied || target == name;
    // The target has to match by its full name, so relocations for .text.main or for debug
    // sections give no warning here.
    if (!copied) continue;
    // Without an entry size in the header, the standard ELF sizes serve: 12 for RELA and 8 for REL
    // in ELF32, twice that in ELF64. This also keeps the divisor from being zero. 72 bytes of RELA
    // in ELF64 make 72 / 24 = 3 relocations.
    uint64_t entry =
        r.entsize != 0 ? r.entsize : (r.type == SHT_RELA ? 12 : 8) * (elf.elf64 ? 2 : 1);
    const uint64_t count = r.size / entry;
    diag.warning("section " + escaped(target),
                 "has " + std::to_string(count) + (count == 1 ? " relocation" : " relocations") +
                     " (" + escaped(r.name) +
                     ") that were never applied: the import copies its bytes as they stand in "
                     "this relocatable object; link it first (ld.lld)");
  }
}

}  // namespace

// The import takes the first section of each name it reads: the bytes of
// any later one of that name are left out without a word.
void checkRepeatedSections(const KernelFile& elf, Diagnostics& diag) {
  for (const kx_compiler::KernelSection& k : kx_compiler::kKernelSections) {
    const FileSection* first = nullptr;
    // Counts the sections after the first. If sections 4, 7 and 9 share a name, this ends at 2,
    // and the message speaks of 3 sections, of which number 4 is read and the other 2 are left
    // out.
    uint64_t more = 0;
    for (const FileSection& s : elf.sections) {
      if (s.name != k.name) continue;
      if (first == nullptr)
        first = &s;
      else
        ++more;
    }
    if (more == 0) continue;
    diag.warning("section " + std::string(k.name),
                 "is named by " + std::to_string(more + 1) +
                     " sections; the import reads the first (section " +
                     std::to_string(first->index) + ") and leaves the other " +
                     (more == 1 ? "one" : std::to_string(more)) + " out: link them into one");
  }
}

// Each check goes through the listing for itself and none needs the result of another. Taking out
// checkSplitSections or checkSmallData would still hide their sections, since readOrCovered goes
// on excluding them from the catch-all, and checkCode stays quiet about split code for the same
// reason.
void checkCompilerOutput(const KernelFile& elf, const AttributeReadings& attributes,
                         Diagnostics& diag) {
  checkMachine(elf, diag);
  checkAttributes(attributes, diag);
  checkSplitSections(elf, diag);
  checkRepeatedSections(elf, diag);
  checkCode(elf, diag);
  checkSmallData(elf, diag);
  checkOtherAllocatedSections(elf, diag);
  checkCommonSymbols(elf, diag);
  checkNeverRun(elf, diag);
  checkDynamicLinking(elf, diag);
  checkRelocations(elf, diag);
}

}  // namespace kxc_tools
