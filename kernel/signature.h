// Parser of a kernel's argument signature (".qova.kernel.info"): a
// comma-separated list of type words such as f32p,u32,s16.
#ifndef KXC_KERNEL_SIGNATURE_H
#define KXC_KERNEL_SIGNATURE_H

#include <cstddef>
#include <cstdint>

#include "../common/diagnostics.h"
#include "kx_compiler.h"

namespace kx_compiler {

// The leftmost maximal run of the digits 1-9 in [text, text + size): its
// offset and length; length 0 when there is none.
struct DigitRun {
  size_t offset;
  size_t length;
};
DigitRun findWidthRun(const char* text, size_t size);

// The code the parser gives kTypeWords[index] (common/type_words.h), in its
// pointer form when pointer is true.
ArgTypeCode typeWordCode(size_t index, bool pointer);

}  // namespace kx_compiler

// A new KernelFuncList with one KernelFunc holding one code per piece, or
// null (null text with a non-zero size, a width run above 2147483647, or out
// of memory). The caller releases it with its CompileOut. A sink learns why
// it failed, and which pieces classify as unrecognised.
KernelFuncList* parseKernelSignature(const char* text, uint64_t size,
                                     kx_compiler::Diagnostics* diag = nullptr);

#endif
