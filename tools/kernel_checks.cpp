/*
 * Looks through a kernel's ELF sections and attributes for signs that compiler output does not
 * suit the import, and records each as a warning. checkCompilerOutput runs the checks in a fixed
 * order; they share only the Diagnostics they append to, and none depends on another's result.
 * They add no errors, so they do not by themselves make a kernel count as refused.
 */
#include "kernel_checks.h"

#include <string>
#include <vector>

#include "elf_listing.h"
#include "kernel/exe_info.h"
#include "riscv_attributes.h"
#include "text_forms.h"

namespace {

using kx_compiler::Diagnostics;
using kx_compiler::escaped;  // section names come from the file

// A NOBITS section, such as .bss, takes no space in the file whatever its size says, so it has no
// bytes to copy.
bool holdsBytes(const ElfSectionInfo& s) { return s.type != kShtNobits && s.size != 0; }

// "NAME (N bytes)" for each, joined with commas.
std::string listed(const std::vector<const ElfSectionInfo*>& sections) {
  std::string text;
  for (const ElfSectionInfo* s : sections)
    text += (text.empty() ? "" : ", ") + escaped(s->name) + " (" + byteCount(s->size) + ")";
  return text;
}

void checkMachine(const ElfListing& elf, Diagnostics& diag) {
  // A wrong machine adds its warning but does not stop the checks that follow.
  if (elf.machine == kElfMachineRiscv) return;
  diag.warning("ELF header", "the machine is " + machineName(elf.machine) + " (" +
                                 std::to_string(elf.machine) +
                                 "), not RISC-V (243): this is no kernel for the SPU");
}

void checkAttributes(const AttributeReadings& r, Diagnostics& diag) {
  if (!r.present || !r.libraryKernelTags.empty()) return;  // a missing one is the library's warning
  // A section of many tiny items makes no endless line: the first few, then a count.
  constexpr size_t kListed = 8;
  const std::vector<RiscvAttribute>& all = r.psabi.attributes;
  std::string holds;
  // With 11 attributes, the first 8 are described and ", and 3 more" is added.
  for (size_t i = 0; i < all.size() && i < kListed; ++i)
    holds += (holds.empty() ? "" : ", ") + describeRiscvAttribute(all[i]);
  if (all.size() > kListed) holds += ", and " + std::to_string(all.size() - kListed) + " more";
  const kx_compiler::AttributeMap& map = r.library;
  // Flags, reserve and version are all worked out from the library's own map and not from the
  // psABI reading. Flags of all ones include the async-copy bit, so that case reports a reserve of
  // 8.
  const uint64_t flags = getKXExeInfo(map);
  std::string message = "holds " + byteCount(r.size) + " but no kernel tags (116 to 123)";
  message += holds.empty() ? ", and no psABI attributes either" : ", only " + holds;
  message += std::string(": the exe-info flags are ") + hexText(flags) +
             (map.empty() ? " (all ones)" : " (the presence form)") +
             ", so the async-copy reserve is " + ((flags & KX_EXFB_HAS_ASYNC_COPY) ? "8" : "0") +
             ", and the binary version is " + std::to_string(binaryVersionOf(map)) +
             " (kxc-pack --flags and --version-code add the tags)";
  diag.warning("section .riscv.attributes", message);
}

// Code or data in NAME.* beside NAME: the import reads NAME alone.
void checkSplitSections(const ElfListing& elf, Diagnostics& diag) {
  struct Family {
    const char* base;
    const char* holds;
    const char* buffer;
    const char* cause;
  };
  const Family families[] = {
      {".text", "code", "the instruction buffer", "compiled with -ffunction-sections"},
      {".rodata", "constants", "the constant pool",
       "constants kept apart by the compiler (-fdata-sections, .rodata.cst*, .rodata.str*)"},
      {".data", "data", "the local image", "compiled with -fdata-sections"}};
  for (const Family& f : families) {
    // The closing dot keeps .text itself, and a name such as .text2, out of the split sections,
    // while .text.main matches. A family gives one warning however many sections it has.
    const std::string prefix = std::string(f.base) + ".";
    std::vector<const ElfSectionInfo*> split;
    for (const ElfSectionInfo& s : elf.sections)
      if (s.name.compare(0, prefix.size(), prefix) == 0 && holdsBytes(s)) split.push_back(&s);
    if (split.empty()) continue;
    const ElfSectionInfo* base = elf.find(f.base);
    // With the base absent or without file bytes, the buffer lacks all the split content and the
    // message says why; otherwise the base is read and only the split part is left out, so the
    // wording differs.
    const bool empty = base == nullptr || !holdsBytes(*base);
    const std::string what = listed(split) + (split.size() == 1 ? " holds " : " hold ") + f.holds;
    std::string message =
        empty ? std::string(base == nullptr ? "is absent" : "is empty") + " while " + what + ": " +
                    f.cause + " and not linked? The import reads " + f.base + " alone, so " +
                    f.buffer + " lacks it; linking gathers them into " + f.base
              : "is read alone: " + what + " that the import leaves out of " + f.buffer +
                    "; linking gathers them into " + f.base;
    diag.warning(std::string("section ") + f.base, message);
  }
}

void checkSmallData(const ElfListing& elf, Diagnostics& diag) {
  for (const ElfSectionInfo& s : elf.sections) {
    bool small = false;
    for (const char* name : {".sdata", ".sbss", ".srodata"}) {
      const std::string n = name;
      // Matches the name itself or the name and a dot, hence the one extra character: .sdata and
      // .sdata.x match, .sdata2 does not.
      if (s.name == n || s.name.compare(0, n.size() + 1, n + ".") == 0) small = true;
    }
    // Size alone is tested, not holdsBytes, because .sbss has no bytes in the file but still needs
    // memory.
    if (!small || s.size == 0) continue;
    diag.warning("section " + escaped(s.name),
                 "holds " + byteCount(s.size) +
                     " of small data, which the import leaves out of the local image and "
                     "footprint (compile with -msmall-data-limit=0, or link it into .data)");
  }
}

void checkRelocations(const ElfListing& elf, Diagnostics& diag) {
  // Only a relocatable object is examined, since linking is what applies the relocations.
  if (elf.type != kElfTypeRelocatable) return;
  static const char* const kCopied[] = {".text", ".rodata", ".data", ".qova.map.data",
                                        ".qova.map.rodata"};
  for (const ElfSectionInfo& r : elf.sections) {
    // info is the index of the section the relocations apply to. It comes from the file, so it is
    // compared with the section count before it is used as an index.
    if ((r.type != kShtRela && r.type != kShtRel) || r.size == 0 || r.info >= elf.sections.size())
      continue;
    const std::string& target = elf.sections[r.info].name;
    bool copied = false;
    // Whole names are compared, so relocations for .text.main are passed over here;
    // checkSplitSections covers such sections.
    for (const char* name : kCopied) copied = copied || target == name;
    if (!copied) continue;
    // Without an entry size in the header, the ELF sizes are used: 12 bytes for RELA and 8 for
    // REL, doubled in a 64-bit file. A 64-bit .rela.text of 240 bytes thus counts 10 relocations.
    // The divisor is never 0.
    uint64_t entry =
        r.entsize != 0 ? r.entsize : (r.type == kShtRela ? 12 : 8) * (elf.elf64 ? 2 : 1);
    const uint64_t count = r.size / entry;
    diag.warning("section " + escaped(target),
                 "has " + std::to_string(count) + (count == 1 ? " relocation" : " relocations") +
                     " (" + escaped(r.name) +
                     ") that were never applied: the import copies its bytes as they stand in "
                     "this relocatable object; link it first (ld.lld)");
  }
}

}  // namespace

void checkCompilerOutput(const ElfListing& elf, const AttributeReadings& attributes,
                         Diagnostics& diag) {
  checkMachine(elf, diag);
  checkAttributes(attributes, diag);
  checkSplitSections(elf, diag);
  checkSmallData(elf, diag);
  checkRelocations(elf, diag);
}
