/*
 * Finds the first reason an ELF image cannot be opened and returns it as a message, with a file
 * offset unless the image is simply too short. Checks run from the identification bytes to the ELF
 * header, the section table and then the extent of each section. Later steps read only what
 * earlier ones have bounded, so their order matters.
 */
#include "elf_explain.h"

#include "../common/byte_cursor.h"
#include "../common/elf_layout.h"

namespace kx_compiler {

namespace {

std::string num(uint64_t v) { return std::to_string(v); }

}  // namespace

std::optional<ElfProblem> explainElfImage(const uint8_t* image, uint64_t size) {
  if (!hasElfMagic(image, size))
    return ElfProblem{"not an ELF image (no \\x7fELF magic at its start)", 0};
  // The magic, then the end: a cut file, not another kind of file.
  if (size < EI_NIDENT)
    return ElfProblem{"image of " + num(size) + " bytes is shorter than the ELF identification (" +
                          num(EI_NIDENT) + " bytes)",
                      std::nullopt};
  const ElfLayout* l = elfLayoutOfClass(image[EI_CLASS]);
  if (l == nullptr)
    return ElfProblem{
        "unknown ELF class " + num(image[EI_CLASS]) + " (expected 1 for ELF32 or 2 for ELF64)",
        EI_CLASS};
  if (image[EI_DATA] != ELFDATA2LSB)
    return ElfProblem{image[EI_DATA] == ELFDATA2MSB
                          ? "big-endian ELF image (expected little-endian)"
                          : "unknown ELF byte order " + num(image[EI_DATA]),
                      EI_DATA};
  if (image[EI_VERSION] != EV_CURRENT)
    return ElfProblem{"unknown ELF version " + num(image[EI_VERSION]) + " (expected 1)",
                      EI_VERSION};
  const uint64_t ehdr = l->ehdrSize, shdr = l->shdrSize;
  if (size < ehdr)
    return ElfProblem{
        "image of " + num(size) + " bytes is shorter than its ELF header (" + num(ehdr) + " bytes)",
        std::nullopt};
  const ByteCursor whole(image, size);
  ByteCursor header = whole.slice(0, ehdr);
  const uint64_t shoff = readField(header, l->shoff);
  const uint64_t entsize = readField(header, l->shentsize);
  uint64_t count = readField(header, l->shnum);
  // An offset of zero means there is no section table, so the remaining table fields are not
  // judged.
  if (shoff == 0) return std::nullopt;
  // Larger entries are fine, as the loop steps by entsize. Refusing small ones also keeps zero out
  // of the division below.
  if (entsize < shdr)
    return ElfProblem{"section header size " + num(entsize) + " is below " + num(shdr),
                      l->shentsize.offset};
  // Testing shoff first keeps size - shoff from wrapping. One whole header must fit, because
  // section 0 may be read next.
  if (shoff > size || size - shoff < shdr)
    return ElfProblem{
        "section table at " + num(shoff) + " lies outside the image of " + num(size) + " bytes",
        l->shoff.offset};
  // ELF stores a section count too large for the header in sh_size of section 0.
  if (count == 0) {
    ByteCursor first = whole.slice(shoff, shdr);
    count = readField(first, l->shSize);
  }
  // Dividing avoids an overflow in count * entsize: with 200 bytes left and 64-byte entries, 3 fit
  // and a count of 4 is refused.
  if (count > (size - shoff) / entsize)
    return ElfProblem{"section table of " + num(count) + " entries at " + num(shoff) +
                          " runs past the end of the image",
                      shoff};
  for (uint64_t i = 0; i < count; ++i) {
    ByteCursor h = whole.slice(shoff + i * entsize, shdr);
    const uint32_t type = static_cast<uint32_t>(readField(h, l->shType));
    const uint64_t offset = readField(h, l->shOffset);
    const uint64_t bytes = readField(h, l->shSize);
    // SHT_NOBITS sections take no file bytes, so their extent is not checked. An empty section
    // ending exactly at size passes.
    if (type != SHT_NULL && type != SHT_NOBITS && (offset > size || bytes > size - offset))
      return ElfProblem{"section " + num(i) + " (" + num(bytes) + " bytes at " + num(offset) +
                            ") runs past the end of the image",
                        shoff + i * entsize};
  }
  return std::nullopt;
}

}  // namespace kx_compiler
