// Exe-info flags and binary version of a kernel, from its attribute map.
#ifndef KXC_KERNEL_EXE_INFO_H
#define KXC_KERNEL_EXE_INFO_H

#include <cstdint>

#include "../elf/attributes.h"

namespace kx_compiler {
// Feature bits of a kernel (KX_EXFB_ constants).
using ExeInfoFlags = uint64_t;
inline constexpr ExeInfoFlags kAllExeInfoFlags = ~ExeInfoFlags{0};
// Bits 0 to 9 are known; a word above them has unknown bits.
inline constexpr ExeInfoFlags kKnownExeInfoFlags = 1023;

// The named bits, in bit order, by their names without the KX_EXFB_ prefix.
struct ExeFlagName {
  const char* name;
  ExeInfoFlags bit;
};
extern const ExeFlagName kExeFlagNames[8];
}  // namespace kx_compiler

// Flags from the map: all ones when empty; the word form (tags 122 low, 123
// high) when both are present; else the presence form built from tags
// 116-119 with the async-copy bit always set.
kx_compiler::ExeInfoFlags getKXExeInfo(const kx_compiler::AttributeMap& attrs);

// Adds one stored item to summary, a map that keeps only what the two
// functions here read of a tag (the OR of the flag words, the smallest
// version code, the first value of any other tag), so that they give of it
// what they give of the whole map, in memory bounded by the tags.
void foldAttributeValue(kx_compiler::AttributeMap& summary, uint64_t tag, uint64_t value);

// Binary version from the map: 0 when empty, 1 without tag 121, else by the
// smallest value of tag 121.
int32_t binaryVersionOf(const kx_compiler::AttributeMap& attrs);

#endif
