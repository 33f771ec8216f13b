/*
 * Turns a parsed ELF kernel into the sorted tables the lister walks: the bytes of .text, labels,
 * data/code mappings and relocations, with offsets counted from the start of that section.
 * readKernelCode first settles whether the image can be listed, then fixes the text bounds and the
 * base address, and only then runs the symbol and relocation readers, which depend on both. Images
 * that cannot be listed come back with error set, while one without .text is an ordinary empty
 * result. The text pointer is borrowed from the file model, so that model must outlive the result.
 */
#include "kernel_code.h"

#include <algorithm>

#include "common/kernel_sections.h"

namespace kxc_tools {

namespace {

// Function symbols of any binding, and global or weak ones of any type,
// label their first instruction; the assembler's local labels do not.
bool isLabel(const FileSymbol& sym) {
  if (sym.name.empty() || sym.name.compare(0, 2, ".L") == 0) return false;
  if (sym.type == STT_SECTION || sym.type == STT_FILE) return false;
  return sym.type == STT_FUNC || sym.bind == STB_GLOBAL || sym.bind == STB_WEAK;
}

// Orders labels at one offset: global before local, functions first.
int labelRank(const FileSymbol& sym) {
  // Lower wins: a global function ranks 0, a global object 1, a local function 2. Rank 3 does not
  // arise, as isLabel has already turned away local symbols that are not functions.
  return (sym.bind == STB_LOCAL ? 2 : 0) + (sym.type == STT_FUNC ? 0 : 1);
}

// A mapping symbol's kind: 'd' for "$d" and "$d.N", 'x' for "$x", "$x.N"
// and the assembler's "$x" with an arch string ("$xrv32i2p1_c2p0"), else 0.
char mappingKind(const FileSymbol& sym) {
  if (sym.bind != STB_LOCAL || sym.type != STT_NOTYPE) return 0;
  const std::string_view name = sym.name;
  if (name.size() < 2 || name[0] != '$' || (name[1] != 'd' && name[1] != 'x')) return 0;
  const std::string_view rest = name.substr(2);
  // The character after the kind must end the name or start a known suffix, so "$data" is not
  // taken for a "$d".
  if (rest.empty() || rest[0] == '.' || (name[1] == 'x' && rest.compare(0, 2, "rv") == 0))
    return name[1];
  return 0;
}

void readMappings(const SymbolTable& symbols, size_t textIndex, uint64_t base, KernelCode& code) {
  for (size_t i = 1; i < symbols.symbols.size(); ++i) {
    const FileSymbol& sym = symbols.symbols[i];
    // Testing value < base first keeps the unsigned subtraction from wrapping.
    if (sym.section != textIndex || sym.value < base || sym.value - base >= code.textSize) continue;
    if (const char kind = mappingKind(sym))
      code.mappings.push_back({sym.value - base, kind == 'd'});
  }
  // The lister applies every mapping up to its offset in turn, so of two at one offset the later
  // in the symbol table decides; a stable sort preserves that.
  std::stable_sort(code.mappings.begin(), code.mappings.end(),
                   [](const CodeMapping& a, const CodeMapping& b) { return a.offset < b.offset; });
}

struct RankedLabel {
  CodeLabel label;
  int rank;
};

void readLabels(const SymbolTable& symbols, size_t textIndex, uint64_t base, KernelCode& code) {
  std::vector<RankedLabel> found;
  for (size_t i = 1; i < symbols.symbols.size(); ++i) {
    const FileSymbol& sym = symbols.symbols[i];
    // Unlike a mapping, a label may sit exactly at the end: with 0x40 bytes of text, one at 0x40
    // is kept and can still name a branch target there.
    if (sym.section != textIndex || sym.value < base || sym.value - base > code.textSize) continue;
    if (!isLabel(sym)) continue;
    found.push_back({{sym.value - base, sym.name}, labelRank(sym)});
  }
  std::stable_sort(found.begin(), found.end(), [](const RankedLabel& a, const RankedLabel& b) {
    return a.label.offset != b.label.offset ? a.label.offset < b.label.offset : a.rank < b.rank;
  });
  code.labels.reserve(found.size());
  for (RankedLabel& r : found) code.labels.push_back(r.label);
}

void readRelocations(const KernelFile& file, const RelocationTable& table, size_t textIndex,
                     uint64_t base, KernelCode& code) {
  const SymbolTable* symbols = file.symbolTable(table.symbols);
  if (symbols == nullptr) return;
  for (const FileRelocation& rela : table.entries) {
    CodeRelocation r;
    r.offset = rela.offset - base;
    r.type = rela.type;
    r.addend = rela.addend;
    // Symbol index 0 means no symbol; an index past the table is shown the same way rather than
    // read out of bounds.
    if (rela.symbol == 0 || rela.symbol >= symbols->symbols.size()) {
      r.symbol = "*ABS*";
    } else {
      const FileSymbol& sym = symbols->symbols[rela.symbol];
      if (sym.type == STT_SECTION) {
        const FileSection* target = file.section(sym.section);
        r.symbol = target ? std::string_view(target->name) : std::string_view();
      } else {
        r.symbol = sym.name;
      }
      if (sym.section == textIndex) {
        r.hasTarget = true;
        // Unsigned wraparound makes negative addends work: a symbol at 0x40 with addend -4 gives
        // 0x3c.
        r.target = sym.value - base + static_cast<uint64_t>(rela.addend);
      }
    }
    code.relocations.push_back(r);
  }
}

}  // namespace

const CodeLabel* labelAtOrBefore(const std::vector<CodeLabel>& labels, uint64_t offset) {
  // With labels at 0, 0x10 and 0x10, offset 0x14 finds the last one, and the loop below steps back
  // to the first at 0x10, the best ranked.
  auto after = std::upper_bound(labels.begin(), labels.end(), offset,
                                [](uint64_t o, const CodeLabel& l) { return o < l.offset; });
  if (after == labels.begin()) return nullptr;
  // The first of the labels at that offset is the preferred one.
  auto at = std::prev(after);
  while (at != labels.begin() && std::prev(at)->offset == at->offset) --at;
  return &*at;
}

KernelCode readKernelCode(const KernelFile* file, const uint8_t* image, size_t size) {
  KernelCode code;
  if (file == nullptr) {
    const bool bigEndian = size > EI_DATA && image[EI_MAG0] == ELFMAG0 &&
                           image[EI_MAG1] == ELFMAG1 && image[EI_MAG2] == ELFMAG2 &&
                           image[EI_MAG3] == ELFMAG3 && image[EI_DATA] == ELFDATA2MSB;
    code.error = bigEndian ? "a big-endian ELF image: the SPU runs little-endian RISC-V code"
                           : "not an ELF image that libelf can read";
    return code;
  }
  if (file->machine != EM_RISCV) {
    code.error = "not a RISC-V ELF image (e_machine " + std::to_string(file->machine) +
                 "): the SPU runs RISC-V code";
    return code;
  }
  code.elf64 = file->elf64;
  code.relocatable = file->type == ET_REL;

  const FileSection* text = file->find(kx_compiler::kTextSection);
  const SymbolTable* symbols = file->staticSymbols();
  for (const FileSection& s : file->sections) {
    if (s.index == 0 || s.type == SHT_NULL || &s == text) continue;
    if ((symbols && s.index == symbols->section) || s.type == SHT_RELA || s.type == SHT_REL)
      continue;
    if ((s.flags & SHF_EXECINSTR) && s.size != 0) code.otherCode.push_back(s.name);
  }
  if (text == nullptr) return code;
  code.hasText = true;
  if (text->type != SHT_NOBITS) {
    if (!text->readError.empty()) {
      code.error = "section .text cannot be read: " + text->readError;
      return code;
    }
    code.text = text->bytes;
    // Null bytes force a size of 0, so the lister's loop never reads through the pointer.
    code.textSize = text->bytes != nullptr ? text->byteCount : 0;
  }
  const size_t textIndex = text->index;
  // A linked image's symbols and relocation offsets are addresses.
  const uint64_t base = code.relocatable ? 0 : text->address;
  // For a linked .text at 0x10000, a symbol at 0x10040 becomes offset 0x40. Both readers filter by
  // textSize, so it must be set before this.
  if (symbols != nullptr) {
    readLabels(*symbols, textIndex, base, code);
    readMappings(*symbols, textIndex, base, code);
  }
  for (const RelocationTable& table : file->relocationTables)
    if (table.target == textIndex) readRelocations(*file, table, textIndex, base, code);
  // Several tables may target .text, and the lister consumes relocations with one forward index,
  // so they must be in offset order; stability keeps those at one offset in table order.
  std::stable_sort(
      code.relocations.begin(), code.relocations.end(),
      [](const CodeRelocation& a, const CodeRelocation& b) { return a.offset < b.offset; });
  return code;
}

}  // namespace kxc_tools
