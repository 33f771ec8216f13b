/*
 * Lists the sections of a little-endian ELF image, 32-bit or 64-bit, reading the header fields
 * directly from the bytes. listElfSections checks that the whole section header table lies in the
 * image, then reads each header and looks up its name. A damaged header or table gives nullopt,
 * while a missing or damaged name table only leaves names empty. Section offsets and sizes are
 * passed on as read, so a caller must check them against the image before using them.
 */
#include "elf_listing.h"

#include <cstring>

namespace {

uint64_t le(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool inside(uint64_t offset, uint64_t length, size_t size) {
  // Written as a subtraction because offset + length could wrap around and appear to fit.
  return offset <= size && length <= size - offset;
}

}  // namespace

// The first of several sections with the same name wins. The pointer leads into sections and lasts
// only while that vector is unchanged.
const ElfSectionInfo* ElfListing::find(const std::string& name) const {
  for (const ElfSectionInfo& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

std::optional<ElfListing> listElfSections(const uint8_t* image, size_t size) {
  // 52 bytes is the 32-bit header; the 64-bit one needs 64 and is checked below. The magic is
  // split in two literals because the E would otherwise be read as part of the hex escape.
  if (image == nullptr || size < 52 ||
      std::memcmp(image,
                  "\x7F"
                  "ELF",
                  4) != 0)
    return std::nullopt;
  if (image[5] != 1 || (image[4] != 1 && image[4] != 2)) return std::nullopt;
  ElfListing listing;
  listing.elf64 = image[4] == 2;
  const bool w = listing.elf64;
  if (w && size < 64) return std::nullopt;
  const int word = w ? 8 : 4;
  listing.type = static_cast<uint16_t>(le(image + 16, 2));
  listing.machine = static_cast<uint16_t>(le(image + 18, 2));
  const uint64_t shoff = le(image + (w ? 0x28 : 0x20), word);
  const uint64_t shentsize = le(image + (w ? 0x3A : 0x2E), 2);
  uint64_t shnum = le(image + (w ? 0x3C : 0x30), 2);
  uint64_t shstrndx = le(image + (w ? 0x3E : 0x32), 2);
  const uint64_t shdrSize = w ? 64 : 40;
  // A file without a section table is valid: type and machine are set and the list is empty.
  if (shoff == 0) return listing;
  // The first header must be inside before its size and link fields are read for extended
  // numbering.
  if (shentsize < shdrSize || !inside(shoff, shdrSize, size)) return std::nullopt;
  const uint8_t* first = image + shoff;
  if (shnum == 0) shnum = le(first + (w ? 0x20 : 0x14), word);  // extended numbering
  if (shstrndx == 0xFFFF) shstrndx = le(first + (w ? 0x28 : 0x18), 4);
  // The division bounds shnum first, so the product cannot overflow. shentsize is at least 40
  // here, never zero.
  if (shnum > size / shentsize || !inside(shoff, shnum * shentsize, size)) return std::nullopt;

  auto header = [&](uint64_t i) {
    const uint8_t* h = image + shoff + i * shentsize;
    ElfSectionInfo s;
    s.type = static_cast<uint32_t>(le(h + 4, 4));
    s.flags = le(h + 8, word);
    s.offset = le(h + (w ? 0x18 : 0x10), word);
    s.size = le(h + (w ? 0x20 : 0x14), word);
    s.link = static_cast<uint32_t>(le(h + (w ? 0x28 : 0x18), 4));
    s.info = static_cast<uint32_t>(le(h + (w ? 0x2C : 0x1C), 4));
    s.entsize = le(h + (w ? 0x38 : 0x24), word);
    return std::make_pair(s, static_cast<uint32_t>(le(h, 4)));
  };
  const char* names = nullptr;
  uint64_t namesSize = 0;
  if (shstrndx < shnum) {
    ElfSectionInfo table = header(shstrndx).first;
    if (table.type != kShtNobits && inside(table.offset, table.size, size)) {
      names = reinterpret_cast<const char*>(image + table.offset);
      namesSize = table.size;
    }
  }
  for (uint64_t i = 0; i < shnum; ++i) {
    auto [s, nameOffset] = header(i);
    if (names != nullptr && nameOffset < namesSize) {
      // The search stops at the table's end, so a name without a terminating zero stays empty
      // instead of running on.
      const void* end = std::memchr(names + nameOffset, 0, namesSize - nameOffset);
      if (end != nullptr) s.name.assign(names + nameOffset, static_cast<const char*>(end));
    }
    listing.sections.push_back(std::move(s));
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
