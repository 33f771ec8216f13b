// Where the fields of the ELF header, a section header and a program header
// lie in each ELF class, taken from the system's <elf.h> structures: the one
// layout that every hand-written reader and writer of ELF bytes uses.
#ifndef KXC_COMMON_ELF_LAYOUT_H
#define KXC_COMMON_ELF_LAYOUT_H

#include <elf.h>

#include <cstddef>
#include <cstdint>

#include "byte_cursor.h"

namespace kx_compiler {

// A field of a header: its offset from the header's start and its width.
struct ElfField {
  uint8_t offset;
  uint8_t width;
};

struct ElfLayout {
  uint8_t elfClass;  // ELFCLASS32 or ELFCLASS64
  uint8_t ehdrSize;
  ElfField type, machine, version, phoff, shoff, ehsize, phentsize, phnum, shentsize, shnum,
      shstrndx;
  uint8_t shdrSize;
  ElfField shName, shType, shFlags, shOffset, shSize, shLink, shInfo;
  uint8_t phdrSize;
  ElfField pType, pOffset, pFilesz;
};

#define KXC_ELF_FIELD(header, member) \
  ElfField { offsetof(header, member), sizeof(header::member) }

template <typename Ehdr, typename Shdr, typename Phdr>
constexpr ElfLayout elfLayoutOf(uint8_t elfClass) {
  return ElfLayout{elfClass,
                   sizeof(Ehdr),
                   KXC_ELF_FIELD(Ehdr, e_type),
                   KXC_ELF_FIELD(Ehdr, e_machine),
                   KXC_ELF_FIELD(Ehdr, e_version),
                   KXC_ELF_FIELD(Ehdr, e_phoff),
                   KXC_ELF_FIELD(Ehdr, e_shoff),
                   KXC_ELF_FIELD(Ehdr, e_ehsize),
                   KXC_ELF_FIELD(Ehdr, e_phentsize),
                   KXC_ELF_FIELD(Ehdr, e_phnum),
                   KXC_ELF_FIELD(Ehdr, e_shentsize),
                   KXC_ELF_FIELD(Ehdr, e_shnum),
                   KXC_ELF_FIELD(Ehdr, e_shstrndx),
                   sizeof(Shdr),
                   KXC_ELF_FIELD(Shdr, sh_name),
                   KXC_ELF_FIELD(Shdr, sh_type),
                   KXC_ELF_FIELD(Shdr, sh_flags),
                   KXC_ELF_FIELD(Shdr, sh_offset),
                   KXC_ELF_FIELD(Shdr, sh_size),
                   KXC_ELF_FIELD(Shdr, sh_link),
                   KXC_ELF_FIELD(Shdr, sh_info),
                   sizeof(Phdr),
                   KXC_ELF_FIELD(Phdr, p_type),
                   KXC_ELF_FIELD(Phdr, p_offset),
                   KXC_ELF_FIELD(Phdr, p_filesz)};
}

#undef KXC_ELF_FIELD

inline constexpr ElfLayout kElf32Layout =
    elfLayoutOf<Elf32_Ehdr, Elf32_Shdr, Elf32_Phdr>(ELFCLASS32);
inline constexpr ElfLayout kElf64Layout =
    elfLayoutOf<Elf64_Ehdr, Elf64_Shdr, Elf64_Phdr>(ELFCLASS64);

// The layout of an image whose e_ident[EI_CLASS] is elfClass, or null.
constexpr const ElfLayout* elfLayoutOfClass(uint8_t elfClass) {
  return elfClass == ELFCLASS32 ? &kElf32Layout : elfClass == ELFCLASS64 ? &kElf64Layout : nullptr;
}

// The field of the header that header covers (a cursor over that header);
// 0 and failed when the header is cut short.
inline uint64_t readField(ByteCursor& header, ElfField field) {
  return header.numberAt(field.offset, field.width);
}

// Whether the ELF identification at the start of an image is the magic
// number of ELF.
inline bool hasElfMagic(const uint8_t* image, uint64_t size) {
  return size >= SELFMAG && image[EI_MAG0] == ELFMAG0 && image[EI_MAG1] == ELFMAG1 &&
         image[EI_MAG2] == ELFMAG2 && image[EI_MAG3] == ELFMAG3;
}

}  // namespace kx_compiler

#endif
