#include "streams.h"

#include <cstdlib>
#include <cstring>

namespace kx_compiler {

// ---- ReadStream ----------------------------------------------------------

void ReadStream::reject(uint32_t recordStart, const std::string& why) {
  if (diag_ != nullptr && !failed_) diag_->error("list stream", why, recordStart);
  fail();
}

namespace {

std::string u32(uint32_t v) { return std::to_string(v); }

}  // namespace

uint32_t ReadStream::rejectRecord(uint32_t start, Problem problem, uint8_t tag, uint32_t stored,
                                  uint32_t size, bool isPointer, void* p) {
  const char* expected = isPointer ? "pointer" : "value";
  uint32_t moved = 1;
  std::string why;
  switch (problem) {
    case Problem::kNoTag:
      why = std::string("truncated: the stream ends where a ") + expected + " record of " +
            u32(size) + " bytes begins";
      moved = 0;
      break;
    case Problem::kBadTag:
      if ((tag & ~(kTagPointer | kTagEmpty)) != 0)
        why = "tag " + u32(tag) + " has bits other than the pointer and empty bits";
      else
        why = std::string("pointer bit ") + ((tag & kTagPointer) ? "set" : "clear") + " where a " +
              expected + " record belongs";
      break;
    case Problem::kEmptyForBytes:
      why = "empty record where " + u32(size) + " bytes belong";
      break;
    case Problem::kNoSize:
      why = "truncated: the stream ends inside the record's size";
      break;
    case Problem::kBadSize:
      why = stored != size ? "stored size " + u32(stored) + " disagrees with the " + u32(size) +
                                 " bytes that the counts read so far give"
                           : "truncated: the record's " + u32(stored) +
                                 " bytes run past the end (" + u32(remaining()) + " remain)";
      moved = kRecordHeaderSize;
      break;
  }
  reject(start, why);
  if (isPointer) *static_cast<void**>(p) = nullptr;
  return moved;
}

uint32_t ReadStream::readBlock(void** pointer, uint32_t stored, uint32_t start) {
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

bool WriteStream::grow(uint64_t extra) {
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

void* WriteStream::flush(uint32_t* outSize) {
  if (failed_ || length_ == 0) return nullptr;
  void* block = allocHook_ != nullptr ? allocHook_(length_) : std::malloc(length_);
  if (block == nullptr) return nullptr;
  std::memcpy(block, bytes_, length_);
  *outSize = length_;
  return block;
}

}  // namespace kx_compiler
