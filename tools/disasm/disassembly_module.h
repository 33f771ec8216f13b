// The one entry point of the disassembler module, libkxc_inspect_disasm.so.
#ifndef KXC_TOOLS_DISASM_DISASSEMBLY_MODULE_H
#define KXC_TOOLS_DISASM_DISASSEMBLY_MODULE_H

#include <string>

#include "disassembly.h"

// Fills *listing as disassembleKernel describes.
using KxcDisassembleFn = void (*)(const uint8_t* image, size_t size, const DisasmOptions* options,
                                  DisasmListing* listing);
inline constexpr char kKxcDisassembleName[] = "kxcDisassembleKernel";

// Whether dlerror()'s text says the library could not be mapped for want
// of memory (what a process near its limit gets), not that it is missing.
inline bool dlopenOutOfMemory(const char* why) {
  const std::string text = why ? why : "";
  return text.find("failed to map segment") != std::string::npos ||
         text.find("annot allocate memory") != std::string::npos;
}

// The listing itself, inside the module (and the fuzz target).
DisasmListing listKernelCode(const uint8_t* image, size_t size, const DisasmOptions& options);

#endif
