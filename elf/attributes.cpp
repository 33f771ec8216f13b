// The attribute walk: string items (tags 4 and 10), stored items (8, 9,
// 116-123) and skipped items (every other tag: a value and a string).
#include "attributes.h"

#include <cstring>

#include "elf_binding.h"

uint64_t decodeULEB128(const uint8_t* p, unsigned* n, const uint8_t* end, const char** error) {
  uint64_t value = 0;
  unsigned count = 0;
  auto finish = [&](uint64_t result, unsigned consumed) {
    if (n != nullptr) *n = consumed;
    return result;
  };
  for (; count < 9; ++count) {
    if (end != nullptr && p + count >= end) {
      if (error != nullptr) *error = "ULEB128 number runs past the end of its data";
      return finish(0, count);
    }
    uint8_t byte = p[count];
    value |= static_cast<uint64_t>(byte & 0x7F) << (7 * count);
    if ((byte & 0x80) == 0) return finish(value, count + 1);
  }
  if (end != nullptr && p + 9 >= end) {
    if (error != nullptr) *error = "ULEB128 number runs past the end of its data";
    return finish(0, 9);
  }
  uint8_t last = p[9];
  if ((last & 0x7E) != 0) return finish(0, 9);  // too large: the tenth byte is not consumed
  if ((last & 0x80) != 0) return finish(0, 10);
  return finish(value | (static_cast<uint64_t>(last & 1) << 63), 10);
}

namespace {

bool isStringTag(uint64_t tag) { return tag == 4 || tag == 10; }
bool isStoredTag(uint64_t tag) { return tag == 8 || tag == 9 || (tag >= 116 && tag <= 123); }

// Position just past the NUL that ends the string at p, or null when the
// section ends first.
const uint8_t* skipString(const uint8_t* p, const uint8_t* end) {
  const void* nul = std::memchr(p, 0, static_cast<size_t>(end - p));
  return nul == nullptr ? nullptr : static_cast<const uint8_t*>(nul) + 1;
}

}  // namespace

namespace {

constexpr const char* kAttributesSection = "section .riscv.attributes";

void reportCut(kx_compiler::Diagnostics* diag, const char* what, uint64_t tag, uint64_t at) {
  kx_compiler::tell(diag, [&](kx_compiler::Diagnostics& d) {
    d.warning(kAttributesSection,
              std::string("item cut off by the end of the section (its ") + what +
                  (what[0] == 't' ? "" : " of tag " + std::to_string(tag)) +
                  " runs past the last byte); the walk stops there",
              at);
  });
}

void reportRepeats(kx_compiler::Diagnostics* diag, const kx_compiler::AttributeMap& map) {
  if (diag == nullptr) return;
  for (uint64_t tag : {8, 9, 116, 117, 118, 119, 120, 121, 122, 123}) {
    auto it = map.find(tag);
    if (it != map.end() && it->second.size() > 1)
      kx_compiler::tell(diag, [&](kx_compiler::Diagnostics& d) {
        d.warning(kAttributesSection, "tag " + std::to_string(tag) + " appears " +
                                          std::to_string(it->second.size()) + " times");
      });
  }
}

}  // namespace

kx_compiler::AttributeMap parseELFAttributes(QOVAELF* elf, kx_compiler::Diagnostics* diag) {
  QOVAELFSection section = qovaELFGetSection(elf, ".riscv.attributes");
  return kx_compiler::walkAttributeSection(section.data, section.size, diag);
}

kx_compiler::AttributeMap kx_compiler::walkAttributeSection(const uint8_t* data, uint64_t size,
                                                           Diagnostics* diag) {
  kx_compiler::AttributeMap map;
  if (data == nullptr || size == 0) return map;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  while (p < end) {
    const uint64_t itemStart = static_cast<uint64_t>(p - data);
    const char* cut = nullptr;
    unsigned n = 0;
    uint64_t tag = decodeULEB128(p, &n, end, &cut);
    if (cut != nullptr) {
      reportCut(diag, "tag", 0, itemStart);
      break;
    }
    p += n;
    if (isStringTag(tag)) {
      p = skipString(p, end);
      if (p == nullptr) {
        reportCut(diag, "string", tag, itemStart);
        break;
      }
      continue;
    }
    uint64_t value = decodeULEB128(p, &n, end, &cut);
    if (cut != nullptr) {
      reportCut(diag, "value", tag, itemStart);
      break;
    }
    p += n;
    if (isStoredTag(tag)) {
      map[tag].push_back(value);
    } else {
      p = skipString(p, end);
      if (p == nullptr) {
        reportCut(diag, "string", tag, itemStart);
        break;
      }
    }
  }
  reportRepeats(diag, map);
  return map;
}
