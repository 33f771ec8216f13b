// Moving compile-out lists through streams.
#ifndef KXC_SERIALIZE_LIST_SERIALIZER_H
#define KXC_SERIALIZE_LIST_SERIALIZER_H

#include <cstdint>

#include "../common/diagnostics.h"
#include "kx_compiler.h"

namespace kx_compiler {

// The most bytes a write stream holds.
constexpr uint64_t kListSizeLimit = UINT32_MAX;

// Bytes that writing list takes, or 0 when it cannot be written (a null
// slot, or a null array with a non-zero count). The smallest list takes 10.
// Above kListSizeLimit the result is only a lower bound: the sum stops
// there, so that no list's size can wrap.
uint64_t serializedListSize(const CompileOutList& list);

// kxSerializeCompileOutList; with a sink, a read that fails records where
// and why, and a list that cannot be written says what is missing.
uint32_t serializeCompileOutList(KXReadWriteStream* stream, void* data, CompileOutList* list,
                                 Diagnostics* diag);

}  // namespace kx_compiler

#endif
