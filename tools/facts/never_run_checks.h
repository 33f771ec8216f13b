// Warnings about compiler output that the SPU never runs or has no place
// for: static constructors and destructors (nothing runs before the entry),
// thread-local data (tp addresses no block), and a GCC slim-LTO object,
// which holds the compiler's intermediate code and no machine code.
#ifndef KXC_TOOLS_NEVER_RUN_CHECKS_H
#define KXC_TOOLS_NEVER_RUN_CHECKS_H

#include <string>

#include "common/diagnostics.h"
#include "model/kernel_file.h"

namespace kxc_tools {

// Whether the image is a GCC LTO object without code (-flto without
// -ffat-lto-objects): GCC marks one with the symbol __gnu_lto_slim.
bool isSlimLtoObject(const KernelFile& file);

// The marker symbol itself, which is no data of the kernel.
bool isLtoMarker(const std::string& symbol);

// Sections these checks speak for, so that the others skip them.
bool isNeverRunSection(const FileSection& section);

// One warning for each such section, and one for a slim-LTO object.
void checkNeverRun(const KernelFile& file, kx_compiler::Diagnostics& diag);

// What kxc-pack says of a slim-LTO object, which it refuses.
std::string slimLtoAdvice();

}  // namespace kxc_tools

#endif
