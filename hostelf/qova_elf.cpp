// Host build of the ELF access library: a bounds-checked reader of
// little-endian ELF32/ELF64 section tables over an image in memory.
#include "qova_elf.h"

#include <cstdlib>
#include <cstring>

#include "../common/byte_cursor.h"
#include "../common/elf_layout.h"

namespace {

using kx_compiler::ByteCursor;
using kx_compiler::ElfLayout;
using kx_compiler::readField;

struct SectionHeader {
  uint32_t type;
  uint64_t offset;
  uint64_t size;
  uint32_t link;
  uint32_t nameOffset;
};

// The section header at offset at of the image; the caller has checked that
// it lies inside. The layout is a template argument so that every field's
// width is known when compiling.
template <const ElfLayout& l>
SectionHeader readHeader(const ByteCursor& image, uint64_t at) {
  ByteCursor h = image.slice(at, l.shdrSize);
  SectionHeader s;
  s.nameOffset = static_cast<uint32_t>(readField(h, l.shName));
  s.type = static_cast<uint32_t>(readField(h, l.shType));
  s.offset = readField(h, l.shOffset);
  s.size = readField(h, l.shSize);
  s.link = static_cast<uint32_t>(readField(h, l.shLink));
  return s;
}

// True when [offset, offset + size) lies inside an image of imageSize bytes.
bool inside(uint64_t offset, uint64_t size, uint64_t imageSize) {
  return offset <= imageSize && size <= imageSize - offset;
}

}  // namespace

struct QOVAELFEntry {
  const char* name;     // NUL-terminated inside the image's name table
  const uint8_t* data;  // null for NOBITS
  uint64_t size;
};

// One allocation: this header, then the entries it points to.
struct QOVAELF {
  uint32_t count;
  QOVAELFEntry* entries;  // named sections with a type, in table order
};

namespace {

const QOVAELFEntry* find(const QOVAELF* elf, const char* name) {
  if (elf == nullptr || name == nullptr) return nullptr;
  for (uint32_t i = 0; i < elf->count; ++i) {
    const QOVAELFEntry& e = elf->entries[i];
    if (e.name[0] == name[0] && std::strcmp(e.name, name) == 0) return &e;
  }
  return nullptr;
}

// Opens an image of the class whose layout is l, once its identification
// has been checked.
template <const ElfLayout& l>
QOVAELF* load(const uint8_t* bytes, uint32_t size) {
  if (size < l.ehdrSize) return nullptr;

  const ByteCursor whole(bytes, size);
  ByteCursor ehdr = whole.slice(0, l.ehdrSize);
  uint64_t shoff = readField(ehdr, l.shoff);
  uint32_t shentsize = static_cast<uint32_t>(readField(ehdr, l.shentsize));
  uint64_t shnum = readField(ehdr, l.shnum);
  uint32_t shstrndx = static_cast<uint32_t>(readField(ehdr, l.shstrndx));

  uint64_t count = 0;
  SectionHeader first{};
  if (shoff != 0) {
    if (shentsize < l.shdrSize || !inside(shoff, l.shdrSize, size)) return nullptr;
    first = readHeader<l>(whole, shoff);
    // Extended numbering: the real count and name-table index live in section 0.
    count = shnum != 0 ? shnum : first.size;
    if (shstrndx == SHN_XINDEX) shstrndx = first.link;
    if (count > size / shentsize || !inside(shoff, count * shentsize, size)) return nullptr;
  }

  const char* names = nullptr;
  uint64_t namesSize = 0;
  if (count != 0 && shstrndx != 0) {
    if (shstrndx >= count) return nullptr;
    SectionHeader s = readHeader<l>(whole, shoff + uint64_t{shstrndx} * shentsize);
    if (s.type == SHT_NOBITS || !inside(s.offset, s.size, size)) return nullptr;
    names = reinterpret_cast<const char*>(bytes + s.offset);
    namesSize = s.size;
  }

  // Without a name table no section can be found by name.
  if (names == nullptr) count = 0;
  auto* elf = static_cast<QOVAELF*>(std::malloc(sizeof(QOVAELF) + count * sizeof(QOVAELFEntry)));
  if (elf == nullptr) return nullptr;
  elf->count = 0;
  elf->entries = reinterpret_cast<QOVAELFEntry*>(elf + 1);
  for (uint64_t i = 0; i < count; ++i) {
    SectionHeader s = readHeader<l>(whole, shoff + i * shentsize);
    if (s.type == SHT_NULL) continue;
    bool hasBytes = s.type != SHT_NOBITS;
    bool nameOk = s.nameOffset < namesSize &&
                  std::memchr(names + s.nameOffset, 0, namesSize - s.nameOffset) != nullptr;
    if (!nameOk || (hasBytes && !inside(s.offset, s.size, size))) {
      std::free(elf);
      return nullptr;
    }
    QOVAELFEntry& e = elf->entries[elf->count++];
    e.name = names + s.nameOffset;
    e.data = hasBytes ? bytes + s.offset : nullptr;
    e.size = s.size;
  }
  return elf;
}

}  // namespace

extern "C" QOVAELF* qovaELFLoad(const void* image, uint32_t size) {
  if (image == nullptr) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(image);
  if (size < EI_NIDENT || !kx_compiler::hasElfMagic(bytes, size)) return nullptr;
  if (bytes[EI_DATA] != ELFDATA2LSB || bytes[EI_VERSION] != EV_CURRENT) return nullptr;
  switch (bytes[EI_CLASS]) {
    case ELFCLASS32:
      return load<kx_compiler::kElf32Layout>(bytes, size);
    case ELFCLASS64:
      return load<kx_compiler::kElf64Layout>(bytes, size);
    default:
      return nullptr;
  }
}

extern "C" void qovaELFFree(QOVAELF* elf) { std::free(elf); }

extern "C" QOVAELFSection qovaELFGetSection(QOVAELF* elf, const char* name) {
  const QOVAELFEntry* e = find(elf, name);
  if (e == nullptr || e->data == nullptr) return QOVAELFSection{nullptr, 0};
  return QOVAELFSection{e->data, e->size};
}

// A test build leaves this function out, to show what the kernel compiler
// library does with an ELF library that lacks one.
#ifndef QOVA_ELF_WITHOUT_SECTION_SIZE
extern "C" uint64_t qovaELFGetSectionSize(QOVAELF* elf, const char* name) {
  const QOVAELFEntry* e = find(elf, name);
  return e == nullptr ? 0 : e->size;
}
#endif
