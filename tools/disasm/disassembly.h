// kxc-inspect --disassemble: the instruction buffer of a kernel image (the
// bytes of ".text" that the import copies) decoded for the SPU, with the
// image's function and global symbols as labels and, in a relocatable
// object, the relocations that patch each instruction.
#ifndef KXC_TOOLS_DISASM_DISASSEMBLY_H
#define KXC_TOOLS_DISASM_DISASSEMBLY_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct DisasmOptions {
  std::optional<std::string> mattr;  // "+m,+c": replaces the kernel's own extensions
};

struct DisasmRelocation {
  uint64_t offset = 0;  // in the instruction buffer
  std::string type;     // "R_RISCV_CALL_PLT"
  std::string symbol;   // the symbol's name, a section's name, or "*ABS*"
  int64_t addend = 0;
};

struct DisasmInstruction {
  uint64_t offset = 0;  // in the instruction buffer
  uint32_t size = 0;
  std::string bytes;   // hex, in memory order: "13050500"
  std::string text;    // "beqz a3, 0x4a <kernel_entry+0x4a>", or ".2byte 0x0"
  std::string symbol;  // the function or global symbol that starts here, or ""
  bool data = false;   // the bytes did not decode
  std::vector<DisasmRelocation> relocations;
};

struct DisasmListing {
  // Set when the disassembler cannot run at all (built without LLVM, or
  // libLLVM cannot be opened): the tool exits 2 with this text.
  std::string unavailable;
  // Set when the image cannot be listed (not RISC-V ELF): exit 1.
  std::string error;
  std::string triple;    // "riscv32" or "riscv64"
  std::string features;  // what LLVM was given: "+m,+a,+c"
  std::string archFrom;  // where the extensions came from, for the reader
  bool relocatable = false;
  uint64_t textSize = 0;
  std::vector<std::string> notes;
  std::vector<std::string> warnings;
  std::vector<DisasmInstruction> instructions;
};

// The listing of the image's instruction buffer as options say.
DisasmListing disassembleKernel(const uint8_t* image, size_t size, const DisasmOptions& options);

#endif
