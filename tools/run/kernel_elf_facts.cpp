#include "run/kernel_elf_facts.h"

#include <cstring>

namespace kxc_run {
namespace {

uint64_t readLe(const uint8_t* at, unsigned bytes) {
  uint64_t value = 0;
  for (unsigned i = 0; i < bytes; ++i) value |= uint64_t{at[i]} << (8 * i);
  return value;
}

bool within(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

}  // namespace

const SectionPlace* KernelElfFacts::section(const char* name) const {
  for (const SectionPlace& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

bool readKernelElfFacts(const uint8_t* image, uint64_t size, KernelElfFacts& facts,
                        std::string& error) {
  if (size < 52 || std::memcmp(image,
                               "\x7f"
                               "ELF",
                               4) != 0) {
    error = "not an ELF file";
    return false;
  }
  const bool is64 = image[4] == 2;
  if ((image[4] != 1 && !is64) || image[5] != 1) {
    error = "not a little-endian ELF32 or ELF64 file";
    return false;
  }
  if (is64 && size < 64) {
    error = "the ELF64 header runs past the end of the file";
    return false;
  }
  const unsigned w = is64 ? 8 : 4;
  facts.xlen = is64 ? 64 : 32;
  facts.relocatable = readLe(image + 16, 2) == 1;
  const uint32_t flags = static_cast<uint32_t>(readLe(image + 24 + 3 * w, 4));
  facts.floatAbi = static_cast<FloatAbi>((flags >> 1) & 3);
  facts.entry = readLe(image + 24, w);
  const uint64_t shOffset = readLe(image + 24 + 2 * w, w);
  const unsigned shEntSize = static_cast<unsigned>(readLe(image + (is64 ? 58 : 46), 2));
  const unsigned shCount = static_cast<unsigned>(readLe(image + (is64 ? 60 : 48), 2));
  const unsigned shStrIndex = static_cast<unsigned>(readLe(image + (is64 ? 62 : 50), 2));
  if (shCount == 0) return true;
  if (shEntSize != (is64 ? 64u : 40u) || !within(shOffset, uint64_t{shCount} * shEntSize, size) ||
      shStrIndex >= shCount) {
    error = "the section table does not read";
    return false;
  }
  auto header = [&](unsigned index) { return image + shOffset + uint64_t{index} * shEntSize; };
  const uint8_t* names = header(shStrIndex);
  const uint64_t namesOffset = readLe(names + (is64 ? 24 : 16), w);
  const uint64_t namesSize = readLe(names + (is64 ? 32 : 20), w);
  if (!within(namesOffset, namesSize, size)) {
    error = "the section name table runs past the end of the file";
    return false;
  }
  for (unsigned i = 1; i < shCount; ++i) {
    const uint8_t* h = header(i);
    SectionPlace place;
    const uint64_t nameAt = readLe(h, 4);
    if (nameAt < namesSize) {
      const char* name = reinterpret_cast<const char*>(image + namesOffset + nameAt);
      place.name.assign(name, strnlen(name, namesSize - nameAt));
    }
    const uint32_t type = static_cast<uint32_t>(readLe(h + 4, 4));
    const uint64_t sectionFlags = readLe(h + 8, w);
    place.address = readLe(h + 8 + w, w);
    const uint64_t offset = readLe(h + 8 + 2 * w, w);
    place.size = readLe(h + 8 + 3 * w, w);
    place.allocated = (sectionFlags & 2) != 0;
    if (place.name == ".qova.stack.rv" && type != 8 && within(offset, place.size, size)) {
      uint64_t value = 0;
      bool digits = false;
      for (uint64_t at = 0; at < place.size; ++at) {
        const char c = static_cast<char>(image[offset + at]);
        if (c < '0' || c > '9') break;
        digits = true;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX) break;
      }
      facts.hasDeclaredStack = digits && value <= UINT32_MAX;
      facts.declaredStack = value;
    }
    facts.sections.push_back(place);
  }
  return true;
}

}  // namespace kxc_run
