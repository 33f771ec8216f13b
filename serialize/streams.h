// Byte streams of framed records: a tag byte (bit 0 pointer, bit 1 empty),
// then, unless empty, a u32 payload size and the payload, in host byte
// order. One routine written against ReadWriteStream writes a structure to a
// WriteStream and rebuilds it from a ReadStream.
#ifndef KXC_SERIALIZE_STREAMS_H
#define KXC_SERIALIZE_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../common/diagnostics.h"
#include "kx_compiler.h"

namespace kx_compiler {

// The per-record paths below stay inline in the list's fixed sequence, so
// that the constant sizes it passes fold into them.
#if defined(__GNUC__)
#define KXC_STREAM_INLINE inline __attribute__((always_inline))
#else
#define KXC_STREAM_INLINE inline
#endif

// Allocation function of a read stream, shaped like calloc.
using ReadAllocFn = void* (*)(size_t count, size_t size);

inline constexpr uint8_t kTagPointer = 1;
inline constexpr uint8_t kTagEmpty = 2;
inline constexpr uint32_t kRecordHeaderSize = 5;

class ReadWriteStream {
 public:
  virtual ~ReadWriteStream() = default;
  virtual bool isReadStream() const = 0;
  virtual bool isMapping() const = 0;
  // Start of the stream's bytes.
  virtual void* getPtr() const = 0;
  // Bytes the stream holds (read stream: its whole buffer).
  virtual uint32_t getSize() const = 0;
  // Moves n raw bytes at p, without framing.
  virtual uint32_t padding(void* p, uint32_t n) = 0;
  // Moves the field at p (a pointer field: the block it aims at) as one
  // record; returns the bytes moved.
  virtual uint32_t serialize(void* p, uint32_t size, bool isPointer) = 0;

  // A failed read stream moves nothing more: a record was rejected or memory
  // ran out. A write stream never fails: a write that it cannot take is
  // refused whole and leaves the stream as it was.
  bool hasFailed() const { return failed_; }
  // Makes the stream fail for good.
  void fail() { failed_ = true; }

 protected:
  ReadWriteStream() = default;
  bool failed_ = false;
};

// Reads records from a caller's buffer, never beyond its end. A record is
// rejected (and the stream fails) when it is cut off, has unknown tag bits,
// its pointer bit differs from isPointer, or its size differs from size.
class ReadStream final : public ReadWriteStream {
 public:
  // A null buffer holds no bytes, whatever size is given.
  ReadStream(const void* buffer, uint32_t bufferSize)
      : buffer_(static_cast<const uint8_t*>(buffer)),
        bufferSize_(buffer == nullptr ? 0 : bufferSize) {}
  ~ReadStream() override = default;
  bool isReadStream() const override { return true; }
  bool isMapping() const override { return mapping_; }
  void* getPtr() const override { return const_cast<uint8_t*>(buffer_); }
  uint32_t getSize() const override { return bufferSize_; }
  uint32_t padding(void* p, uint32_t n) override { return read(n, p); }
  uint32_t serialize(void* p, uint32_t size, bool isPointer) override;
  // count value records of size bytes each into consecutive fields from
  // first, as that many serialize calls would (stopping at the first that
  // fails); the run of well-formed records is read in one batch.
  uint32_t serializeValues(void* first, uint32_t count, uint32_t size);
  // Copies the next n bytes to dst; 0 (and the stream fails) when fewer
  // remain.
  virtual uint32_t read(uint32_t n, void* dst);

  // Mapped pointer records aim into the buffer instead of being copied.
  void setMapping(bool mapping) { mapping_ = mapping; }
  // Blocks for pointer records come from hook(size, 1); null means calloc.
  void setAllocHook(ReadAllocFn hook) { allocHook_ = hook; }
  uint32_t position() const { return position_; }
  // A sink hears of the first record that is rejected, and where it starts.
  void setDiagnostics(Diagnostics* diag) { diag_ = diag; }
  // Fails the stream because a count read at the position gives an array of
  // more than 4 GiB - 1 bytes.
  void rejectCount(uint64_t count, uint64_t elementSize);

