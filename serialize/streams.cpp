/*
 * Does the work that the header's inline read and write paths hand off: wording a rejection,
 * giving a pointer record its block, and growing or copying out the written bytes. The read side
 * comes here once a check has failed, or when a pointer record needs mapping, an allocation hook
 * or the fully checked route. Its refusals end in fail(), and failed_ is tested before the sink is
 * told, so a sink hears of the first problem alone. On the write side reserve() calls grow() when
 * the capacity is too small.
 */
#include "streams.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace kx_compiler {

// ---- ReadStream ----------------------------------------------------------

namespace {

std::string u32(uint64_t v) { return std::to_string(v); }

}  // namespace

// recordStart is passed in because position_ may already have moved past the tag and size.
void ReadStream::reject(uint32_t recordStart, const Rejection& r) noexcept {
  if (!failed_) {
    tell(diag_, [&](Diagnostics& d) {
      const char* expected = r.isPointer ? "pointer" : "value";
      std::string why;
      switch (r.problem) {
        case Problem::kNoTag:
          why = std::string("truncated: the stream ends where a ") + expected + " record of " +
                u32(r.size) + " bytes begins";
          break;
        case Problem::kBadTag:
          // Tag 5 leaves 4 after the mask, an unknown bit; tag 1 leaves 0, so for a value record
          // the pointer bit is to blame.
          if ((r.tag & ~(kTagPointer | kTagEmpty)) != 0)
            why = "tag " + u32(r.tag) + " has bits other than the pointer and empty bits";
          else
            why = std::string("pointer bit ") + ((r.tag & kTagPointer) ? "set" : "clear") +
                  " where a " + expected + " record belongs";
          break;
        case Problem::kEmptyForBytes:
          why = "empty record where " + u32(r.size) + " bytes belong";
          break;
        case Problem::kNoSize:
          why = "truncated: the stream ends inside the record's size";
          break;
        case Problem::kBadSize:
          why = r.stored != r.size
                    ? "stored size " + u32(r.stored) + " disagrees with the " + u32(r.size) +
                          " bytes that the counts read so far give"
                    : "truncated: the record's " + u32(r.stored) + " bytes run past the end (" +
                          u32(remaining()) + " remain)";
          break;
        case Problem::kNoMemory:
          why = "out of memory for a " + u32(r.stored) + "-byte block";
          break;
      }
      d.error("list stream", std::move(why), recordStart);
    });
  }
  // Runs with or without a sink, and after the telling, which needs the old failed_.
  fail();
}

void ReadStream::rejectCount(uint64_t count, uint64_t elementSize) {
  if (!failed_) {
    tell(diag_, [&](Diagnostics& d) {
      d.error("list stream",
              "count " + u32(count) + " is too large for an array of " + u32(elementSize) +
                  "-byte elements",
              position_);
    });
  }
  fail();
}

uint32_t ReadStream::rejectRecord(uint32_t start, Problem problem, uint8_t tag, uint32_t stored,
                                  uint32_t size, bool isPointer, void* p) noexcept {
  // Matches how far position_ got: nothing, the tag alone, or tag and size.
  uint32_t moved = 1;
  if (problem == Problem::kNoTag) moved = 0;
  if (problem == Problem::kBadSize) moved = kRecordHeaderSize;
  reject(start, Rejection{problem, tag, stored, size, isPointer});
  if (isPointer) *static_cast<void**>(p) = nullptr;
  return moved;
}

uint32_t ReadStream::readBlock(void** pointer, uint32_t stored, uint32_t start) noexcept {
  // The block lies in the caller's buffer, so it lasts no longer than that buffer does.
  if (mapping_ && buffer_ != nullptr) {
    *pointer = const_cast<uint8_t*>(buffer_ + position_);
    position_ += stored;
    return kRecordHeaderSize;
  }
  // A zero-byte calloc may return null, which would pass for running out of memory.
  if (stored == 0) {
    *pointer = nullptr;
    return kRecordHeaderSize;
  }
  void* block = allocHook_ != nullptr ? allocHook_(stored, 1) : std::calloc(stored, 1);
  *pointer = block;
  if (block == nullptr) return refuseBlock(start, stored);
  return kRecordHeaderSize + read(stored, block);
}

uint32_t ReadStream::refuseBlock(uint32_t start, uint32_t stored) noexcept {
  // The payload stays unread; nothing after it can be trusted.
  reject(start, Rejection{Problem::kNoMemory, kTagPointer, stored, stored, true});
  return kRecordHeaderSize;
}

// ---- WriteStream ---------------------------------------------------------

WriteStream::~WriteStream() { std::free(bytes_); }

// A refusal leaves bytes, length and capacity as they were.
bool WriteStream::grow(uint64_t extra) {
  // Summed in 64 bits, so that a total past UINT32_MAX shows instead of wrapping in length_'s
  // type.
  uint64_t needed = uint64_t{length_} + extra;
  if (needed > UINT32_MAX) return false;
  if (needed <= capacity_) return true;
  // From capacity 100, a need of 150 gives 200 and a need of 300 gives 300.
  size_t capacity = capacity_ * 2 > needed ? capacity_ * 2 : static_cast<size_t>(needed);
  auto* grown = static_cast<uint8_t*>(std::malloc(capacity));
  if (grown == nullptr && capacity > needed) {  // doubling is too much; what is needed may fit
    capacity = static_cast<size_t>(needed);
    grown = static_cast<uint8_t*>(std::malloc(capacity));
  }
  if (grown == nullptr) return false;
  if (length_ != 0) std::memcpy(grown, bytes_, length_);
  // Freed only after the copy, so a failed malloc leaves the old bytes in use.
  std::free(bytes_);
  bytes_ = grown;
  capacity_ = capacity;
  return true;
}

void* WriteStream::flush(uint32_t* outSize) {
  if (length_ == 0) return nullptr;
  void* block = allocHook_ != nullptr ? allocHook_(length_) : std::malloc(length_);
  if (block == nullptr) return nullptr;
  std::memcpy(block, bytes_, length_);
  *outSize = length_;
  return block;
}

}  // namespace kx_compiler
