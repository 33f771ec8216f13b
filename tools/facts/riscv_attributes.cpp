#include "facts/riscv_attributes.h"

#include <cstring>

#include "common/attribute_tags.h"
#include "common/byte_cursor.h"
#include "common/diagnostics.h"
#include "elf/attributes.h"
#include "support/text_forms.h"

namespace {

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(kx_compiler::loadLittleEndian(p, 4));
}

std::string at(uint64_t offset) { return "offset " + std::to_string(offset) + ": "; }

void addProblem(RiscvAttributeReading& r, const std::string& text) {
  if (r.problems.size() < kKeptProblems) r.problems.push_back(text);
  ++r.problemCount;
}

void formatProblem(RiscvAttributeReading& r, const std::string& text) {
  addProblem(r, text);
  if (r.formatProblem.empty()) r.formatProblem = text;
}

// psABI readers take an odd tag's value for a string: where that string
// ends must be where the kernel tag's number ends, or the readings part.
void checkOddKernelTag(const RiscvAttribute& a, const uint8_t* value, const uint8_t* end,
                       const uint8_t* base, RiscvAttributeReading& r) {
  if (a.tag % 2 == 0) return;
  const uint64_t numberEnd = a.offset + a.size;
  const void* nul = std::memchr(value, 0, static_cast<size_t>(end - value));
  if (nul == nullptr) {
    addProblem(r, at(a.offset) + riscvAttributeName(a.tag) +
                      " holds a number that psABI readers take for a string running past "
                      "its subsection");
    return;
  }
  const uint64_t stringEnd = static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - base) + 1;
  if (stringEnd != numberEnd)
    addProblem(r, at(a.offset) + riscvAttributeName(a.tag) +
                      " holds a number that psABI readers take for a string ending at offset " +
                      std::to_string(stringEnd) + ", not " + std::to_string(numberEnd));
}

// Reads the attributes in [p, end) of one file-scope sub-subsection.
void readAttributes(const uint8_t* base, const uint8_t* p, const uint8_t* end,
                    RiscvAttributeReading& r) {
  while (p < end) {
    RiscvAttribute a;
    a.offset = static_cast<uint64_t>(p - base);
    const char* cut = nullptr;
    unsigned n = 0;
    a.tag = decodeULEB128(p, &n, end, &cut);
    if (cut != nullptr) {
      formatProblem(r, at(a.offset) + "a tag runs past its subsection");
      return;
    }
    p += n;
    if (a.tag < 32 && !isPsabiTag(a.tag))
      formatProblem(r, at(a.offset) + "tag " + std::to_string(a.tag) +
                           " is below 32 but no psABI attribute, which psABI readers cannot skip");
    a.isString = kx_compiler::psabiTakesString(a.tag);
    if (a.isString) {
      const void* nul = std::memchr(p, 0, static_cast<size_t>(end - p));
      if (nul == nullptr) {
        formatProblem(r, at(a.offset) + "the string of " + riscvAttributeName(a.tag) +
                             " has no terminating zero byte");
        return;
      }
      a.text.assign(reinterpret_cast<const char*>(p), static_cast<const char*>(nul));
      p = static_cast<const uint8_t*>(nul) + 1;
    } else {
      const uint8_t* value = p;
      a.number = decodeULEB128(p, &n, end, &cut);
      if (cut != nullptr) {
        formatProblem(r, at(a.offset) + "the value of " + riscvAttributeName(a.tag) +
                             " runs past its subsection");
        return;
      }
      p += n;
      a.size = static_cast<uint64_t>(p - base) - a.offset;
      if (isKernelTag(a.tag)) checkOddKernelTag(a, value, end, base, r);
    }
    a.size = static_cast<uint64_t>(p - base) - a.offset;
    if (isKernelTag(a.tag)) r.kernelTags[a.tag].add(a.number);
    if (r.attributes.size() < kKeptAttributes) r.attributes.push_back(std::move(a));
    ++r.attributeCount;
  }
}

}  // namespace

RiscvAttributeReading readRiscvAttributes(const uint8_t* data, size_t size) {
  RiscvAttributeReading r;
  if (data == nullptr || size == 0) return r;
  if (data[0] != 'A') {
    formatProblem(r, at(0) + "the format version is not 'A'");
    return r;
  }
  r.formatOk = true;
  size_t pos = 1;
  while (pos < size) {
    if (size - pos < 4) {
      formatProblem(r, at(pos) + "a subsection length runs past the section");
      return r;
    }
    const uint32_t length = le32(data + pos);
    if (length < 5 || length > size - pos) {
      formatProblem(
          r, at(pos) + "subsection length " + std::to_string(length) + " does not fit the section");
      return r;
    }
    const uint8_t* sub = data + pos;
    const uint8_t* subEnd = sub + length;
    const void* nul = std::memchr(sub + 4, 0, length - 4);
    if (nul == nullptr) {
      formatProblem(r, at(pos + 4) + "the vendor name has no terminating zero byte");
      return r;
    }
    std::string vendor(reinterpret_cast<const char*>(sub + 4), static_cast<const char*>(nul));
    if (r.vendors.size() < kKeptVendors) r.vendors.push_back(vendor);
    ++r.vendorCount;
    if (vendor != "riscv") r.otherVendors.push_back({vendor, pos, length});
    const uint8_t* p = static_cast<const uint8_t*>(nul) + 1;
    while (vendor == "riscv" && p < subEnd) {
      const uint64_t start = static_cast<uint64_t>(p - data);
      const char* cut = nullptr;
      unsigned n = 0;
      uint64_t scope = decodeULEB128(p, &n, subEnd, &cut);
      if (cut != nullptr || static_cast<size_t>(subEnd - p) < n + 4) {
        formatProblem(r, at(start) + "a sub-subsection header runs past its subsection");
        break;
      }
      uint32_t scopeLength = le32(p + n);
      if (scopeLength < n + 4 || scopeLength > static_cast<size_t>(subEnd - p)) {
        formatProblem(r, at(start) + "sub-subsection length " + std::to_string(scopeLength) +
                             " does not fit its subsection");
        break;
      }
      if (scope == 1)
        readAttributes(data, p + n + 4, p + scopeLength, r);
      else
        formatProblem(r, at(start) + "a section- or symbol-scope sub-subsection (tag " +
                             std::to_string(scope) + ") is skipped");
      p += scopeLength;
    }
    pos += length;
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
