// The ".riscv.attributes" that kxc-pack writes: the psABI attributes the
// compiler wrote, kept, and after them the kernel's own tags: the exe-info
// word as tags 122 (low half) and 123 (high half), and the version code as
// tag 121, each a ULEB128 number. The psABI subsection and sub-subsection
// lengths grow by what is added, and kernel tags already there are dropped.
#ifndef KXC_TOOLS_PACK_ATTRIBUTES_H
#define KXC_TOOLS_PACK_ATTRIBUTES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct KernelTags {
  std::optional<uint64_t> flags;        // tags 122 and 123
  std::optional<uint64_t> versionCode;  // tag 121
};

// The new section from the existing one (null or empty when there is none),
// or nullopt with *error set when the existing section does not follow the
// psABI format, or when the library's attribute walk would not read the
// kernel tags as written.
std::optional<std::vector<uint8_t>> composeAttributeSection(const uint8_t* existing, size_t size,
                                                            const KernelTags& tags,
                                                            std::string* error);

#endif
