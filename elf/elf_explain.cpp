#include "elf_explain.h"

#include <cstring>

#include "../common/byte_cursor.h"

namespace kx_compiler {

namespace {

uint64_t le(const uint8_t* p, unsigned width) { return loadLittleEndian(p, width); }

std::string num(uint64_t v) { return std::to_string(v); }

}  // namespace

std::optional<ElfProblem> explainElfImage(const uint8_t* image, uint64_t size) {
  if (size < 16 || std::memcmp(image,
                               "\x7F"
                               "ELF",
                               4) != 0)
    return ElfProblem{"not an ELF image (no \\x7fELF magic at its start)", 0};
  if (image[4] != 1 && image[4] != 2)
    return ElfProblem{
        "unknown ELF class " + num(image[4]) + " (expected 1 for ELF32 or 2 for ELF64)", 4};
  if (image[5] != 1)
    return ElfProblem{image[5] == 2 ? "big-endian ELF image (expected little-endian)"
                                    : "unknown ELF byte order " + num(image[5]),
                      5};
  if (image[6] != 1) return ElfProblem{"unknown ELF version " + num(image[6]) + " (expected 1)", 6};
  const bool wide = image[4] == 2;
  const uint64_t ehdr = wide ? 64 : 52, shdr = wide ? 64 : 40;
  if (size < ehdr)
    return ElfProblem{
        "image of " + num(size) + " bytes is shorter than its ELF header (" + num(ehdr) + " bytes)",
        std::nullopt};
  const uint64_t shoff = le(image + (wide ? 0x28 : 0x20), wide ? 8 : 4);
  const uint64_t entsize = le(image + (wide ? 0x3A : 0x2E), 2);
  uint64_t count = le(image + (wide ? 0x3C : 0x30), 2);
  if (shoff == 0) return std::nullopt;
  if (entsize < shdr)
    return ElfProblem{"section header size " + num(entsize) + " is below " + num(shdr),
                      wide ? 0x3A : 0x2E};
  if (shoff > size || size - shoff < shdr)
    return ElfProblem{
        "section table at " + num(shoff) + " lies outside the image of " + num(size) + " bytes",
        wide ? 0x28 : 0x20};
  if (count == 0) count = le(image + shoff + (wide ? 0x20 : 0x14), wide ? 8 : 4);
  if (count > (size - shoff) / entsize)
    return ElfProblem{"section table of " + num(count) + " entries at " + num(shoff) +
                          " runs past the end of the image",
                      shoff};
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* h = image + shoff + i * entsize;
    const uint32_t type = static_cast<uint32_t>(le(h + 4, 4));
    const uint64_t offset = le(h + (wide ? 0x18 : 0x10), wide ? 8 : 4);
    const uint64_t bytes = le(h + (wide ? 0x20 : 0x14), wide ? 8 : 4);
    if (type != 0 && type != 8 && (offset > size || bytes > size - offset))
      return ElfProblem{"section " + num(i) + " (" + num(bytes) + " bytes at " + num(offset) +
                            ") runs past the end of the image",
                        shoff + i * entsize};
  }
  return std::nullopt;
}

}  // namespace kx_compiler
