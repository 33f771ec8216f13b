// The ".riscv.attributes" that kxc-pack writes, read alike by psABI readers
// and by the library's walk (which takes every byte from the section's
// first one by its own item rules): one "riscv" vendor subsection with one
// file scope holding the compiler's attributes, each once, by tag with
// Tag_RISCV_arch last, then the kernel tags 122 and 123 (the exe-info word,
// low and high half) and 121 (the version code). The odd kernel tags' ULEB128
// numbers are padded to end in a zero byte, so a psABI reader reads a string
// that ends where the walk's number does. Where the walk would not stand at
// an item boundary before the kernel tags, closing items (tag 125 with an
// empty string, which psABI readers skip) come first. Other vendors'
// subsections are kept as they are, before the "riscv" one.
#ifndef KXC_TOOLS_PACK_ATTRIBUTES_H
#define KXC_TOOLS_PACK_ATTRIBUTES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/attribute_tags.h"

namespace kxc_tools {

struct KernelTags {
  std::optional<uint64_t> flags;        // tags 122 and 123
  std::optional<uint64_t> versionCode;  // tag 121
};

// The closing item's tag: odd, above 31 and outside the kernel tags.
using kx_compiler::kClosingTag;

// The new section from the existing one (null or empty when there is none),
// or nullopt with *error set: when the existing section does not follow the
// psABI format (its offset named), gives one attribute two values, or when a
// kernel tag's value cannot be written so that both readings agree.
std::optional<std::vector<uint8_t>> composeAttributeSection(const uint8_t* existing, size_t size,
                                                            const KernelTags& tags,
                                                            std::string* error);

// The ULEB128 of value, padded with one byte so that it ends in a zero byte;
// nullopt when that takes more than the 10 bytes the library decodes
// (values from 2^63 up).
std::optional<std::vector<uint8_t>> zeroEndedUleb(uint64_t value);

}  // namespace kxc_tools

#endif
