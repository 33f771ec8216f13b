// Reader of the RISC-V attribute section (".riscv.attributes").
#ifndef KXC_ELF_ATTRIBUTES_H
#define KXC_ELF_ATTRIBUTES_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "../common/diagnostics.h"
#include "../common/uleb128.h"
#include "kx_compiler.h"

namespace kx_compiler {

// Attribute tag -> its values in section order (never empty). Keys are only
// the tags 8, 9 and 116 to 123.
using AttributeMap = std::unordered_map<uint64_t, std::vector<uint64_t>>;

// The walk itself, over a section's bytes; parseELFAttributes fetches the
// section and calls it. Tools use it to see how the library reads bytes that
// they are about to write.
AttributeMap walkAttributeSection(const uint8_t* data, uint64_t size, Diagnostics* diag = nullptr);

// The walk with each stored item handed to sink(context, tag, value) in
// section order instead of kept in a map: what walkAttributeSection builds
// its map with, and what lets a reader keep less of a huge section. A sink
// hears of cut-off items (not of repeats, which need the whole map).
using StoredItemSink = void (*)(void* context, uint64_t tag, uint64_t value);
void walkAttributeItems(const uint8_t* data, uint64_t size, Diagnostics* diag, StoredItemSink sink,
                        void* context);

}  // namespace kx_compiler

// Walks ".riscv.attributes" of an open image into a map; empty when the
// section is missing or empty. Never reads past the section; an item that the
// end cuts off is dropped and ends the walk. May throw std::bad_alloc. A sink
// hears of cut-off items and of tags that appear more than once.
kx_compiler::AttributeMap parseELFAttributes(QOVAELF* elf,
                                             kx_compiler::Diagnostics* diag = nullptr);

#endif
