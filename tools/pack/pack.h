// kxc-pack's job: turn a compiler's RISC-V ELF into a kernel, check every
// value with the library's own code first, write the kernel with libelf,
// import it back and compare. What packs, imports.
#ifndef KXC_TOOLS_PACK_H
#define KXC_TOOLS_PACK_H

#include "pack/pack_options.h"

namespace kxc_tools {

// Packs as options say, printing errors and warnings to standard error and
// a summary to standard output. Returns the exit status: 0, or 1 when an
// input cannot be read, a value is refused, or the result does not import as
// asked (then no output file is left behind).
int packKernel(const PackOptions& options);

}  // namespace kxc_tools

#endif
