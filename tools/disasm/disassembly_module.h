// The entry points of the disassembler module, libkxc_inspect_disasm.so.
#ifndef KXC_TOOLS_DISASM_DISASSEMBLY_MODULE_H
#define KXC_TOOLS_DISASM_DISASSEMBLY_MODULE_H

#include <string>

#include "disassembly.h"

namespace kxc_tools {

// Opens LLVM: false with *error set when it cannot be had.
using KxcDisassemblerReadyFn = bool (*)(std::string* error);
inline constexpr char kKxcDisassemblerReadyName[] = "kxcDisassemblerReady";

// Lists as Disassembler::list describes.
using KxcDisassembleFn = bool (*)(const DisasmInput* input, const DisasmOptions* options,
                                  DisasmSink* sink, std::string* unavailable);
inline constexpr char kKxcDisassembleName[] = "kxcDisassembleKernel";

// Whether dlerror()'s text says the library could not be mapped for want
// of memory (what a process near its limit gets), not that it is missing.
inline bool dlopenOutOfMemory(const char* why) {
  const std::string text = why ? why : "";
  return text.find("failed to map segment") != std::string::npos ||
         text.find("annot allocate memory") != std::string::npos;
}

// The listing itself, inside the module (and the fuzz target).
bool listKernelCode(const DisasmInput& input, const DisasmOptions& options, DisasmSink& sink,
                    std::string* unavailable);

// Whether LLVM can be opened, inside the module.
bool disassemblerReady(std::string* error);

}  // namespace kxc_tools

#endif
