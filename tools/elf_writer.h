// Adds sections to a copy of an ELF file, or replaces sections of the same
// names, with elfutils' libelf. Everything else keeps its place: the ELF and
// program headers, every other section's bytes and offset, and so every
// loaded segment of a linked executable. New bytes and the section table go
// after the file's last byte.
#ifndef KXC_TOOLS_ELF_WRITER_H
#define KXC_TOOLS_ELF_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

struct SectionToWrite {
  std::string name;
  uint32_t type = 1;           // SHT_PROGBITS; SHT_NOBITS takes nobitsSize
  std::vector<uint8_t> bytes;  // the contents (none for SHT_NOBITS)
  uint64_t nobitsSize = 0;
};

// Writes input with the sections to output. A section already in input
// under the same name keeps its index (so that nothing referring to it
// breaks) and gets the new type and contents. False with *error set.
bool writeElfWithSections(const std::string& input, const std::string& output,
                          const std::vector<SectionToWrite>& sections, std::string* error);

#endif
