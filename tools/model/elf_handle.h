// The tools' one handle on libelf's reading of an image in memory.
//
// The buffer rule: elf_memory is given the caller's bytes and libelf reads
// them in place; for a little-endian image on a little-endian host (the
// only images the tools open this way) it writes none of them, converting
// nothing. The bytes are not copied first, and they must outlive the
// handle: names, section bytes and the model's views point into them.
// tests/tools/model/kernel_file_test.cpp holds libelf to this rule with the
// image on read-only pages through a whole reading.
#ifndef KXC_TOOLS_MODEL_ELF_HANDLE_H
#define KXC_TOOLS_MODEL_ELF_HANDLE_H

#include <libelf.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kxc_tools {

struct ElfRelease {
  void operator()(Elf* elf) const { elf_end(elf); }
};
using ElfHandle = std::unique_ptr<Elf, ElfRelease>;

// libelf's reading of size bytes at image, or null when libelf has none
// (its version cannot be set, or elf_memory refuses the bytes).
ElfHandle openElfImage(const uint8_t* image, size_t size);

}  // namespace kxc_tools

#endif
