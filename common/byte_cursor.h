// A bounded little-endian reader over bytes from a file. Every read checks
// the bytes left; the first read that does not fit fails the cursor, and
// from then on every read gives 0 (or an empty view), so a parser can read
// a whole header and check once.
#ifndef KXC_COMMON_BYTE_CURSOR_H
#define KXC_COMMON_BYTE_CURSOR_H

#include <cstdint>
#include <cstring>
#include <string_view>

#include "uleb128.h"

namespace kx_compiler {

// The little-endian number of width bytes (1 to 8) at p. The widths of
// ELF fields (2, 4, 8) are single loads on a little-endian host.
inline uint64_t loadLittleEndian(const uint8_t* p, unsigned width) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint16_t v16;
  uint32_t v32;
  uint64_t v64;
  switch (width) {
    case 2:
      std::memcpy(&v16, p, 2);
      return v16;
    case 4:
      std::memcpy(&v32, p, 4);
      return v32;
    case 8:
      std::memcpy(&v64, p, 8);
      return v64;
    default:
      break;
  }
#endif
  uint64_t v = 0;
  for (unsigned i = width; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// Stores the low width bytes (1 to 8) of value at p, little-endian.
inline void storeLittleEndian(uint8_t* p, unsigned width, uint64_t value) {
  for (unsigned i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

class ByteCursor {
 public:
  ByteCursor(const uint8_t* data, uint64_t size) : data_(data), size_(data ? size : 0) {}

  bool failed() const { return failed_; }
  uint64_t offset() const { return offset_; }
  uint64_t size() const { return size_; }
  uint64_t remaining() const { return failed_ ? 0 : size_ - offset_; }
  bool atEnd() const { return remaining() == 0; }

  // Moves to an absolute offset; one past the last byte is allowed.
  ByteCursor& seek(uint64_t offset) {
    if (offset > size_) return fail();
    if (!failed_) offset_ = offset;
    return *this;
  }
  ByteCursor& skip(uint64_t n) { return n > remaining() ? fail() : seek(offset_ + n); }

  uint8_t u8() { return static_cast<uint8_t>(number(1)); }
  uint16_t u16() { return static_cast<uint16_t>(number(2)); }
  uint32_t u32() { return static_cast<uint32_t>(number(4)); }
  uint64_t u64() { return number(8); }
  // An ELF word: 8 bytes in ELF64, 4 in ELF32.
  uint64_t word(bool elf64) { return number(elf64 ? 8 : 4); }

  // The little-endian number of width bytes; 0 and failed when they do not fit.
  uint64_t number(unsigned width) {
    if (width > remaining()) {
      fail();
      return 0;
    }
    uint64_t v = loadLittleEndian(data_ + offset_, width);
    offset_ += width;
    return v;
  }

  // The little-endian number of width bytes at an absolute offset, the
  // position left where it is; 0 and failed when they do not fit.
  uint64_t numberAt(uint64_t offset, unsigned width) {
    if (failed_ || offset > size_ || width > size_ - offset) {
      fail();
      return 0;
    }
    return loadLittleEndian(data_ + offset, width);
  }

  // A cursor over the n bytes from an absolute offset; a failed, empty one
  // when they do not fit (this cursor is left as it is).
  ByteCursor slice(uint64_t offset, uint64_t n) const {
    if (failed_ || offset > size_ || n > size_ - offset) {
      ByteCursor cut(nullptr, 0);
      cut.failed_ = true;
      return cut;
    }
    return ByteCursor(data_ + offset, n);
  }

  // A ULEB128 number; 0 and failed when it runs past the end.
  uint64_t uleb128() {
    if (failed_) return 0;
    const char* cut = nullptr;
    unsigned n = 0;
    uint64_t v = decodeULEB128(data_ + offset_, &n, data_ + size_, &cut);
    if (cut != nullptr) {
      fail();
      return 0;
    }
    offset_ += n;
    return v;
  }

  // The bytes up to the next NUL, which is consumed; failed without one.
  std::string_view cstring() {
    if (failed_) return {};
    const void* nul = std::memchr(data_ + offset_, 0, static_cast<size_t>(size_ - offset_));
    if (nul == nullptr) {
      fail();
      return {};
    }
    const auto* start = reinterpret_cast<const char*>(data_ + offset_);
    const auto length = static_cast<size_t>(static_cast<const char*>(nul) - start);
    offset_ += length + 1;
    return {start, length};
  }

  // n bytes from here, or null and failed when fewer remain.
  const uint8_t* bytes(uint64_t n) {
    if (n > remaining()) {
      fail();
      return nullptr;
    }
    const uint8_t* p = data_ + offset_;
    offset_ += n;
    return p;
  }

 private:
  ByteCursor& fail() {
    failed_ = true;
    return *this;
  }

  const uint8_t* data_;
  uint64_t size_;
  uint64_t offset_ = 0;
  bool failed_ = false;
};

}  // namespace kx_compiler

#endif
