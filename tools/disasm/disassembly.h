// kxc-inspect --disassemble: the instruction buffer of a kernel image (the
// bytes of ".text" that the import copies) decoded for the SPU, with the
// image's function and global symbols as labels and, in a relocatable
// object, the relocations that patch each instruction.
//
// The listing streams: each instruction goes to a sink as it is decoded,
// its text and names views that hold until the next one, so a listing of
// any length costs the memory of one line.
#ifndef KXC_TOOLS_DISASM_DISASSEMBLY_H
#define KXC_TOOLS_DISASM_DISASSEMBLY_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/kernel_file.h"

namespace kxc_tools {

struct DisasmOptions {
  std::optional<std::string> mattr;  // "+m,+c": replaces the kernel's own extensions
  bool isolate = true;  // LLVM decodes in a child process (the fuzz target turns it off)
};

// What is disassembled: the model of the file (null when libelf cannot read
// it) over its image, and the kernel's Tag_RISCV_arch as the psABI reading
// finds it.
struct DisasmInput {
  const KernelFile* file = nullptr;
  const uint8_t* image = nullptr;
  size_t size = 0;
  std::optional<std::string> arch;
  // Only the units that begin in [from, to) of the instruction buffer: one
  // instruction's text without decoding the rest (from must start a unit).
  uint64_t from = 0;
  uint64_t to = UINT64_MAX;
};

// What was decoded how, known before the first instruction.
struct DisasmHeader {
  std::string triple;    // "riscv32" or "riscv64"
  std::string features;  // what LLVM was given: "+m,+a,+c"
  std::string archFrom;  // where the extensions came from, for the reader
  bool relocatable = false;
  uint64_t textSize = 0;
  std::vector<std::string> notes;
};

struct DisasmRelocation {
  uint64_t offset = 0;      // in the instruction buffer
  std::string_view type;    // "R_RISCV_CALL_PLT"
  std::string_view symbol;  // the symbol's name, a section's name, or "*ABS*"
  int64_t addend = 0;
};

// One line of the listing; every view holds until the sink returns.
struct DisasmInstruction {
  uint64_t offset = 0;  // in the instruction buffer
  uint32_t size = 0;
  const uint8_t* bytes = nullptr;  // size bytes, in memory order
  std::string_view text;           // "beqz a3, 0x4a <kernel_entry+0x4a>", or ".2byte 0x0"
  std::string_view symbol;         // the function or global symbol that starts here, or ""
  bool data = false;               // the bytes did not decode
  const DisasmRelocation* relocations = nullptr;
  size_t relocationCount = 0;
};

// How the listing ended: error is set when the image cannot be listed (not
// RISC-V ELF, before any instruction) or the listing stopped part way.
struct DisasmEnd {
  std::string error;
  std::vector<std::string>
      notes;  // learnt while listing: bytes kept from LLVM, an understated arch
  std::vector<std::string> warnings;
};

class DisasmSink {
 public:
  virtual ~DisasmSink() = default;
  virtual void begin(const DisasmHeader& header) = 0;
  virtual void instruction(const DisasmInstruction& instruction) = 0;
  virtual void end(const DisasmEnd& end) = 0;
};

class Disassembler {
 public:
  // Opens the disassembler (the module, and LLVM behind it); false with
  // *unavailable set when it cannot run at all (built without LLVM, or
  // libLLVM cannot be opened): the tool exits 2 with that text.
  bool open(std::string* unavailable);
  // Lists input's instruction buffer into sink as options say: begin (not
  // when the image cannot be listed), the instructions, end. Returns false
  // with *unavailable set when LLVM refuses the target after all.
  bool list(const DisasmInput& input, const DisasmOptions& options, DisasmSink& sink,
            std::string* unavailable);

 private:
  void* list_ = nullptr;
};

}  // namespace kxc_tools

#endif
