/*
 * Turns a little-endian ELF image in memory into a KernelFile. readKernelFile checks the header
 * and opens the image through libelf, readSegments copies the program headers, and readSection
 * takes each section in turn, passing symbol and relocation tables to their own readers. Names and
 * section bytes are views, not copies, so the result holds on to the libelf handle. A bad header
 * or section table gives nullopt, while data that cannot be read is only noted on its section.
 */
#include "model/kernel_file.h"

#include <gelf.h>

#include "model/elf_handle.h"

namespace kxc_tools {

namespace {

// The view points at libelf's string and is valid only while the handle lives. An offset libelf
// cannot resolve gives an empty name, the same as a symbol without one.
std::string_view nameAt(Elf* elf, size_t table, size_t offset) {
  const char* name = elf_strptr(elf, table, offset);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

// How many entries of a table libelf reads: it steps by the class's own
// entry size, so a table that claims another size is not read at all
// rather than read at a stride the file does not mean.
size_t entryCount(Elf* elf, const GElf_Shdr& shdr, const Elf_Data* data, Elf_Type type) {
  const size_t entry = gelf_fsize(elf, type, 1, EV_CURRENT);
  if (data == nullptr || entry == 0 || shdr.sh_entsize != entry) return 0;
  // Division drops a partial entry at the end: with 24-byte ELF64 symbols, 100 bytes of data give
  // 4.
  return data->d_size / entry;
}

void readSymbols(Elf* elf, const GElf_Shdr& shdr, Elf_Data* data, SymbolTable& table) {
  const size_t count = entryCount(elf, shdr, data, ELF_T_SYM);
  table.symbols.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    GElf_Sym sym;
    if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) break;
    FileSymbol s;
    s.name = nameAt(elf, shdr.sh_link, sym.st_name);
    s.value = sym.st_value;
    s.size = sym.st_size;
    s.type = static_cast<uint8_t>(GELF_ST_TYPE(sym.st_info));
    s.bind = static_cast<uint8_t>(GELF_ST_BIND(sym.st_info));
    // Reserved numbers are kept as they stand; readSection later compares this field with
    // SHN_COMMON.
    s.section = sym.st_shndx;
    table.symbols.push_back(s);
  }
}

void readRelocations(Elf* elf, const GElf_Shdr& shdr, Elf_Data* data, RelocationTable& table) {
  const bool rela = shdr.sh_type == SHT_RELA;
  const size_t count = entryCount(elf, shdr, data, rela ? ELF_T_RELA : ELF_T_REL);
  table.entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    GElf_Rela r;
    if (rela) {
      if (gelf_getrela(data, static_cast<int>(i), &r) == nullptr) break;
    } else {
      GElf_Rel rel;
      if (gelf_getrel(data, static_cast<int>(i), &rel) == nullptr) break;
      // A REL entry has no addend field, so 0 is recorded. Both kinds then go through the same
      // code below.
      r = {rel.r_offset, rel.r_info, 0};
    }
    table.entries.push_back({r.r_offset, static_cast<uint32_t>(GELF_R_TYPE(r.r_info)),
                             static_cast<uint32_t>(GELF_R_SYM(r.r_info)), r.r_addend});
  }
}

void readSegments(Elf* elf, KernelFile& file) {
  size_t count = 0;
  // Unlike a bad section table, a program header count that cannot be read does not refuse the
  // image; it leaves segments empty.
  if (elf_getphdrnum(elf, &count) != 0) return;
  for (size_t i = 0; i < count; ++i) {
    GElf_Phdr p;
    if (gelf_getphdr(elf, static_cast<int>(i), &p) == nullptr) break;
    file.segments.push_back(
        {p.p_type, p.p_flags, p.p_offset, p.p_vaddr, p.p_paddr, p.p_filesz, p.p_memsz, p.p_align});
  }
}

