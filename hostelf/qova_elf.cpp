// Host build of the ELF access library: a bounds-checked reader of
// little-endian ELF32/ELF64 section tables over an image in memory.
#include "qova_elf.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kShtNull = 0;
constexpr uint32_t kShtNobits = 8;
constexpr uint32_t kShnXindex = 0xFFFF;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const uint8_t* p) {
  return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

// Field offsets of the two ELF classes.
struct Layout {
  uint32_t ehdrSize, shoff, shentsize, shnum, shstrndx;
  uint32_t shdrSize, shName, shType, shOffset, shSize, shLink;
  bool wide;  // 64-bit offsets and sizes
};
constexpr Layout kElf32{52, 0x20, 0x2E, 0x30, 0x32, 40, 0, 4, 0x10, 0x14, 0x18, false};
constexpr Layout kElf64{64, 0x28, 0x3A, 0x3C, 0x3E, 64, 0, 4, 0x18, 0x20, 0x28, true};

struct SectionHeader {
  uint32_t type;
  uint64_t offset;
  uint64_t size;
  uint32_t link;
  uint32_t nameOffset;
};

SectionHeader readHeader(const Layout& l, const uint8_t* h) {
  SectionHeader s;
  s.nameOffset = le32(h + l.shName);
  s.type = le32(h + l.shType);
  s.offset = l.wide ? le64(h + l.shOffset) : le32(h + l.shOffset);
  s.size = l.wide ? le64(h + l.shSize) : le32(h + l.shSize);
  s.link = le32(h + l.shLink);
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

}  // namespace

extern "C" QOVAELF* qovaELFLoad(const void* image, uint32_t size) {
  if (image == nullptr) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(image);
  if (size < 16 || std::memcmp(bytes,
                               "\x7F"
                               "ELF",
                               4) != 0)
    return nullptr;
  if (bytes[5] != 1 || bytes[6] != 1) return nullptr;  // little-endian, version 1
  const Layout* l = bytes[4] == 1 ? &kElf32 : bytes[4] == 2 ? &kElf64 : nullptr;
  if (l == nullptr || size < l->ehdrSize) return nullptr;

  uint64_t shoff = l->wide ? le64(bytes + l->shoff) : le32(bytes + l->shoff);
  uint32_t shentsize = le16(bytes + l->shentsize);
  uint64_t shnum = le16(bytes + l->shnum);
  uint32_t shstrndx = le16(bytes + l->shstrndx);

  uint64_t count = 0;
  SectionHeader first{};
  if (shoff != 0) {
    if (shentsize < l->shdrSize || !inside(shoff, l->shdrSize, size)) return nullptr;
    first = readHeader(*l, bytes + shoff);
    // Extended numbering: the real count and name-table index live in section 0.
    count = shnum != 0 ? shnum : first.size;
    if (shstrndx == kShnXindex) shstrndx = first.link;
    if (count > size / shentsize || !inside(shoff, count * shentsize, size)) return nullptr;
  }

  const char* names = nullptr;
  uint64_t namesSize = 0;
  if (count != 0 && shstrndx != 0) {
    if (shstrndx >= count) return nullptr;
    SectionHeader s = readHeader(*l, bytes + shoff + uint64_t{shstrndx} * shentsize);
    if (s.type == kShtNobits || !inside(s.offset, s.size, size)) return nullptr;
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
    SectionHeader s = readHeader(*l, bytes + shoff + i * shentsize);
    if (s.type == kShtNull) continue;
    bool hasBytes = s.type != kShtNobits;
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
