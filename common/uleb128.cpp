#include "uleb128.h"

uint64_t decodeULEB128(const uint8_t* p, unsigned* n, const uint8_t* end, const char** error) {
  uint64_t value = 0;
  unsigned count = 0;
  auto finish = [&](uint64_t result, unsigned consumed) {
    if (n != nullptr) *n = consumed;
    return result;
  };
  for (; count < 9; ++count) {
    if (end != nullptr && p + count >= end) {
      if (error != nullptr) *error = "ULEB128 number runs past the end of its data";
      return finish(0, count);
    }
    uint8_t byte = p[count];
    value |= static_cast<uint64_t>(byte & 0x7F) << (7 * count);
    if ((byte & 0x80) == 0) return finish(value, count + 1);
  }
  if (end != nullptr && p + 9 >= end) {
    if (error != nullptr) *error = "ULEB128 number runs past the end of its data";
    return finish(0, 9);
  }
  uint8_t last = p[9];
  if ((last & 0x7E) != 0) return finish(0, 9);  // too large: the tenth byte is not consumed
  if ((last & 0x80) != 0) return finish(0, 10);
  return finish(value | (static_cast<uint64_t>(last & 1) << 63), 10);
}

namespace kx_compiler {

void appendULEB128(std::vector<uint8_t>& out, uint64_t value) {
  do {
    uint8_t byte = value & 0x7F;
    value >>= 7;
    out.push_back(value != 0 ? byte | 0x80 : byte);
  } while (value != 0);
}

bool appendZeroEndedULEB128(std::vector<uint8_t>& out, uint64_t value) {
  // Every 7-bit group with its continuation bit, then a zero group: the
  // groups before it are never zero bytes because their top bit is set.
  if (value >> 63 != 0) return false;
  do {
    out.push_back(static_cast<uint8_t>((value & 0x7F) | 0x80));
    value >>= 7;
  } while (value != 0);
  out.push_back(0);
  return true;
}

}  // namespace kx_compiler