 private:
  // The list reader's cursor takes plain records itself and hands the rest
  // back here.
  friend class ReadCursor;
  enum class Problem { kNoTag, kBadTag, kEmptyForBytes, kNoSize, kBadSize, kNoMemory };
  // What a rejected record was, for the sink's message.
  struct Rejection {
    Problem problem;
    uint8_t tag;
    uint32_t stored;
    uint32_t size;
    bool isPointer;
  };
  // Tells the sink (if any, and only of the first problem) and fails the
  // stream. The message is built only when a sink is attached, and a sink
  // that cannot take it loses it: rejecting never allocates or throws.
  void reject(uint32_t recordStart, const Rejection& why) noexcept;

  uint32_t remaining() const { return bufferSize_ - position_; }
  // serialize for any record: every check in order, and each rejection.
  uint32_t serializeChecked(void* p, uint32_t size, bool isPointer);
  // The rejection of a record (kept out of the fast path): fails the stream,
  // clears a pointer field, and returns the bytes the record took so far.
  uint32_t rejectRecord(uint32_t start, Problem problem, uint8_t tag, uint32_t stored,
                        uint32_t size, bool isPointer, void* p) noexcept;
  // The payload of a pointer record: mapped, null, or a new block.
  uint32_t readBlock(void** pointer, uint32_t stored, uint32_t start) noexcept;
  // Fails the stream for want of a block of stored bytes (the payload stays
  // unread); returns the bytes the record took so far.
  uint32_t refuseBlock(uint32_t start, uint32_t stored) noexcept;

  ReadAllocFn allocHook_ = nullptr;
  const uint8_t* buffer_;
  uint32_t bufferSize_;
  uint32_t position_ = 0;
  bool mapping_ = false;
  Diagnostics* diag_ = nullptr;
};

// Appends records to a byte array that it owns, growing it by doubling.
class WriteStream final : public ReadWriteStream {
 public:
  explicit WriteStream(StreamAllocFn allocHook) : allocHook_(allocHook) {}
  ~WriteStream() override;
  WriteStream(const WriteStream&) = delete;
  WriteStream& operator=(const WriteStream&) = delete;
  bool isReadStream() const override { return false; }
  bool isMapping() const override { return false; }
  void* getPtr() const override { return length_ == 0 ? nullptr : bytes_; }
  uint32_t getSize() const override { return length_; }
  uint32_t padding(void* p, uint32_t n) override { return write(n, p); }
  uint32_t serialize(void* p, uint32_t size, bool isPointer) override;
  // count value records of size bytes each from consecutive fields from
  // first, as that many serialize calls would, in one batch.
  uint32_t serializeValues(const void* first, uint32_t count, uint32_t size);
  // Appends n bytes from src; 0, writing nothing, past 4 GiB - 1 bytes or
  // when memory runs out.
  virtual uint32_t write(uint32_t n, const void* src);
  // A copy of every byte written, its length in *outSize; null (and
  // *outSize untouched) when empty or out of memory.
  virtual void* flush(uint32_t* outSize);

  // Makes room for extra more bytes at once, so that the writes that follow
  // cannot fail; false, with the stream unchanged, when that is impossible.
  bool reserve(uint64_t extra);

 private:
  bool grow(uint64_t extra);

