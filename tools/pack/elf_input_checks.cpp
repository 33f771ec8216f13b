#include "pack/elf_input_checks.h"

#include <gelf.h>

#include <algorithm>
#include <string>

#include "common/elf_layout.h"

namespace kxc_tools {

namespace {

using kx_compiler::ElfProblem;

std::string num(uint64_t v) { return std::to_string(v); }

// Whether count entries of entsize bytes at offset lie inside size bytes.
bool inside(uint64_t offset, uint64_t count, uint64_t entsize, uint64_t size) {
  return offset <= size && (entsize == 0 || count <= (size - offset) / entsize);
}

}  // namespace

std::optional<ElfProblem> findLyingExtent(Elf* in, size_t size) {
  GElf_Ehdr ehdr;
  if (gelf_getehdr(in, &ehdr) == nullptr) return ElfProblem{"libelf cannot read the ELF header", 0};
  const kx_compiler::ElfLayout& l =
      gelf_getclass(in) == ELFCLASS64 ? kx_compiler::kElf64Layout : kx_compiler::kElf32Layout;
  const uint64_t phentsize = l.phdrSize, shentsize = l.shdrSize;
  // The count as the file gives it: libelf's own count is cut to what fits.
  uint64_t phnum = ehdr.e_phnum;
  if (phnum == PN_XNUM) {
    GElf_Shdr first;
    Elf_Scn* zero = elf_getscn(in, 0);
    if (zero == nullptr || gelf_getshdr(zero, &first) == nullptr)
      return ElfProblem{"program header count " + num(phnum) + " without a section 0 to hold it",
                        l.phnum.offset};
    phnum = first.sh_info;
  }
  if (phnum != 0) {
    if (ehdr.e_phentsize != phentsize)
      return ElfProblem{
          "program header size " + num(ehdr.e_phentsize) + " is not " + num(phentsize),
          l.phentsize.offset};
    if (!inside(ehdr.e_phoff, phnum, phentsize, size))
      return ElfProblem{"program header table of " + num(phnum) + " entries at " +
                            num(ehdr.e_phoff) + " runs past the end of the image of " + num(size) +
                            " bytes",
                        l.phoff.offset};
    for (uint64_t i = 0; i < phnum; ++i) {
      GElf_Phdr phdr;
      const uint64_t entry = ehdr.e_phoff + i * phentsize;
      if (gelf_getphdr(in, static_cast<int>(i), &phdr) == nullptr)
        return ElfProblem{"libelf cannot read program header " + num(i), entry};
      // p_memsz beyond p_filesz is no file content.
      if (phdr.p_type != PT_NULL && !inside(phdr.p_offset, phdr.p_filesz, 1, size))
        return ElfProblem{"segment " + num(i) + " (" + num(phdr.p_filesz) + " bytes at " +
                              num(phdr.p_offset) + ") runs past the end of the image",
                          entry + l.pOffset.offset};
    }
  }
  // libelf steps through the section table by the header's size, while
  // other readers (the kernel library among them) step by e_shentsize.
  if (elf_nextscn(in, nullptr) != nullptr && ehdr.e_shentsize != shentsize)
    return ElfProblem{"section header size " + num(ehdr.e_shentsize) + " is not " + num(shentsize),
                      l.shentsize.offset};
  // The headers are written where they are: section bytes over them would
  // be overwritten, or overwrite them.
  const uint64_t ehsize = l.ehdrSize;
  const uint64_t phend = phnum == 0 ? 0 : ehdr.e_phoff + phnum * phentsize;
  for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(in, scn)) != nullptr;) {
    GElf_Shdr shdr;
    const uint64_t entry = ehdr.e_shoff + elf_ndxscn(scn) * shentsize;
    if (gelf_getshdr(scn, &shdr) == nullptr)
      return ElfProblem{"libelf cannot read section " + num(elf_ndxscn(scn)), entry};
    if (shdr.sh_type == SHT_NOBITS) continue;
    // An empty section counts too: libelf fills the gap before the next
    // section from its offset on.
    const uint64_t end = shdr.sh_offset + std::max<uint64_t>(shdr.sh_size, 1);
    const char* what = shdr.sh_offset < ehsize ? "the ELF header"
                       : phnum != 0 && shdr.sh_offset < phend && end > ehdr.e_phoff
                           ? "the program header table"
                           : nullptr;
    if (what != nullptr)
      return ElfProblem{"section " + num(elf_ndxscn(scn)) + " (" + num(shdr.sh_size) +
                            " bytes at " + num(shdr.sh_offset) + ") overlaps " + what,
                        entry + l.shOffset.offset};
  }
  size_t names = 0;
  if (elf_getshdrstrndx(in, &names) != 0)
    return ElfProblem{"libelf cannot find the section name table", l.shstrndx.offset};
  if (names == SHN_UNDEF) return std::nullopt;
  GElf_Shdr shdr;
  Elf_Scn* scn = elf_getscn(in, names);
  if (scn == nullptr || gelf_getshdr(scn, &shdr) == nullptr)
    return ElfProblem{"section name table index " + num(names) + " names no section",
                      l.shstrndx.offset};
  const uint64_t entry = ehdr.e_shoff + names * shentsize;
  if (shdr.sh_type == SHT_NOBITS)
    return ElfProblem{"section name table (section " + num(names) +
                          ") is of type SHT_NOBITS and so holds no names",
                      entry + l.shType.offset};
  // libelf reads names only from a string table: any other type would leave
  // every section nameless, and a replaced section written twice.
  if (shdr.sh_type != SHT_STRTAB)
    return ElfProblem{"section name table (section " + num(names) + ") is of type " +
                          num(shdr.sh_type) + ", not SHT_STRTAB (3)",
                      entry + l.shType.offset};
  if (!inside(shdr.sh_offset, shdr.sh_size, 1, size))
    return ElfProblem{"section name table (section " + num(names) + ", " + num(shdr.sh_size) +
                          " bytes at " + num(shdr.sh_offset) + ") runs past the end of the image",
                      entry};
  // A table libelf reads no names from (marked compressed, say) would leave
  // every section nameless to it.
  if (elf_strptr(in, names, 0) == nullptr)
    return ElfProblem{"libelf reads no names from the section name table (section " + num(names) +
                          ", flags " + num(shdr.sh_flags) + ")",
                      entry + l.shFlags.offset};
  // The table grows by the new names: a name offset beyond its end now
  // would then name a section like one of them.
  if (shdr.sh_size == 0)
    return ElfProblem{"section name table (section " + num(names) + ") is empty",
                      entry + l.shSize.offset};
  for (Elf_Scn* other = nullptr; (other = elf_nextscn(in, other)) != nullptr;) {
    GElf_Shdr named;
    const size_t index = elf_ndxscn(other);
    if (gelf_getshdr(other, &named) == nullptr)
      return ElfProblem{"libelf cannot read section " + num(index),
                        ehdr.e_shoff + index * shentsize};
    if (named.sh_name >= shdr.sh_size)
      return ElfProblem{"section " + num(index) + "'s name at " + num(named.sh_name) +
                            " lies outside the section name table of " + num(shdr.sh_size) +
                            " bytes",
                        ehdr.e_shoff + index * shentsize};
  }
  return std::nullopt;
}

}  // namespace kxc_tools
