// The tools' reading of an ELF image's header and section table, through
// elfutils' libelf: every name, type, size and link, as the checks need
// them. Little-endian ELF32 and ELF64 only, as the device's ELF library.
// Why an image cannot be read, with the field and its offset, is the
// library's explainer's job (elf/elf_explain.h).
#ifndef KXC_TOOLS_ELF_LISTING_H
#define KXC_TOOLS_ELF_LISTING_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ElfSectionInfo {
  std::string name;  // empty when the name lies outside the name table, or for SHT_NULL
  uint32_t type = 0;
  uint64_t flags = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t link = 0;
  uint32_t info = 0;
  uint64_t entsize = 0;
};

struct ElfCommonSymbol {
  std::string name;
  uint64_t size = 0;
};

struct ElfListing {
  bool elf64 = false;
  uint16_t type = 0;                     // e_type: 1 relocatable, 2 executable, 3 shared
  uint16_t machine = 0;                  // e_machine: 243 is RISC-V
  std::vector<ElfSectionInfo> sections;  // in table order, section 0 included
  std::vector<ElfCommonSymbol> common;   // COMMON symbols, which have no section yet

  // The first section of that name, or null.
  const ElfSectionInfo* find(const std::string& name) const;
};

inline constexpr uint16_t kElfMachineRiscv = 243;
inline constexpr uint16_t kElfTypeRelocatable = 1;
inline constexpr uint16_t kElfTypeShared = 3;
inline constexpr uint32_t kShtRela = 4;
inline constexpr uint32_t kShtHash = 5;
inline constexpr uint32_t kShtDynamic = 6;
inline constexpr uint32_t kShtNote = 7;
inline constexpr uint32_t kShtNobits = 8;
inline constexpr uint32_t kShtRel = 9;
inline constexpr uint32_t kShtDynsym = 11;
inline constexpr uint32_t kShtGnuHash = 0x6ffffff6;
inline constexpr uint32_t kShtGnuVerdef = 0x6ffffffd;
inline constexpr uint32_t kShtGnuVerneed = 0x6ffffffe;
inline constexpr uint32_t kShtGnuVersym = 0x6fffffff;
inline constexpr uint32_t kShtRiscvAttributes = 0x70000003;
inline constexpr uint64_t kShfWrite = 0x1;
inline constexpr uint64_t kShfAlloc = 0x2;
inline constexpr uint64_t kShfExecinstr = 0x4;

// The listing, or nullopt when libelf cannot read the header or the section
// table (entries of another size among them), or the image is not
// little-endian ELF.
std::optional<ElfListing> listElfSections(const uint8_t* image, size_t size);

// A readable name for an e_machine value ("RISC-V", "x86-64", ...).
std::string machineName(uint16_t machine);

#endif
