/*
 * Walks the nested, length-prefixed records of an attributes section and collects what it finds,
 * along with messages for what breaks the format. The outer loop steps through vendor subsections,
 * an inner loop through the sub-subsections of "riscv", and readAttributes decodes the tag and
 * value pairs of file scope. Each length is checked against the enclosing record before anything
 * inside is read, so the inner steps can rely on their end pointer. Recorded offsets count from
 * the start of the section.
 */
#include "riscv_attributes.h"

#include <cstring>

#include "common/attribute_tags.h"
#include "common/byte_cursor.h"
#include "common/diagnostics.h"
#include "elf/attributes.h"
#include "text_forms.h"

namespace {

// The caller must have checked that four bytes are left at p.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(kx_compiler::loadLittleEndian(p, 4));
}

std::string at(uint64_t offset) { return "offset " + std::to_string(offset) + ": "; }

// Reads the attributes in [p, end) of one file-scope sub-subsection.
void readAttributes(const uint8_t* base, const uint8_t* p, const uint8_t* end,
                    RiscvAttributeReading& r) {
  // A malformed entry ends the walk, since nothing then tells where the next one starts;
  // attributes read before it are kept.
  while (p < end) {
    RiscvAttribute a;
    a.offset = static_cast<uint64_t>(p - base);
    const char* cut = nullptr;
    unsigned n = 0;
    a.tag = decodeULEB128(p, &n, end, &cut);
    if (cut != nullptr) {
      r.problems.push_back(at(a.offset) + "a tag runs past its subsection");
      return;
    }
    p += n;
    a.isString = kx_compiler::psabiTakesString(a.tag);
    if (a.isString) {
      const void* nul = std::memchr(p, 0, static_cast<size_t>(end - p));
      if (nul == nullptr) {
        r.problems.push_back(at(a.offset) + "the string of " + riscvAttributeName(a.tag) +
                             " has no terminating zero byte");
        return;
      }
      a.text.assign(reinterpret_cast<const char*>(p), static_cast<const char*>(nul));
      p = static_cast<const uint8_t*>(nul) + 1;
    } else {
      a.number = decodeULEB128(p, &n, end, &cut);
      if (cut != nullptr) {
        r.problems.push_back(at(a.offset) + "the value of " + riscvAttributeName(a.tag) +
                             " runs past its subsection");
        return;
      }
      p += n;
    }
    // p is past the value by now: tag 5 with "rv32i2p0" takes 1 + 8 + 1 = 10 bytes.
    a.size = static_cast<uint64_t>(p - base) - a.offset;
    r.attributes.push_back(std::move(a));
  }
}

}  // namespace

RiscvAttributeReading readRiscvAttributes(const uint8_t* data, size_t size) {
  RiscvAttributeReading r;
  // Empty input leaves formatOk false but problems empty, unlike a wrong version byte.
  if (data == nullptr || size == 0) return r;
  if (data[0] != 'A') {
    r.problems.push_back(at(0) + "the format version is not 'A'");
    return r;
  }
  r.formatOk = true;
  size_t pos = 1;
  while (pos < size) {
    if (size - pos < 4) {
      r.problems.push_back(at(pos) + "a subsection length runs past the section");
      return r;
    }
    const uint32_t length = le32(data + pos);
    // The length counts its own four bytes, so 5 is the least that leaves room for the name's zero
    // byte. Comparing with size - pos avoids a sum that could overflow.
    if (length < 5 || length > size - pos) {
      r.problems.push_back(at(pos) + "subsection length " + std::to_string(length) +
                           " does not fit the section");
      return r;
    }
    const uint8_t* sub = data + pos;
    const uint8_t* subEnd = sub + length;
    const void* nul = std::memchr(sub + 4, 0, length - 4);
    if (nul == nullptr) {
      r.problems.push_back(at(pos + 4) + "the vendor name has no terminating zero byte");
      return r;
    }
    std::string vendor(reinterpret_cast<const char*>(sub + 4), static_cast<const char*>(nul));
    r.vendors.push_back(vendor);
    const uint8_t* p = static_cast<const uint8_t*>(nul) + 1;
    while (vendor == "riscv" && p < subEnd) {
      const uint64_t start = static_cast<uint64_t>(p - data);
      const char* cut = nullptr;
      unsigned n = 0;
      uint64_t scope = decodeULEB128(p, &n, subEnd, &cut);
      if (cut != nullptr || static_cast<size_t>(subEnd - p) < n + 4) {
        r.problems.push_back(at(start) + "a sub-subsection header runs past its subsection");
        break;
      }
      uint32_t scopeLength = le32(p + n);
      // This length counts the tag and itself too; the lower bound also keeps p moving forward.
      if (scopeLength < n + 4 || scopeLength > static_cast<size_t>(subEnd - p)) {
        r.problems.push_back(at(start) + "sub-subsection length " + std::to_string(scopeLength) +
                             " does not fit its subsection");
        break;
      }
      if (scope == 1) {
        readAttributes(data, p + n + 4, p + scopeLength, r);
        // With the subsection at 1 and a one-byte scope tag at 11, the length is at 12 and the
        // attributes start at 16. A later file-scope block replaces these offsets, while its
        // attributes join the same list.
        r.fileAttributesStart = start + n + 4;
        r.fileAttributesEnd = start + scopeLength;
        r.vendorLengthOffset = pos;
        r.fileLengthOffset = start + n;
      } else {
        r.problems.push_back(at(start) + "a section- or symbol-scope sub-subsection (tag " +
                             std::to_string(scope) + ") is skipped");
      }
      p += scopeLength;
    }
    // Reached after a bad sub-subsection too, so later vendors are still read.
    pos += length;
  }
  return r;
}

std::string riscvAttributeName(uint64_t tag) { return kx_compiler::attributeTagName(tag); }

std::string describeRiscvAttribute(const RiscvAttribute& a) {
  std::string name = riscvAttributeName(a.tag);
  if (a.isString) return name + " " + kx_compiler::quoted(a.text.data(), a.text.size(), 80);
  if (isKernelTag(a.tag)) return name + " " + hexText(a.number);
  return name + " " + std::to_string(a.number);
}