  StreamAllocFn allocHook_;
  uint8_t* bytes_ = nullptr;
  uint32_t length_ = 0;
  size_t capacity_ = 0;
};

// ---- Fast paths, inline so that a caller's record costs no calls --------

inline uint32_t ReadStream::read(uint32_t n, void* dst) {
  if (failed_ || n > remaining()) {
    fail();
    return 0;
  }
  if (n != 0) std::memcpy(dst, buffer_ + position_, n);
  position_ += n;
  return n;
}

// The tag and size that open a record of size bytes (size above 0).
inline void recordHeader(uint8_t header[kRecordHeaderSize], uint32_t size, bool isPointer) {
  header[0] = isPointer ? kTagPointer : 0;
  std::memcpy(header + 1, &size, 4);
}

// Whether the five bytes at `at` open a record of size bytes (size above 0).
// The stream's bytes are compared as loaded: a header assembled in memory
// byte by byte and read back whole would stall the load on every record.
inline bool opensRecord(const uint8_t* at, uint32_t size, bool isPointer) {
  uint32_t stored;
  std::memcpy(&stored, at + 1, 4);
  return at[0] == (isPointer ? kTagPointer : 0) && stored == size;
}

// Eight bytes at p, as loaded.
inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// An 8-byte value record (an argument code) checked with one 8-byte load:
// its header is the load's low five bytes, so the record opens as expected
// when ((load ^ header) & mask) is 0.
struct ValueRecordWord {
  uint64_t header;
  uint64_t mask;
};
inline ValueRecordWord valueRecordWord() {
  uint8_t word[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  recordHeader(word, 8, false);
  const uint8_t low[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};
  ValueRecordWord w;
  std::memcpy(&w.header, word, 8);
  std::memcpy(&w.mask, low, 8);
  return w;
}

inline uint32_t ReadStream::serializeChecked(void* p, uint32_t size, bool isPointer) {
  if (failed_) return 0;
  const uint32_t start = position_;
  const uint8_t expected = isPointer ? kTagPointer : 0;
  uint8_t tag = 0;
  uint32_t stored = 0;
  if (remaining() < 1) return rejectRecord(start, Problem::kNoTag, 0, 0, size, isPointer, p);
  read(1, &tag);
  if (tag == (expected | kTagEmpty)) {
    if (size != 0) return rejectRecord(start, Problem::kEmptyForBytes, tag, 0, size, isPointer, p);
    if (isPointer) *static_cast<void**>(p) = nullptr;  // a value field stays as it is
    return 1;
  }
  if (tag != expected) return rejectRecord(start, Problem::kBadTag, tag, 0, size, isPointer, p);
  if (remaining() < 4) return rejectRecord(start, Problem::kNoSize, tag, 0, size, isPointer, p);
  read(4, &stored);
  if (stored != size || stored > remaining())
    return rejectRecord(start, Problem::kBadSize, tag, stored, size, isPointer, p);
  if (!isPointer) return kRecordHeaderSize + read(stored, p);
  return readBlock(static_cast<void**>(p), stored, start);
}

KXC_STREAM_INLINE uint32_t ReadStream::serialize(void* p, uint32_t size, bool isPointer) {
  // A record with bytes whose header is exactly the expected one and whose
  // payload is all there takes the short way; any other goes through every
  // check, which also tells why it is rejected.
  if (!failed_ && size != 0 && remaining() >= kRecordHeaderSize &&
      size <= remaining() - kRecordHeaderSize) {
    const uint8_t* at = buffer_ + position_;
    if (opensRecord(at, size, isPointer)) {
      const uint32_t start = position_;
      position_ += kRecordHeaderSize;
      if (!isPointer) {
        std::memcpy(p, at + kRecordHeaderSize, size);
      } else if (mapping_ || allocHook_ != nullptr) {
        return readBlock(static_cast<void**>(p), size, start);
      } else {
        void* block = std::calloc(size, 1);
        *static_cast<void**>(p) = block;
        if (block == nullptr) return refuseBlock(start, size);
        std::memcpy(block, at + kRecordHeaderSize, size);
      }
      position_ += size;
      return kRecordHeaderSize + size;
    }
  }
  return serializeChecked(p, size, isPointer);
}

inline uint32_t ReadStream::serializeValues(void* first, uint32_t count, uint32_t size) {
  auto* field = static_cast<uint8_t*>(first);
  uint32_t k = 0;
  if (!failed_ && size != 0 && size <= UINT32_MAX - kRecordHeaderSize) {
    const uint32_t recordSize = kRecordHeaderSize + size;
    const uint32_t whole = remaining() / recordSize;
    const uint32_t run = count < whole ? count : whole;  // records that fit for sure
    const uint8_t* at = buffer_ + position_;
    if (size == 8) {
      // Eight-byte values (argument codes): two records per test.
      const ValueRecordWord w = valueRecordWord();
      for (; k + 2 <= run; k += 2, at += 2 * recordSize) {
        if (((load64(at) ^ w.header) | (load64(at + recordSize) ^ w.header)) & w.mask) break;
        std::memcpy(field + uint64_t{k} * 8, at + kRecordHeaderSize, 8);
        std::memcpy(field + uint64_t{k} * 8 + 8, at + recordSize + kRecordHeaderSize, 8);
      }
    }
    for (; k < run && opensRecord(at, size, false); ++k) {
      std::memcpy(field + uint64_t{k} * size, at + kRecordHeaderSize, size);
      at += recordSize;
    }
    position_ += k * recordSize;
  }
  uint32_t total = k * (kRecordHeaderSize + size);
  // The rest, from the first record that is not plainly well formed.
  for (; k < count && !failed_; ++k) total += serialize(field + uint64_t{k} * size, size, false);
  return total;
}

inline bool WriteStream::reserve(uint64_t extra) {
  if (uint64_t{length_} + extra <= capacity_) return true;
  return grow(extra);
}

inline uint32_t WriteStream::write(uint32_t n, const void* src) {
  if (!reserve(n)) return 0;
  if (n != 0) std::memcpy(bytes_ + length_, src, n);
  length_ += n;
  return n;
}

inline uint32_t WriteStream::serializeValues(const void* first, uint32_t count, uint32_t size) {
  const auto* field = static_cast<const uint8_t*>(first);
  const bool batched = size != 0 && size <= UINT32_MAX - kRecordHeaderSize;
  const uint64_t bytes = batched ? uint64_t{count} * (kRecordHeaderSize + size) : 0;
  if (!batched || !reserve(bytes)) {  // record by record, each refused or not on its own
    uint32_t total = 0;
    for (uint32_t k = 0; k < count; ++k)
      total += serialize(const_cast<uint8_t*>(field + uint64_t{k} * size), size, false);
    return total;
  }
  uint8_t header[kRecordHeaderSize];
  recordHeader(header, size, false);
  uint8_t* out = bytes_ + length_;
  for (uint32_t k = 0; k < count; ++k) {
    std::memcpy(out, header, kRecordHeaderSize);
    std::memcpy(out + kRecordHeaderSize, field + uint64_t{k} * size, size);
    out += kRecordHeaderSize + size;
  }
  length_ += static_cast<uint32_t>(bytes);
  return static_cast<uint32_t>(bytes);
}

inline uint32_t WriteStream::serialize(void* p, uint32_t size, bool isPointer) {
  uint8_t tag = isPointer ? kTagPointer : 0;
  if (size == 0) {
    tag |= kTagEmpty;
    return write(1, &tag);
  }
  // Room for the whole record first, so that no partial record is written.
  if (!reserve(uint64_t{kRecordHeaderSize} + size)) return 0;
  const void* source = isPointer ? *static_cast<void* const*>(p) : p;
  // Tag and size go out as one 5-byte write; a small value field joins them.
  uint8_t record[kRecordHeaderSize + 8];
  record[0] = tag;
  std::memcpy(record + 1, &size, 4);
  if (!isPointer && size <= 8) {
    std::memcpy(record + kRecordHeaderSize, source, size);
    return write(kRecordHeaderSize + size, record);
  }
  return write(kRecordHeaderSize, record) + write(size, source);
}

}  // namespace kx_compiler

#endif
