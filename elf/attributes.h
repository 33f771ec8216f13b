// Reader of the RISC-V attribute section (".riscv.attributes").
#ifndef KXC_ELF_ATTRIBUTES_H
#define KXC_ELF_ATTRIBUTES_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "../records/diagnostics.h"
#include "kx_compiler.h"

namespace kx_compiler {

// Attribute tag -> its values in section order (never empty). Keys are only
// the tags 8, 9 and 116 to 123.
using AttributeMap = std::unordered_map<uint64_t, std::vector<uint64_t>>;

// The walk itself, over a section's bytes; parseELFAttributes fetches the
// section and calls it. Tools use it to see how the library reads bytes that
// they are about to write.
AttributeMap walkAttributeSection(const uint8_t* data, uint64_t size, Diagnostics* diag = nullptr);

}  // namespace kx_compiler

// Walks ".riscv.attributes" of an open image into a map; empty when the
// section is missing or empty. Never reads past the section; an item that the
// end cuts off is dropped and ends the walk. May throw std::bad_alloc. A sink
// hears of cut-off items and of tags that appear more than once.
kx_compiler::AttributeMap parseELFAttributes(QOVAELF* elf,
                                             kx_compiler::Diagnostics* diag = nullptr);

// Decodes the ULEB128 number at p; *n (if given) receives the bytes consumed.
// A number beyond 64 bits gives 0 (9 bytes consumed when bits 1-6 of the
// tenth byte are set, else 10). With a non-null end no byte at or after end
// is read: running into it gives 0, the bytes consumed, and a message through
// a non-null error.
uint64_t decodeULEB128(const uint8_t* p, unsigned* n, const uint8_t* end = nullptr,
                       const char** error = nullptr);

#endif
