// Kernel import with an optional diagnostics sink.
#ifndef KXC_KERNEL_KERNEL_IMPORT_H
#define KXC_KERNEL_KERNEL_IMPORT_H

#include <cstdint>

#include "../common/diagnostics.h"
#include "kx_compiler.h"

namespace kx_compiler {

// _kxCreateKernelWithBinary; with a sink, each refusal also records one
// error and the import records warnings about what it tolerated.
int32_t importKernel(const void* image, uint64_t size, LinkOut** out, Diagnostics* diag);

}  // namespace kx_compiler

#endif
