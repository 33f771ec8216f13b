#include "facts/elf_listing.h"

#include <gelf.h>
#include <libelf.h>

#include <memory>

namespace {

struct ElfCloser {
  void operator()(Elf* e) const { elf_end(e); }
};

// The COMMON symbols of a symbol table; a table libelf cannot read gives none.
void readCommonSymbols(Elf* elf, Elf_Scn* scn, const GElf_Shdr& shdr,
                       std::vector<ElfCommonSymbol>& out) {
  Elf_Data* data = elf_getdata(scn, nullptr);
  if (data == nullptr || shdr.sh_entsize == 0) return;
  const size_t count = shdr.sh_size / shdr.sh_entsize;
  for (size_t i = 0; i < count; ++i) {
    GElf_Sym sym;
    if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) return;
    if (sym.st_shndx != SHN_COMMON) continue;
    const char* name = elf_strptr(elf, shdr.sh_link, sym.st_name);
    out.push_back({name != nullptr ? name : "", sym.st_size});
  }
}

}  // namespace

const ElfSectionInfo* ElfListing::find(const std::string& name) const {
  for (const ElfSectionInfo& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

std::optional<ElfListing> listElfSections(const uint8_t* image, size_t size) {
  if (image == nullptr || size < EI_NIDENT || image[EI_DATA] != ELFDATA2LSB) return std::nullopt;
  if (elf_version(EV_CURRENT) == EV_NONE) return std::nullopt;
  // Read-only use: libelf keeps pointers into the bytes and writes none.
  std::unique_ptr<Elf, ElfCloser> elf(
      elf_memory(const_cast<char*>(reinterpret_cast<const char*>(image)), size));
  GElf_Ehdr ehdr;
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF || gelf_getehdr(elf.get(), &ehdr) == nullptr)
    return std::nullopt;
  ElfListing listing;
  listing.elf64 = gelf_getclass(elf.get()) == ELFCLASS64;
  listing.type = ehdr.e_type;
  listing.machine = ehdr.e_machine;
  size_t count = 0, names = 0;
  if (elf_getshdrnum(elf.get(), &count) != 0) return std::nullopt;
  if (count == 0) return listing;
  // libelf steps through the table by its own entry size; a table of other
  // entries it would read wrongly.
  if (ehdr.e_shentsize != gelf_fsize(elf.get(), ELF_T_SHDR, 1, EV_CURRENT)) return std::nullopt;
  if (elf_getshdrstrndx(elf.get(), &names) != 0) names = SHN_UNDEF;
  for (size_t i = 0; i < count; ++i) {
    Elf_Scn* scn = elf_getscn(elf.get(), i);
    GElf_Shdr shdr;
    if (scn == nullptr || gelf_getshdr(scn, &shdr) == nullptr) return std::nullopt;
    ElfSectionInfo s;
    s.type = shdr.sh_type;
    s.flags = shdr.sh_flags;
    s.offset = shdr.sh_offset;
    s.size = shdr.sh_size;
    s.link = shdr.sh_link;
    s.info = shdr.sh_info;
    s.entsize = shdr.sh_entsize;
    // A section without a type is no section to the device's ELF library, so
    // none to the checks either: it keeps no name to be found by.
    if (names != SHN_UNDEF && shdr.sh_type != SHT_NULL)
      if (const char* name = elf_strptr(elf.get(), names, shdr.sh_name)) s.name = name;
    listing.sections.push_back(std::move(s));
    if (shdr.sh_type == SHT_SYMTAB) readCommonSymbols(elf.get(), scn, shdr, listing.common);
  }
  return listing;
}

std::string machineName(uint16_t machine) {
  switch (machine) {
    case 0:
      return "none";
    case 3:
      return "x86";
    case 40:
      return "Arm";
    case 62:
      return "x86-64";
    case 183:
      return "AArch64";
    case 243:
      return "RISC-V";
    default:
      return "machine " + std::to_string(machine);
  }
}
