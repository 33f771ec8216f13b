#include "entry_symbols.h"

#include <algorithm>

namespace {

void addOnce(std::vector<std::string>& names, std::string_view name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

}  // namespace

EntryCandidates findEntryCandidates(const KernelFile& file) {
  EntryCandidates found;
  // .text: its index, and where it starts (a symbol's value in a linked
  // file, 0 in a relocatable one).
  const FileSection* text = file.find(".text");
  const size_t textIndex = text != nullptr ? text->index : 0;
  const uint64_t textStart = text == nullptr || file.type == ET_REL ? 0 : text->address;
  for (const SymbolTable& table : file.symbolTables) {
    if (table.type != SHT_SYMTAB) continue;
    for (size_t i = 1; i < table.symbols.size(); ++i) {
      const FileSymbol& sym = table.symbols[i];
      if (sym.type != STT_FUNC || (sym.bind != STB_GLOBAL && sym.bind != STB_WEAK) ||
          sym.section == SHN_UNDEF)
        continue;
      if (sym.name.empty()) continue;
      addOnce(found.functions, sym.name);
      if (textIndex != 0 && sym.section == textIndex && sym.value == textStart)
        addOnce(found.atTextStart, sym.name);
    }
  }
  return found;
}
