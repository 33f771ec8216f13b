// A read position over a ReadStream that the list's record sequence can keep
// in registers: the stream object is reached by the allocator's calls and
// so must be reloaded after each block, while a cursor that lives on the
// reader's stack is not. Records whose headers are exactly the expected ones
// and whose bytes are all there are taken here; every other record, and
// every failure, goes to the stream itself, brought up to date first, so
// that what is refused, where, and the message are the stream's own.
#ifndef KXC_SERIALIZE_READ_CURSOR_H
#define KXC_SERIALIZE_READ_CURSOR_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "streams.h"

namespace kx_compiler {

class ReadCursor {
 public:
  // Starts at the stream's position. A mapping stream has every record
  // read by the stream itself.
  explicit ReadCursor(ReadStream& stream)
      : stream_(stream),
        begin_(stream.buffer_),
        at_(stream.buffer_ + stream.position_),
        end_(stream.buffer_ + stream.bufferSize_),
        allocHook_(stream.allocHook_),
        copies_(!stream.mapping_),
        failed_(stream.failed_) {}
  ReadCursor(const ReadCursor&) = delete;
  ReadCursor& operator=(const ReadCursor&) = delete;
  // Leaves the stream at the cursor's position.
  ~ReadCursor() { stream_.position_ = position(); }

  bool hasFailed() const { return failed_; }

  // As ReadStream::serialize.
  uint32_t serialize(void* p, uint32_t size, bool isPointer);
  // The pointer record of an array of count 8-byte values at *p, then the
  // count value records that fill it, as serialize(p, count * 8, true) and
  // the stream's serializeValues(*p, count, 8) would (the second only when
  // the first leaves the stream working). When every header is exactly the
  // expected one, the block is filled from the value records alone: the
  // pointer record's payload, which they overwrite whole, is skipped (so
  // after a failure the block's bytes may differ). count * 8 must be below
  // 4 GiB.
  uint32_t serializeValueArray(void** p, uint32_t count);
  // The u32 count record before such an array, then the array, as
  // serialize(count, 4, false) and serializeValueArray(p, *count) would, in
  // one step when both records' headers are exactly the expected ones, the
  // count is not 0 and every code is there; otherwise 0, with the cursor and
  // both fields untouched.
  uint32_t readCountedValueArray(uint32_t* count, void** p);
  // As ReadStream::rejectCount.
  void rejectCount(uint64_t count, uint64_t elementSize);

 private:
  // What a call on the stream left: its position and whether it failed.
  struct Outcome {
    uint32_t moved;
    uint32_t position;
    bool failed;
  };
  static Outcome serializeOnStream(ReadStream& s, uint32_t at, void* p, uint32_t size,
                                   bool isPointer);
  static Outcome valuesOnStream(ReadStream& s, uint32_t at, void* first, uint32_t count);
  static Outcome refuseOnStream(ReadStream& s, uint32_t recordAt, uint32_t size);
  static Outcome rejectCountOnStream(ReadStream& s, uint32_t at, uint64_t count,
                                     uint64_t elementSize);

  uint32_t position() const { return static_cast<uint32_t>(at_ - begin_); }
  size_t left() const { return static_cast<size_t>(end_ - at_); }
  uint32_t take(const Outcome& o) {
    at_ = begin_ + o.position;
    failed_ = o.failed;
    return o.moved;
  }
  void* newBlock(uint32_t size) {
    return allocHook_ != nullptr ? allocHook_(size, 1) : std::calloc(size, 1);
  }
  // The array of serializeValueArray once its own record, at the cursor, is
  // known to be exactly the expected one and all its codes to be there.
  uint32_t fillValueArray(void** p, uint32_t count);

