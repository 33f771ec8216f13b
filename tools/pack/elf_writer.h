// Applies kxc-pack's edits to a copy of an ELF file with elfutils' libelf:
// sections added, or replaced under the same index (their new bytes
// unloaded when the old ones were loaded). Everything else keeps its place:
// the ELF and program headers, every other section's bytes and offset, and
// so every loaded segment of a linked executable. The new bytes, the name
// table and the section table go after the last byte kept, so that a repack
// writes them where the last one did; the attribute segment
// (PT_RISCV_ATTRIBUTES) follows a replaced .riscv.attributes.
#ifndef KXC_TOOLS_ELF_WRITER_H
#define KXC_TOOLS_ELF_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxc_tools {

struct SectionToWrite {
  std::string name;
  uint32_t type = 1;           // SHT_PROGBITS; SHT_NOBITS takes nobitsSize
  std::vector<uint8_t> bytes;  // the contents (none for SHT_NOBITS)
  uint64_t nobitsSize = 0;
  size_t replaces = 0;   // the index of the section it replaces; 0: it is added
  bool unloads = false;  // the replaced section was loaded (SHF_ALLOC): no longer
};

// Writes the ELF file image (size bytes in memory, the bytes that were
// checked) with the edits applied to fd, from offset 0. An edit that
// replaces names the index of a section of its name, which keeps that index
// (so that nothing referring to it breaks) and gets the new type and
// contents. An image whose headers, tables or section bytes lie outside it
// or overlap its headers, whose name table is not a string table or is an
// edit's, or whose section bytes libelf cannot give is refused; the result
// is never larger than the image, the new bytes, a new name table and a new
// section table. *written receives its size. False with *error set ("NAME,
// offset N: WHAT" for a refused image).
bool writeElfEdits(const uint8_t* image, size_t size, const std::string& name, int fd,
                   const std::vector<SectionToWrite>& edits, uint64_t* written, std::string* error);

// The same with the edits' replaces and unloads found here: each replaces
// the first section of its name, if there is one.
bool writeElfWithSections(const uint8_t* image, size_t size, const std::string& name, int fd,
                          std::vector<SectionToWrite> sections, uint64_t* written,
                          std::string* error);

}  // namespace kxc_tools

#endif