// The section's header facts and bytes; its tables, when it is one.
void readSection(Elf* elf, Elf_Scn* scn, const GElf_Shdr& shdr, size_t names, KernelFile& file) {
  FileSection s;
  s.index = static_cast<uint32_t>(elf_ndxscn(scn));
  s.type = shdr.sh_type;
  s.flags = shdr.sh_flags;
  s.address = shdr.sh_addr;
  s.offset = shdr.sh_offset;
  s.size = shdr.sh_size;
  s.link = shdr.sh_link;
  s.info = shdr.sh_info;
  s.entsize = shdr.sh_entsize;
  // A section without a type is no section to the device's ELF library, so
  // none to the checks either: it keeps no name to be found by.
  if (names != SHN_UNDEF && shdr.sh_type != SHT_NULL) s.name = nameAt(elf, names, shdr.sh_name);
  Elf_Data* data = nullptr;
  // A NOBITS section takes up no bytes in the file, so there is no data to ask for; its size still
  // records what it needs in memory.
  if (shdr.sh_type != SHT_NULL && shdr.sh_type != SHT_NOBITS) {
    data = elf_getdata(scn, nullptr);
    if (data == nullptr) {
      // Asking with -1 gives the text of libelf's latest error, so it must be read before another
      // libelf call. The section is kept, without bytes, and a table among them reads as empty.
      s.readError = elf_errmsg(-1);
    } else if (data->d_buf != nullptr) {
      s.bytes = static_cast<const uint8_t*>(data->d_buf);
      s.byteCount = data->d_size;
    }
  }
  if (shdr.sh_type == SHT_SYMTAB || shdr.sh_type == SHT_DYNSYM) {
    SymbolTable table;
    table.section = s.index;
    table.type = shdr.sh_type;
    readSymbols(elf, shdr, data, table);
    // Only the full symbol table is searched, so a common symbol that is also in the dynamic table
    // is not listed twice. The name is copied into a string of its own.
    if (shdr.sh_type == SHT_SYMTAB)
      for (const FileSymbol& sym : table.symbols)
        if (sym.section == SHN_COMMON) file.common.push_back({std::string(sym.name), sym.size});
    file.symbolTables.push_back(std::move(table));
  } else if (shdr.sh_type == SHT_RELA || shdr.sh_type == SHT_REL) {
    RelocationTable table;
    table.section = s.index;
    // For a relocation section, sh_info names the section being patched and sh_link the symbol
    // table its entries index.
    table.target = shdr.sh_info;
    table.symbols = shdr.sh_link;
    readRelocations(elf, shdr, data, table);
    file.relocationTables.push_back(std::move(table));
  }
  file.sections.push_back(std::move(s));
}

}  // namespace

std::optional<KernelFile> readKernelFile(const uint8_t* image, size_t size) {
  // The size test comes first, so that reading the data encoding byte stays inside the image.
  if (image == nullptr || size < EI_NIDENT || image[EI_DATA] != ELFDATA2LSB) return std::nullopt;
  // Ownership becomes shared, so the handle stays open through file.keep after this function
  // returns and the views stay valid.
  std::shared_ptr<Elf> elf(openElfImage(image, size).release(), ElfRelease());
  GElf_Ehdr ehdr;
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF || gelf_getehdr(elf.get(), &ehdr) == nullptr)
    return std::nullopt;
  KernelFile file;
  file.image = image;
  file.imageSize = size;
  file.keep = elf;
  file.elf64 = gelf_getclass(elf.get()) == ELFCLASS64;
  file.type = ehdr.e_type;
  file.machine = ehdr.e_machine;
  file.flags = ehdr.e_flags;
  file.entry = ehdr.e_entry;
  readSegments(elf.get(), file);
  size_t count = 0, names = 0;
  if (elf_getshdrnum(elf.get(), &count) != 0) return std::nullopt;
  // Returned before the entry size check, since a file without sections need not state a section
  // header size. Its segments are already filled in.
  if (count == 0) return file;
  // libelf steps through the table by its own entry size; a table of other
  // entries it would read wrongly.
  if (ehdr.e_shentsize != gelf_fsize(elf.get(), ELF_T_SHDR, 1, EV_CURRENT)) return std::nullopt;
  // Without a section name table, sections are still read but have no names.
  if (elf_getshdrstrndx(elf.get(), &names) != 0) names = SHN_UNDEF;
  file.sections.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    Elf_Scn* scn = elf_getscn(elf.get(), i);
    GElf_Shdr shdr;
    // Index 0, the null section, is read as well, and any failure gives up the whole file. So
    // file.sections has no gaps, and sections[i] is section i, as links and symbol tables number
    // them.
    if (scn == nullptr || gelf_getshdr(scn, &shdr) == nullptr) return std::nullopt;
    readSection(elf.get(), scn, shdr, names, file);
  }
  return file;
}

std::string machineName(uint16_t machine) {
  switch (machine) {
    case EM_NONE:
      return "none";
    case EM_386:
      return "x86";
    case EM_ARM:
      return "Arm";
    case EM_X86_64:
      return "x86-64";
    case EM_AARCH64:
      return "AArch64";
    case EM_RISCV:
      return "RISC-V";
    default:
      // Other machines are shown by number: 8 gives "machine 8".
      return "machine " + std::to_string(machine);
  }
}

}  // namespace kxc_tools
