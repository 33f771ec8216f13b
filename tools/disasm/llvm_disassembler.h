// LLVM's RISC-V disassembler through its C interface, with libLLVM opened
// by dlopen on first use: only a run that disassembles loads it.
#ifndef KXC_TOOLS_DISASM_LLVM_DISASSEMBLER_H
#define KXC_TOOLS_DISASM_LLVM_DISASSEMBLER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxc_tools {

class LlvmDisassembler {
 public:
  LlvmDisassembler() = default;
  LlvmDisassembler(const LlvmDisassembler&) = delete;
  LlvmDisassembler& operator=(const LlvmDisassembler&) = delete;
  ~LlvmDisassembler();

  // Opens libLLVM and makes a disassembler for triple with features; the
  // features LLVM does not know go to *unknown. False with *error set when
  // libLLVM or its RISC-V target cannot be had.
  bool open(const std::string& triple, const std::string& features,
            std::vector<std::string>* unknown, std::string* error);

  // Decodes one instruction at pc into text ("\tbeqz\ta3, 74"); its size,
  // or 0 when the bytes do not decode.
  size_t decode(const uint8_t* bytes, size_t size, uint64_t pc, char* text, size_t textSize);

  // Whether libLLVM and its RISC-V disassembler can be had; false with
  // *error set when not.
  static bool available(std::string* error);

  // The library opened: "libLLVM-14.so.1".
  static const char* libraryName();

 private:
  void* context_ = nullptr;
};

}  // namespace kxc_tools

#endif
