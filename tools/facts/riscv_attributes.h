// A bounded reader of ".riscv.attributes" as the RISC-V psABI lays it out:
// the format version 'A', then vendor subsections (u32 length, vendor name),
// each holding sub-subsections (tag, u32 length) of attributes. In the
// "riscv" vendor's attributes an even tag takes a ULEB128 number and an odd
// tag a string, except the kernel tags 116 to 123, which take a number here
// as in the library's own walk. Nothing is read past the section.
#ifndef KXC_TOOLS_RISCV_ATTRIBUTES_H
#define KXC_TOOLS_RISCV_ATTRIBUTES_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/attribute_tags.h"

namespace kxc_tools {

struct RiscvAttribute {
  uint64_t tag = 0;
  bool isString = false;
  uint64_t number = 0;
  std::string text;
  uint64_t offset = 0;  // of the tag, in the section
  uint64_t size = 0;    // bytes of tag and value
};

// A vendor subsection other than "riscv", kept as bytes.
struct VendorSubsection {
  std::string vendor;
  uint64_t offset = 0;  // of its u32 length
  uint64_t size = 0;    // its whole length
};

// What a reading keeps is bounded, whatever the section holds: a section of
// millions of tiny items costs no more than these, and the rest is counted.
inline constexpr size_t kKeptAttributes = 10000;
inline constexpr size_t kKeptProblems = 100;
inline constexpr size_t kKeptVendors = 100;
inline constexpr size_t kKeptTagValues = 1000;

// The values of one tag: the first kKeptTagValues in section order, and
// how many there are in all.
struct TagValues {
  std::vector<uint64_t> first;
  uint64_t count = 0;
  void add(uint64_t value) {
    if (first.size() < kKeptTagValues) first.push_back(value);
    ++count;
  }
  bool operator==(const TagValues& o) const { return count == o.count && first == o.first; }
};
using KernelTagValues = std::map<uint64_t, TagValues>;

struct RiscvAttributeReading {
  bool formatOk = false;                   // the section starts with 'A'
  std::vector<std::string> vendors;        // the first kKeptVendors vendor subsections, in order
  uint64_t vendorCount = 0;                // every vendor subsection
  std::vector<RiscvAttribute> attributes;  // the first kKeptAttributes of every "riscv" file scope
  uint64_t attributeCount = 0;             // every attribute read
  KernelTagValues kernelTags;              // the kernel tags' values, as this reading finds them
  std::vector<VendorSubsection> otherVendors;
  std::vector<std::string> problems;  // the first kKeptProblems that did not follow the format
  uint64_t problemCount = 0;          // every one
  // The first problem that breaks the psABI format itself; empty when the
  // only problems are odd kernel tags whose numbers a psABI reader would
  // take for strings ending elsewhere (kxc-pack replaces those).
  std::string formatProblem;
};

RiscvAttributeReading readRiscvAttributes(const uint8_t* data, size_t size);

// The attribute's psABI or kernel name ("Tag_RISCV_arch", "kernel exe-info
// flags, low word"), or "tag N" for a tag without one.
std::string riscvAttributeName(uint64_t tag);

// "NAME VALUE", the string quoted: Tag_RISCV_arch "rv32i2p0".
std::string describeRiscvAttribute(const RiscvAttribute& a);

using kx_compiler::isKernelTag;

// Whether a tag below 32 is one the psABI defines (4, 5, 6, 8, 10, 12, 14,
// 16). psABI readers cannot skip other tags below 32.
bool isPsabiTag(uint64_t tag);

}  // namespace kxc_tools

#endif