  ReadStream& stream_;
  const uint8_t* const begin_;
  const uint8_t* at_;
  const uint8_t* const end_;
  const ReadAllocFn allocHook_;
  const bool copies_;
  bool failed_;
};

KXC_STREAM_INLINE uint32_t ReadCursor::serialize(void* p, uint32_t size, bool isPointer) {
  if (copies_ && !failed_ && size != 0 && left() >= uint64_t{kRecordHeaderSize} + size &&
      opensRecord(at_, size, isPointer)) {
    const uint8_t* payload = at_ + kRecordHeaderSize;
    if (!isPointer) {
      std::memcpy(p, payload, size);
    } else {
      void* block = newBlock(size);
      *static_cast<void**>(p) = block;
      if (block == nullptr) return take(refuseOnStream(stream_, position(), size));
      std::memcpy(block, payload, size);
    }
    at_ = payload + size;
    return kRecordHeaderSize + size;
  }
  return take(serializeOnStream(stream_, position(), p, size, isPointer));
}

KXC_STREAM_INLINE uint32_t ReadCursor::fillValueArray(void** p, uint32_t count) {
  constexpr uint32_t kValueRecord = kRecordHeaderSize + 8;
  const uint32_t n = count * 8;
  void* block = newBlock(n);
  *p = block;
  if (block == nullptr) return take(refuseOnStream(stream_, position(), n));
  // The code headers are checked while the codes are copied, eight records
  // per test.
  const ValueRecordWord w = valueRecordWord();
  auto* field = static_cast<uint8_t*>(block);
  const uint8_t* const codes = at_ + kRecordHeaderSize + n;
  const uint8_t* record = codes;
  uint64_t differ = 0;
  auto copy = [&](const uint8_t* r, uint8_t* f) {
    differ |= load64(r) ^ w.header;
    std::memcpy(f, r + kRecordHeaderSize, 8);
  };
  uint32_t j = 0;
  for (; j + 8 <= count; j += 8, field += 64, record += 8 * kValueRecord) {
    copy(record, field);
    copy(record + kValueRecord, field + 8);
    copy(record + 2 * kValueRecord, field + 16);
    copy(record + 3 * kValueRecord, field + 24);
    copy(record + 4 * kValueRecord, field + 32);
    copy(record + 5 * kValueRecord, field + 40);
    copy(record + 6 * kValueRecord, field + 48);
    copy(record + 7 * kValueRecord, field + 56);
  }
  for (; j < count; ++j, field += 8, record += kValueRecord) copy(record, field);
  at_ = codes;
  // A code record that is not exactly as expected: the codes once more, one
  // by one from the first, so that the one at fault is refused as it would
  // be on its own (what the block holds then goes with the failed list).
  if ((differ & w.mask) != 0)
    return kRecordHeaderSize + n + take(valuesOnStream(stream_, position(), block, count));
  at_ = record;
  return kRecordHeaderSize + n + count * kValueRecord;
}

KXC_STREAM_INLINE uint32_t ReadCursor::serializeValueArray(void** p, uint32_t count) {
  const uint64_t need = kRecordHeaderSize + uint64_t{count} * (8 + kRecordHeaderSize + 8);
  if (copies_ && !failed_ && count != 0 && need <= left() && opensRecord(at_, count * 8, true))
    return fillValueArray(p, count);
  // Anything else: each record its own way, every check in order.
  const uint32_t total = serialize(p, count * 8, true);
  if (failed_) return total;
  return total + take(valuesOnStream(stream_, position(), *p, count));
}

KXC_STREAM_INLINE uint32_t ReadCursor::readCountedValueArray(uint32_t* count, void** p) {
  constexpr uint32_t kCountRecord = kRecordHeaderSize + 4;
  if (!copies_ || failed_ || left() < kCountRecord) return 0;
  uint32_t n;
  std::memcpy(&n, at_ + kRecordHeaderSize, 4);
  const uint64_t need =
      kCountRecord + kRecordHeaderSize + uint64_t{n} * (8 + kRecordHeaderSize + 8);
  if (n == 0 || need > left() || !opensRecord(at_, 4, false) ||
      !opensRecord(at_ + kCountRecord, n * 8, true))
    return 0;
  *count = n;
  at_ += kCountRecord;
  return kCountRecord + fillValueArray(p, n);
}

inline void ReadCursor::rejectCount(uint64_t count, uint64_t elementSize) {
  take(rejectCountOnStream(stream_, position(), count, elementSize));
}

}  // namespace kx_compiler

#endif
