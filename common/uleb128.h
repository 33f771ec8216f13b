// ULEB128, the unsigned LEB128 number encoding of DWARF and of the RISC-V
// attribute section: decoding and encoding side by side.
#ifndef KXC_COMMON_ULEB128_H
#define KXC_COMMON_ULEB128_H

#include <cstdint>
#include <vector>

// Decodes the ULEB128 number at p; *n (if given) receives the bytes consumed.
// A number beyond 64 bits gives 0 (9 bytes consumed when bits 1-6 of the
// tenth byte are set, else 10). With a non-null end no byte at or after end
// is read: running into it gives 0, the bytes consumed, and a message through
// a non-null error.
uint64_t decodeULEB128(const uint8_t* p, unsigned* n, const uint8_t* end = nullptr,
                       const char** error = nullptr);

namespace kx_compiler {

// The longest encoding decodeULEB128 reads.
inline constexpr unsigned kMaxULEB128Bytes = 10;

// Appends the shortest encoding of value.
void appendULEB128(std::vector<uint8_t>& out, uint64_t value);

// Appends an encoding of value whose last byte is zero and whose other bytes
// are not, so that a reader taking it for a NUL-terminated string stops
// exactly where decodeULEB128 does. False (nothing appended) when that takes
// more than kMaxULEB128Bytes, i.e. for values of 2^63 and above.
bool appendZeroEndedULEB128(std::vector<uint8_t>& out, uint64_t value);

}  // namespace kx_compiler

#endif
