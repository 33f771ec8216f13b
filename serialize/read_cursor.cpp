#include "read_cursor.h"

namespace kx_compiler {

// Each of these brings the stream to the cursor's position, lets the stream
// do the work, and reports where that left it. They take the stream, not
// the cursor, so that the cursor's own fields never leave the reader.

ReadCursor::Outcome ReadCursor::serializeOnStream(ReadStream& s, uint32_t at, void* p,
                                                  uint32_t size, bool isPointer) {
  s.position_ = at;
  const uint32_t moved = s.serialize(p, size, isPointer);
  return {moved, s.position_, s.failed_};
}

ReadCursor::Outcome ReadCursor::valuesOnStream(ReadStream& s, uint32_t at, void* first,
                                               uint32_t count) {
  s.position_ = at;
  const uint32_t moved = s.serializeValues(first, count, 8);
  return {moved, s.position_, s.failed_};
}

ReadCursor::Outcome ReadCursor::refuseOnStream(ReadStream& s, uint32_t recordAt, uint32_t size) {
  // The header was read; the payload stays unread.
  s.position_ = recordAt + kRecordHeaderSize;
  const uint32_t moved = s.refuseBlock(recordAt, size);
  return {moved, s.position_, s.failed_};
}

ReadCursor::Outcome ReadCursor::rejectCountOnStream(ReadStream& s, uint32_t at, uint64_t count,
                                                    uint64_t elementSize) {
  s.position_ = at;
  s.rejectCount(count, elementSize);
  return {0, s.position_, s.failed_};
}

}  // namespace kx_compiler
