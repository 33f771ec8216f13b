// The entry points of the disassembler module, libkxc_inspect_disasm.so.
#ifndef KXC_TOOLS_DISASM_DISASSEMBLY_MODULE_H
#define KXC_TOOLS_DISASM_DISASSEMBLY_MODULE_H

#include "disassembly.h"

// Opens LLVM: false with *error set when it cannot be had.
using KxcDisassemblerReadyFn = bool (*)(std::string* error);
inline constexpr char kKxcDisassemblerReadyName[] = "kxcDisassemblerReady";

// Lists as Disassembler::list describes.
using KxcDisassembleFn = bool (*)(const DisasmInput* input, const DisasmOptions* options,
                                  DisasmSink* sink, std::string* unavailable);
inline constexpr char kKxcDisassembleName[] = "kxcDisassembleKernel";

// The listing itself, inside the module (and the fuzz target).
bool listKernelCode(const DisasmInput& input, const DisasmOptions& options, DisasmSink& sink,
                    std::string* unavailable);

// Whether LLVM can be opened, inside the module.
bool disassemblerReady(std::string* error);

#endif
