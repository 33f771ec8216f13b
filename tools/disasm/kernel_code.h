// What the disassembler needs of a kernel image, read with libelf: the
// instruction buffer (the first section named ".text", as the import finds
// it), its labels, the relocations that patch it and the arch string.
#ifndef KXC_TOOLS_DISASM_KERNEL_CODE_H
#define KXC_TOOLS_DISASM_KERNEL_CODE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CodeLabel {
  uint64_t offset = 0;  // in the instruction buffer
  std::string name;
};

struct CodeRelocation {
  uint64_t offset = 0;  // in the instruction buffer
  uint32_t type = 0;
  std::string symbol;  // name, section name for a section symbol, "*ABS*" for none
  int64_t addend = 0;
  std::optional<uint64_t> target;  // symbol + addend when the symbol lies in the buffer
};

struct KernelCode {
  std::string error;  // set when the image is not a RISC-V ELF libelf can read
  bool elf64 = false;
  bool relocatable = false;
  bool hasText = false;
  std::vector<uint8_t> text;
  std::vector<CodeLabel> labels;            // function and global symbols, by offset
  std::vector<CodeRelocation> relocations;  // by offset
  std::vector<std::string> otherCode;       // executable sections besides ".text"
  std::optional<std::string> arch;          // Tag_RISCV_arch
};

KernelCode readKernelCode(const uint8_t* image, size_t size);

// The label at or before offset, or null.
const CodeLabel* labelAtOrBefore(const std::vector<CodeLabel>& labels, uint64_t offset);

#endif
