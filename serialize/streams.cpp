#include "streams.h"

#include <cstdlib>
#include <cstring>

namespace kx_compiler {

// ---- ReadStream ----------------------------------------------------------

uint32_t ReadStream::read(uint32_t n, void* dst) {
  if (failed_ || n > remaining()) {
    fail();
    return 0;
  }
  if (n != 0) std::memcpy(dst, buffer_ + position_, n);
  position_ += n;
  return n;
}

void ReadStream::reject(uint32_t recordStart, const std::string& why) {
  if (diag_ != nullptr && !failed_) diag_->error("list stream", why, recordStart);
  fail();
}

namespace {

std::string u32(uint32_t v) { return std::to_string(v); }

}  // namespace

uint32_t ReadStream::serialize(void* p, uint32_t size, bool isPointer) {
  if (failed_) return 0;
  const uint32_t start = position_;
  void** pointer = static_cast<void**>(p);
  const char* expected = isPointer ? "pointer" : "value";
  uint8_t tag = 0;
  if (remaining() < 1) {
    reject(start, std::string("truncated: the stream ends where a ") + expected + " record of " +
                      u32(size) + " bytes begins");
    return 0;
  }
  read(1, &tag);
  bool pointerRecord = (tag & kTagPointer) != 0;
  bool empty = (tag & kTagEmpty) != 0;
  std::string problem;
  if ((tag & ~(kTagPointer | kTagEmpty)) != 0)
    problem = "tag " + u32(tag) + " has bits other than the pointer and empty bits";
  else if (pointerRecord != isPointer)
    problem = std::string("pointer bit ") + (pointerRecord ? "set" : "clear") + " where a " +
              expected + " record belongs";
  else if (empty && size != 0)
    problem = "empty record where " + u32(size) + " bytes belong";
  if (!problem.empty()) {
    reject(start, problem);
    if (isPointer) *pointer = nullptr;
    return 1;
  }
  if (empty) {
    if (isPointer) *pointer = nullptr;
    return 1;
  }
  uint32_t stored = 0;
  if (remaining() < 4) {
    reject(start, "truncated: the stream ends inside the record's size");
    if (isPointer) *pointer = nullptr;
    return 1;
  }
  read(4, &stored);
  if (stored != size || stored > remaining()) {
    reject(start, stored != size ? "stored size " + u32(stored) + " disagrees with the " +
                                       u32(size) + " bytes that the counts read so far give"
                                 : "truncated: the record's " + u32(stored) +
                                       " bytes run past the end (" + u32(remaining()) + " remain)");
    if (isPointer) *pointer = nullptr;
    return kRecordHeaderSize;
  }
  if (!isPointer) return kRecordHeaderSize + read(stored, p);
  if (mapping_ && buffer_ != nullptr) {
    *pointer = const_cast<uint8_t*>(buffer_ + position_);
    position_ += stored;
    return kRecordHeaderSize;
  }
  if (stored == 0) {
    *pointer = nullptr;
    return kRecordHeaderSize;
  }
  void* block = allocHook_ != nullptr ? allocHook_(stored, 1) : std::calloc(stored, 1);
  *pointer = block;
  if (block == nullptr) {
    // The payload stays unread; nothing after it can be trusted.
    reject(start, "out of memory for a " + u32(stored) + "-byte block");
    return kRecordHeaderSize;
  }
  return kRecordHeaderSize + read(stored, block);
}

// ---- WriteStream ---------------------------------------------------------

WriteStream::~WriteStream() { std::free(bytes_); }

bool WriteStream::reserve(uint64_t extra) {
  if (failed_) return false;
  uint64_t needed = uint64_t{length_} + extra;
  if (needed > UINT32_MAX) {
    fail();
    return false;
  }
  if (needed <= capacity_) return true;
  size_t capacity = capacity_ * 2 > needed ? capacity_ * 2 : static_cast<size_t>(needed);
  auto* grown = static_cast<uint8_t*>(std::malloc(capacity));
  if (grown == nullptr) {
    fail();
    return false;
  }
  if (length_ != 0) std::memcpy(grown, bytes_, length_);
  std::free(bytes_);
  bytes_ = grown;
  capacity_ = capacity;
  return true;
}

uint32_t WriteStream::write(uint32_t n, const void* src) {
  if (!reserve(n)) return 0;
  if (n != 0) std::memcpy(bytes_ + length_, src, n);
  length_ += n;
  return n;
}

uint32_t WriteStream::serialize(void* p, uint32_t size, bool isPointer) {
  uint8_t tag = isPointer ? kTagPointer : 0;
  if (size == 0) {
    tag |= kTagEmpty;
    return write(1, &tag);
  }
  // Room for the whole record first, so that no partial record is written.
  if (!reserve(uint64_t{kRecordHeaderSize} + size)) return 0;
  const void* source = isPointer ? *static_cast<void* const*>(p) : p;
  return write(1, &tag) + write(4, &size) + write(size, source);
}

void* WriteStream::flush(uint32_t* outSize) {
  if (failed_ || length_ == 0) return nullptr;
  void* block = allocHook_ != nullptr ? allocHook_(length_) : std::malloc(length_);
  if (block == nullptr) return nullptr;
  std::memcpy(block, bytes_, length_);
  *outSize = length_;
  return block;
}

}  // namespace kx_compiler
