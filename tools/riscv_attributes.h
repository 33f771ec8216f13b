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
#include <string>
#include <vector>

#include "common/attribute_tags.h"

struct RiscvAttribute {
  uint64_t tag = 0;
  bool isString = false;
  uint64_t number = 0;
  std::string text;
  uint64_t offset = 0;  // of the tag, in the section
  uint64_t size = 0;    // bytes of tag and value
};

struct RiscvAttributeReading {
  bool formatOk = false;                   // the section starts with 'A'
  std::vector<std::string> vendors;        // every vendor subsection, in order
  std::vector<RiscvAttribute> attributes;  // of the "riscv" vendor's file scope
  std::vector<std::string> problems;       // what did not follow the format
  // Where the "riscv" vendor's file-scope attributes begin and end (a writer
  // appends at the end), and the offsets of that subsection's and
  // sub-subsection's u32 lengths; all 0 when there is none.
  uint64_t fileAttributesStart = 0;
  uint64_t fileAttributesEnd = 0;
  uint64_t vendorLengthOffset = 0;
  uint64_t fileLengthOffset = 0;
};

RiscvAttributeReading readRiscvAttributes(const uint8_t* data, size_t size);

// The attribute's psABI or kernel name ("Tag_RISCV_arch", "kernel exe-info
// flags, low word"), or "tag N" for a tag without one.
std::string riscvAttributeName(uint64_t tag);

// "NAME VALUE", the string quoted: Tag_RISCV_arch "rv32i2p0".
std::string describeRiscvAttribute(const RiscvAttribute& a);

using kx_compiler::isKernelTag;

#endif
