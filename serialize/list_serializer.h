// Moving compile-out lists through streams.
#ifndef KXC_SERIALIZE_LIST_SERIALIZER_H
#define KXC_SERIALIZE_LIST_SERIALIZER_H

#include <cstdint>

#include "kx_compiler.h"

namespace kx_compiler {

// Bytes that writing list takes, or 0 when it cannot be written (a null
// slot, or a null array with a non-zero count). The smallest list takes 10.
uint64_t serializedListSize(const CompileOutList& list);

}  // namespace kx_compiler

#endif
