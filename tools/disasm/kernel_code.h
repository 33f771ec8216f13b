// What the disassembler needs of a kernel file, taken from its model: the
// instruction buffer (the first section named ".text", as the import finds
// it), its labels, the relocations that patch it. Names are views into the
// model, which must outlive this.
#ifndef KXC_TOOLS_DISASM_KERNEL_CODE_H
#define KXC_TOOLS_DISASM_KERNEL_CODE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/kernel_file.h"

namespace kxc_tools {

struct CodeLabel {
  uint64_t offset = 0;  // in the instruction buffer
  std::string_view name;
};

struct CodeRelocation {
  uint64_t offset = 0;  // in the instruction buffer
  uint32_t type = 0;
  std::string_view symbol;  // name, section name for a section symbol, "*ABS*" for none
  int64_t addend = 0;
  bool hasTarget = false;  // the symbol lies in the buffer
  uint64_t target = 0;     // symbol + addend then
};

// Where a mapping symbol ($d, $x, $d.1, $xrv32i2p1) says data or code begins.
struct CodeMapping {
  uint64_t offset = 0;  // in the instruction buffer
  bool data = false;
};

struct KernelCode {
  std::string error;  // set when the image is not a RISC-V ELF libelf can read
  bool elf64 = false;
  bool relocatable = false;
  bool hasText = false;
  const uint8_t* text = nullptr;  // the instruction buffer, in the image
  uint64_t textSize = 0;
  std::vector<CodeLabel> labels;            // function and global symbols, by offset
  std::vector<CodeRelocation> relocations;  // by offset
  std::vector<CodeMapping> mappings;        // by offset; code before the first
  std::vector<std::string_view> otherCode;  // executable sections besides ".text"
};

// The code of file (null when libelf could not read image).
KernelCode readKernelCode(const KernelFile* file, const uint8_t* image, size_t size);

// The label at or before offset, or null.
const CodeLabel* labelAtOrBefore(const std::vector<CodeLabel>& labels, uint64_t offset);

}  // namespace kxc_tools

#endif
