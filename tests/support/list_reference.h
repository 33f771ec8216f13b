// A compile-out list read record by record, each record through
// ReadStream::serialize alone: the documented sequence with none of the
// list reader's short ways. Tests and the fuzzer hold the reader to it.
#ifndef KXC_TESTS_SUPPORT_LIST_REFERENCE_H
#define KXC_TESTS_SUPPORT_LIST_REFERENCE_H

#include <cstdint>
#include <string>

#include "kx_compiler.h"
#include "serialize/streams.h"

namespace kxc_test {

// Reads one list from s into *list as serializeCompileOutList does: the
// bytes moved, or 0 with the record emptied and every block released.
uint32_t readListRecordByRecord(kx_compiler::ReadStream& s, void* data, CompileOutList* list);

// Every field of a read list, codes and data pointers included, as text.
std::string describeList(const CompileOutList& list);

// Reads lists from bytes until a read moves nothing (at most `lists`), once
// with the library's reader and once record by record, each on its own
// stream with a sink: what each read left (its result, the stream's
// position and failure, the first error, the list), as text per side.
struct ReadComparison {
  std::string library;
  std::string reference;
};
ReadComparison compareListReads(const uint8_t* bytes, uint32_t size, int lists);

}  // namespace kxc_test

#endif
