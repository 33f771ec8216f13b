#include "entry_symbols.h"

#include <gelf.h>

#include <cstring>
#include <string_view>
#include <unordered_set>

EntryCandidates findEntryCandidates(Elf* elf) {
  EntryCandidates found;
  GElf_Ehdr ehdr;
  size_t names = 0;
  if (gelf_getehdr(elf, &ehdr) == nullptr || elf_getshdrstrndx(elf, &names) != 0) return found;
  // .text: its index, and where it starts (a symbol's value in a linked
  // file, 0 in a relocatable one).
  size_t textIndex = 0;
  GElf_Addr textStart = 0;
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr) continue;
    const char* name = elf_strptr(elf, names, shdr.sh_name);
    if (name != nullptr && std::strcmp(name, ".text") == 0) {
      textIndex = elf_ndxscn(scn);
      textStart = ehdr.e_type == ET_REL ? 0 : shdr.sh_addr;
      break;
    }
  }
  // Names already taken, so that each symbol costs one look-up (the names
  // stay in libelf's string tables).
  std::unordered_set<std::string_view> listed, atStart;
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr || shdr.sh_type != SHT_SYMTAB) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (data == nullptr || shdr.sh_entsize == 0) continue;
    const size_t count = shdr.sh_size / shdr.sh_entsize;
    for (size_t i = 1; i < count; ++i) {
      GElf_Sym sym;
      if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) break;
      const int bind = GELF_ST_BIND(sym.st_info);
      if (GELF_ST_TYPE(sym.st_info) != STT_FUNC || (bind != STB_GLOBAL && bind != STB_WEAK) ||
          sym.st_shndx == SHN_UNDEF)
        continue;
      const char* text = elf_strptr(elf, shdr.sh_link, sym.st_name);
      if (text == nullptr || *text == '\0') continue;
      // Bounded, so that many symbols naming one long string cost little.
      const std::string_view name(text, strnlen(text, kMaxSymbolNameBytes + 1));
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
      if (textIndex != 0 && sym.st_shndx == textIndex && sym.st_value == textStart &&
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
