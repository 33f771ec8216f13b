// The psABI readers of other projects on a ".riscv.attributes": binutils'
// readelf -A (the host's and riscv64-unknown-elf-readelf) and llvm-readelf
// --arch-specific, run on a small RISC-V ELF that holds the section.
#ifndef KXC_TESTS_PSABI_READERS_H
#define KXC_TESTS_PSABI_READERS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kxc_test {

// One attribute as llvm-readelf prints it: the tag and its value's text.
using PrintedAttribute = std::pair<uint64_t, std::string>;

struct PsabiReadout {
  std::string problem;                       // empty when every reader read it cleanly
  std::vector<PrintedAttribute> attributes;  // llvm-readelf's file-scope attributes
  std::string binutils;                      // readelf -A's output
  std::string llvm;                          // llvm-readelf's output
};

// Reads section with each reader. A problem is an exit status other than 0,
// anything on standard error, "<corrupt", an unreadable value ("[...]"), an
// unknown tag below 32, or llvm-readelf's "invalid".
PsabiReadout readWithPsabiReaders(const std::vector<uint8_t>& section);

// The same for a file: what the readers say about its .riscv.attributes.
PsabiReadout readFileWithPsabiReaders(const std::string& path);

}  // namespace kxc_test

#endif
