// The tools' model of a kernel file, read once per run through libelf: the
// ELF header's facts, every section (name, type, flags, address, offset,
// size, bytes), the symbol tables, the relocation tables and the program
// headers. The checks, the debug-information reader, kxc-pack and the
// disassembler all take their facts from it, so they cannot disagree about
// what the file holds. Little-endian ELF32 and ELF64 only, as the device's
// ELF library; why an image cannot be read, with the field and its offset,
// is the library's explainer's job (elf/elf_explain.h).
//
// The model views the image (names, bytes): the image must outlive it.
#ifndef KXC_TOOLS_MODEL_KERNEL_FILE_H
#define KXC_TOOLS_MODEL_KERNEL_FILE_H

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kxc_tools {

struct FileSection {
  std::string name;  // empty when the name lies outside the name table, or for SHT_NULL
  uint32_t index = 0;
  uint32_t type = 0;
  uint64_t flags = 0;
  uint64_t address = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t link = 0;
  uint32_t info = 0;
  uint64_t entsize = 0;
  // The section's bytes as libelf gives them: null for SHT_NOBITS and
  // SHT_NULL, and for a section libelf cannot read (readError says why).
  const uint8_t* bytes = nullptr;
  uint64_t byteCount = 0;
  std::string readError;
};

struct FileSymbol {
  std::string_view name;  // empty when the name lies outside its string table
  uint64_t value = 0;
  uint64_t size = 0;
  uint8_t type = 0;      // STT_*
  uint8_t bind = 0;      // STB_*
  uint16_t section = 0;  // st_shndx as written (SHN_UNDEF, SHN_COMMON, ...)
};

// A SHT_SYMTAB or SHT_DYNSYM section's symbols, the null symbol included.
struct SymbolTable {
  uint32_t section = 0;  // its index
  uint32_t type = 0;     // SHT_SYMTAB or SHT_DYNSYM
  std::vector<FileSymbol> symbols;
};

struct FileRelocation {
  uint64_t offset = 0;  // r_offset as written
  uint32_t type = 0;
  uint32_t symbol = 0;  // index into the linked symbol table; 0 for none
  int64_t addend = 0;   // 0 for SHT_REL
};

// A SHT_RELA or SHT_REL section's entries.
struct RelocationTable {
  uint32_t section = 0;  // its index
  uint32_t target = 0;   // sh_info: the section it patches
  uint32_t symbols = 0;  // sh_link: its symbol table
  std::vector<FileRelocation> entries;
};

struct FileSegment {
  uint32_t type = 0;
  uint32_t flags = 0;
  uint64_t offset = 0;
  uint64_t address = 0;  // p_vaddr
  uint64_t physicalAddress = 0;
  uint64_t fileSize = 0;
  uint64_t memorySize = 0;
  uint64_t align = 0;
};

struct ElfCommonSymbol {
  std::string name;
  uint64_t size = 0;
};

struct KernelFile {
  const uint8_t* image = nullptr;  // the bytes read, owned by the caller
  uint64_t imageSize = 0;
  bool elf64 = false;
  uint16_t type = 0;                              // e_type: ET_REL, ET_EXEC, ET_DYN
  uint16_t machine = 0;                           // e_machine: EM_RISCV for a kernel
  uint32_t flags = 0;                             // e_flags
  uint64_t entry = 0;                             // e_entry
  std::vector<FileSection> sections;              // in table order, section 0 included
  std::vector<SymbolTable> symbolTables;          // in table order
  std::vector<RelocationTable> relocationTables;  // in table order
  std::vector<FileSegment> segments;              // the program headers, in order
  std::vector<ElfCommonSymbol> common;  // COMMON symbols of .symtab, which have no section yet

  // The first section of that name, or null.
  const FileSection* find(std::string_view name) const {
    for (const FileSection& s : sections)
      if (s.name == name) return &s;
    return nullptr;
  }
  // The section of that index, or null.
  const FileSection* section(size_t index) const {
    return index < sections.size() ? &sections[index] : nullptr;
  }
  // The symbol table of that section index, or null.
  const SymbolTable* symbolTable(size_t index) const {
    for (const SymbolTable& t : symbolTables)
      if (t.section == index) return &t;
    return nullptr;
  }
  // The first SHT_SYMTAB, or null.
  const SymbolTable* staticSymbols() const {
    for (const SymbolTable& t : symbolTables)
      if (t.type == SHT_SYMTAB) return &t;
    return nullptr;
  }
  // The first section of that name when the image holds its bytes whole
  // (not SHT_NOBITS, inside the image by its offset and size), or null.
  const FileSection* contents(std::string_view name) const {
    const FileSection* s = find(name);
    if (s == nullptr || s->type == SHT_NOBITS || s->offset > imageSize ||
        s->size > imageSize - s->offset)
      return nullptr;
    return s;
  }

  std::shared_ptr<void> keep;  // libelf's reading, which the views may point into
};

// The model, or nullopt when libelf cannot read the header or the section
// table (entries of another size among them), or the image is not
// little-endian ELF.
std::optional<KernelFile> readKernelFile(const uint8_t* image, size_t size);

// A readable name for an e_machine value ("RISC-V", "x86-64", ...).
std::string machineName(uint16_t machine);

}  // namespace kxc_tools

#endif
