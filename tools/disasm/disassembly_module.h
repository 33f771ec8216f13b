// The one entry point of the disassembler module, libkxc_inspect_disasm.so.
#ifndef KXC_TOOLS_DISASM_DISASSEMBLY_MODULE_H
#define KXC_TOOLS_DISASM_DISASSEMBLY_MODULE_H

#include "disassembly.h"

// Fills *listing as disassembleKernel describes.
using KxcDisassembleFn = void (*)(const uint8_t* image, size_t size, const DisasmOptions* options,
                                  DisasmListing* listing);
inline constexpr char kKxcDisassembleName[] = "kxcDisassembleKernel";

// The listing itself, inside the module (and the fuzz target).
DisasmListing listKernelCode(const uint8_t* image, size_t size, const DisasmOptions& options);

#endif
