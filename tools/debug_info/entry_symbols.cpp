#include "entry_symbols.h"

#include <string_view>
#include <unordered_set>

EntryCandidates findEntryCandidates(const KernelFile& file) {
  EntryCandidates found;
  // .text: its index, and where it starts (a symbol's value in a linked
  // file, 0 in a relocatable one).
  const FileSection* text = file.find(".text");
  const size_t textIndex = text != nullptr ? text->index : 0;
  const uint64_t textStart = text == nullptr || file.type == ET_REL ? 0 : text->address;
  // Names already taken, so that each symbol costs one look-up (the names
  // stay in the image's string tables).
  std::unordered_set<std::string_view> listed, atStart;
  for (const SymbolTable& table : file.symbolTables) {
    if (table.type != SHT_SYMTAB) continue;
    for (size_t i = 1; i < table.symbols.size(); ++i) {
      const FileSymbol& sym = table.symbols[i];
      if (sym.type != STT_FUNC || (sym.bind != STB_GLOBAL && sym.bind != STB_WEAK) ||
          sym.section == SHN_UNDEF)
        continue;
      const std::string_view name = sym.name;
      if (name.empty()) continue;
      // Bounded, so that many symbols naming one long string cost little.
      if (name.size() > kMaxSymbolNameBytes) {
        ++found.functionsOmitted;
        continue;
      }
      if (listed.insert(name).second) {
        if (found.functions.size() < kMaxListedFunctions)
          found.functions.emplace_back(name);
        else
          ++found.functionsOmitted;
      }
      if (textIndex != 0 && sym.section == textIndex && sym.value == textStart &&
          atStart.insert(name).second) {
        if (found.atTextStart.size() < kMaxListedFunctions)
          found.atTextStart.emplace_back(name);
        else
          ++found.atTextStartOmitted;
      }
    }
  }
  return found;
}
