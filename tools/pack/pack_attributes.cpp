#include "pack/pack_attributes.h"

#include <map>
#include <utility>

#include "common/attribute_tags.h"
#include "common/byte_cursor.h"
#include "common/uleb128.h"
#include "elf/attributes.h"
#include "facts/riscv_attributes.h"
#include "support/text_forms.h"

namespace kxc_tools {

namespace {

using kx_compiler::appendULEB128;

void putLe32(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t bytes[4];
  kx_compiler::storeLittleEndian(bytes, 4, value);
  out.insert(out.end(), bytes, bytes + 4);
}

// The kernel tags asked, in the order they are written: 122, 123, 121.
std::vector<std::pair<uint64_t, uint64_t>> kernelTagValues(const KernelTags& tags) {
  std::vector<std::pair<uint64_t, uint64_t>> values;
  if (tags.flags) {
    values.emplace_back(kx_compiler::kTagFlagsLow, *tags.flags & 0xFFFFFFFF);
    values.emplace_back(kx_compiler::kTagFlagsHigh, *tags.flags >> 32);
  }
  if (tags.versionCode) values.emplace_back(kx_compiler::kTagVersionCode, *tags.versionCode);
  return values;
}

// Whether the library's walk of section gives exactly the kernel tags asked.
bool walkReadsTags(const std::vector<uint8_t>& section, const KernelTags& tags) {
  kx_compiler::AttributeMap map = kx_compiler::walkAttributeSection(section.data(), section.size());
  kx_compiler::AttributeMap expected;
  for (const auto& [tag, value] : kernelTagValues(tags)) expected[tag] = {value};
  for (uint64_t tag = kx_compiler::kFirstKernelTag; tag <= kx_compiler::kLastKernelTag; ++tag) {
    auto got = map.find(tag);
    auto want = expected.find(tag);
    if ((got == map.end()) != (want == expected.end())) return false;
    if (got != map.end() && got->second != want->second) return false;
  }
  return true;
}

void appendClosing(std::vector<uint8_t>& out) {
  out.push_back(static_cast<uint8_t>(kClosingTag));
  out.push_back(0);
}

bool sameValue(const RiscvAttribute& a, const RiscvAttribute& b) {
  return a.isString == b.isString && a.number == b.number && a.text == b.text;
}

// The compiler's attributes, each tag once, in the order they are written
// (by tag, Tag_RISCV_arch last: its string ends in a zero byte whatever
// state the walk is in, and the walk stands at an item boundary after it).
// Kernel tags and earlier closing items are left out: they are replaced.
bool compilerAttributes(const RiscvAttributeReading& reading, std::vector<RiscvAttribute>& kept,
                        std::string* error) {
  std::map<uint64_t, const RiscvAttribute*> byTag;
  for (const RiscvAttribute& a : reading.attributes) {
    if (isKernelTag(a.tag) || (a.tag == kClosingTag && a.text.empty())) continue;
    auto [it, added] = byTag.emplace(a.tag, &a);
    if (!added && !sameValue(*it->second, a)) {
      *error = "the existing .riscv.attributes gives " + riscvAttributeName(a.tag) +
               " two values (offset " + std::to_string(it->second->offset) + ": " +
               describeRiscvAttribute(*it->second) + "; offset " + std::to_string(a.offset) + ": " +
               describeRiscvAttribute(a) + ")";
      return false;
    }
  }
  for (const auto& [tag, a] : byTag)
    if (tag != 5) kept.push_back(*a);
  if (byTag.count(5) != 0) kept.push_back(*byTag[5]);
  return true;
}

void appendAttribute(std::vector<uint8_t>& out, const RiscvAttribute& a) {
  appendULEB128(out, a.tag);
  if (a.isString) {
    out.insert(out.end(), a.text.begin(), a.text.end());
    out.push_back(0);
  } else {
    appendULEB128(out, a.number);
  }
}

// The whole section: other vendors' subsections, then "riscv" with body.
std::vector<uint8_t> sectionOf(const uint8_t* existing, const RiscvAttributeReading& reading,
                               const std::vector<uint8_t>& body) {
  std::vector<uint8_t> s = {'A'};
  for (const VendorSubsection& v : reading.otherVendors)
    s.insert(s.end(), existing + v.offset, existing + v.offset + v.size);
  putLe32(s, static_cast<uint32_t>(4 + 6 + 1 + 4 + body.size()));
  for (char c : std::string("riscv")) s.push_back(static_cast<uint8_t>(c));
  s.push_back(0);
  s.push_back(1);  // file scope
  putLe32(s, static_cast<uint32_t>(1 + 4 + body.size()));
  s.insert(s.end(), body.begin(), body.end());
  return s;
}

}  // namespace

std::optional<std::vector<uint8_t>> zeroEndedUleb(uint64_t value) {
  std::vector<uint8_t> out;
  if (!kx_compiler::appendZeroEndedULEB128(out, value)) return std::nullopt;
  return out;
}

std::optional<std::vector<uint8_t>> composeAttributeSection(const uint8_t* existing, size_t size,
                                                            const KernelTags& tags,
                                                            std::string* error) {
  std::vector<uint8_t> items;
  for (const auto& [tag, value] : kernelTagValues(tags)) {
    appendULEB128(items, tag);
    if (tag % 2 == 0) {
      appendULEB128(items, value);
      continue;
    }
    std::optional<std::vector<uint8_t>> padded = zeroEndedUleb(value);
    if (!padded) {
      *error = riscvAttributeName(tag) + " " + hexText(value) +
               " cannot be written: an odd tag's number must end in a zero byte for psABI "
               "readers, and from 2^63 up that takes more than the 10 bytes the library decodes";
      return std::nullopt;
    }
    items.insert(items.end(), padded->begin(), padded->end());
  }

  RiscvAttributeReading reading;
  if (existing != nullptr && size != 0) {
    reading = readRiscvAttributes(existing, size);
    if (reading.attributeCount > reading.attributes.size()) {
      *error = "the existing .riscv.attributes holds " + std::to_string(reading.attributeCount) +
               " attributes, more than the " + std::to_string(kKeptAttributes) +
               " kxc-pack keeps (no compiler writes so many)";
      return std::nullopt;
    }
    if (!reading.formatProblem.empty()) {
      *error = "the existing .riscv.attributes does not follow the psABI format (" +
               reading.formatProblem + ")";
      return std::nullopt;
    }
  }
  std::vector<RiscvAttribute> kept;
  if (!compilerAttributes(reading, kept, error)) return std::nullopt;
  std::vector<uint8_t> attributes;
  for (const RiscvAttribute& a : kept) appendAttribute(attributes, a);

  // A closing item only before kernel tags: as the last item, an empty
  // string is one that binutils' readelf calls corrupt. Compilers' sections
  // need none: the zero byte of Tag_RISCV_arch ends the walk's open item.
  // Without it the walk stands inside a string, or before the value of a
  // skipped item, and one closing item ends that item.
  const int mostClosers = items.empty() ? 0 : 1;
  for (int closers = 0; closers <= mostClosers; ++closers) {
    std::vector<uint8_t> body = attributes;
    for (int i = 0; i < closers; ++i) appendClosing(body);
    body.insert(body.end(), items.begin(), items.end());
    std::vector<uint8_t> section = sectionOf(existing, reading, body);
    if (walkReadsTags(section, tags)) return section;
  }
  *error =
      "the library's attribute walk does not read the kernel tags after this compiler's "
      "attributes";
  return std::nullopt;
}

}  // namespace kxc_tools
