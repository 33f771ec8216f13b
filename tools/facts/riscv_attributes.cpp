/*
 * Walks the attribute section from the outside in: vendor subsections, their sub-subsections, then
 * single attributes. Each level gets a cursor that stops at its own end yet counts from the
 * section's first byte, so that a bad item cannot draw in its neighbour's bytes and messages give
 * section offsets. A length that does not fit ends the level it belongs to, and what was read
 * before it stays in the result. Problems collect in the one RiscvAttributeReading that is passed
 * down.
 */
#include "facts/riscv_attributes.h"

#include <string_view>

#include "common/attribute_tags.h"
#include "common/byte_cursor.h"
#include "common/diagnostics.h"
#include "elf/attributes.h"
#include "support/text_forms.h"

namespace kxc_tools {

namespace {

using kx_compiler::ByteCursor;

std::string at(uint64_t offset) { return "offset " + std::to_string(offset) + ": "; }

void addProblem(RiscvAttributeReading& r, const std::string& text) {
  if (r.problems.size() < kKeptProblems) r.problems.push_back(text);
  ++r.problemCount;
}

// For breaks of the format itself; addProblem alone serves where two readings merely differ. The
// first text is kept apart from the capped list, so it is there even when that list is already
// full.
void formatProblem(RiscvAttributeReading& r, const std::string& text) {
  addProblem(r, text);
  if (r.formatProblem.empty()) r.formatProblem = text;
}

// psABI readers take an odd tag's value for a string: where that string
// ends must be where the kernel tag's number ends, or the readings part.
// value holds the bytes from the number to the end of its sub-subsection.
void checkOddKernelTag(const RiscvAttribute& a, uint64_t valueOffset, ByteCursor value,
                       RiscvAttributeReading& r) {
  // An even tag takes a number for both kinds of reader, so only odd ones can part.
  if (a.tag % 2 == 0) return;
  const uint64_t numberEnd = a.offset + a.size;
  value.cstring();
  if (value.failed()) {
    addProblem(r, at(a.offset) + riscvAttributeName(a.tag) +
                      " holds a number that psABI readers take for a string running past "
                      "its subsection");
    return;
  }
  // value counts from its own start, hence the addition. Tag 117 at offset 20 with number 5 takes
  // two bytes, so numberEnd is 22; if the next bytes are 118 and 0, the string runs over them and
  // ends at 24, which is a problem. With number 0 the value byte is itself the terminator and both
  // end at 22.
  const uint64_t stringEnd = valueOffset + value.offset();
  if (stringEnd != numberEnd)
    addProblem(r, at(a.offset) + riscvAttributeName(a.tag) +
                      " holds a number that psABI readers take for a string ending at offset " +
                      std::to_string(stringEnd) + ", not " + std::to_string(numberEnd));
}

// Reads the attributes of one file-scope sub-subsection: c ends where it
// ends and counts offsets from the section's first byte.
void readAttributes(ByteCursor c, RiscvAttributeReading& r) {
  while (!c.atEnd()) {
    RiscvAttribute a;
    a.offset = c.offset();
    a.tag = c.uleb128();
    if (c.failed()) {
      formatProblem(r, at(a.offset) + "a tag runs past its subsection");
      return;
    }
    // Noted but not fatal: the value is still read below, so the walk keeps its place.
    if (a.tag < 32 && !isPsabiTag(a.tag))
      formatProblem(r, at(a.offset) + "tag " + std::to_string(a.tag) +
                           " is below 32 but no psABI attribute, which psABI readers cannot skip");
    a.isString = kx_compiler::psabiTakesString(a.tag);
    if (a.isString) {
      const std::string_view text = c.cstring();
      if (c.failed()) {
        formatProblem(r, at(a.offset) + "the string of " + riscvAttributeName(a.tag) +
                             " has no terminating zero byte");
        return;
      }
      a.text.assign(text.data(), text.size());
    } else {
      const uint64_t valueOffset = c.offset();
      a.number = c.uleb128();
      if (c.failed()) {
        formatProblem(r, at(a.offset) + "the value of " + riscvAttributeName(a.tag) +
                             " runs past its subsection");
        return;
      }
      // Set early because checkOddKernelTag derives the number's end from it.
      a.size = c.offset() - a.offset;
      if (isKernelTag(a.tag))
        checkOddKernelTag(a, valueOffset, c.slice(valueOffset, c.size() - valueOffset), r);
    }
    a.size = c.offset() - a.offset;
    if (isKernelTag(a.tag)) r.kernelTags[a.tag].add(a.number);
    if (r.attributes.size() < kKeptAttributes) r.attributes.push_back(std::move(a));
    ++r.attributeCount;
  }
}

// A cursor over [0, end) of the section, at offset from: sub-parts keep the
// section's offsets in what they say and cannot read past their own end.
ByteCursor part(const ByteCursor& section, uint64_t from, uint64_t end) {
  // The slice starts at 0 and not at from, which is what keeps the offsets: offset() and size()
  // both still count from the section's start.
  ByteCursor c = section.slice(0, end);
  c.seek(from);
  return c;
}

}  // namespace

RiscvAttributeReading readRiscvAttributes(const uint8_t* data, size_t size) {
  RiscvAttributeReading r;
  if (data == nullptr || size == 0) return r;
  ByteCursor section(data, size);
  if (section.u8() != 'A') {
    formatProblem(r, at(0) + "the format version is not 'A'");
    return r;
  }
  r.formatOk = true;
  while (!section.atEnd()) {
    const uint64_t pos = section.offset();
    const uint32_t length = section.u32();
    if (section.failed()) {
      formatProblem(r, at(pos) + "a subsection length runs past the section");
      return r;
    }
    // The length counts its own four bytes and at least the name's zero byte, hence 5. At pos 1 of
    // a 30-byte section, 29 is the longest that fits. Without a usable length the next subsection
    // cannot be found, so the reading ends here.
    if (length < 5 || length > size - pos) {
      formatProblem(
          r, at(pos) + "subsection length " + std::to_string(length) + " does not fit the section");
      return r;
    }
    const uint64_t subEnd = pos + length;
    ByteCursor sub = part(section, pos + 4, subEnd);
    const std::string_view vendorName = sub.cstring();
    if (sub.failed()) {
      formatProblem(r, at(pos + 4) + "the vendor name has no terminating zero byte");
      return r;
    }
    std::string vendor(vendorName);
    if (r.vendors.size() < kKeptVendors) r.vendors.push_back(vendor);
    ++r.vendorCount;
    if (vendor != "riscv") r.otherVendors.push_back({vendor, pos, length});
    // A break in this loop gives up this subsection only; the seek after it goes on to the next
    // vendor.
    while (vendor == "riscv" && !sub.atEnd()) {
      const uint64_t start = sub.offset();
      const uint64_t scope = sub.uleb128();
      const uint32_t scopeLength = sub.u32();
      if (sub.failed()) {
        formatProblem(r, at(start) + "a sub-subsection header runs past its subsection");
        break;
      }
      const uint64_t headerSize = sub.offset() - start;
      // scopeLength counts from the tag, header included: with a one-byte tag the header is 5
      // bytes, so 4 is refused. The lower bound also keeps the seek below from going backwards,
      // where a length of 0 would loop for ever.
      if (scopeLength < headerSize || scopeLength > subEnd - start) {
        formatProblem(r, at(start) + "sub-subsection length " + std::to_string(scopeLength) +
                             " does not fit its subsection");
        break;
      }
      if (scope == 1)
        readAttributes(part(section, sub.offset(), start + scopeLength), r);
      else
        formatProblem(r, at(start) + "a section- or symbol-scope sub-subsection (tag " +
                             std::to_string(scope) + ") is skipped");
      // readAttributes worked on a cursor of its own, so sub still stands just after the header.
      sub.seek(start + scopeLength);
    }
    section.seek(subEnd);
  }
  return r;
}

bool isPsabiTag(uint64_t tag) { return kx_compiler::psabiTagName(tag) != nullptr; }

std::string riscvAttributeName(uint64_t tag) { return kx_compiler::attributeTagName(tag); }

std::string describeRiscvAttribute(const RiscvAttribute& a) {
  std::string name = riscvAttributeName(a.tag);
  if (a.isString) return name + " " + kx_compiler::quoted(a.text.data(), a.text.size(), 80);
  if (isKernelTag(a.tag)) return name + " " + hexText(a.number);
  return name + " " + std::to_string(a.number);
}

}  // namespace kxc_tools
