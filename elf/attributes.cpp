// The attribute walk: string items, stored items and skipped items, by the
// walk's own table of tag kinds.
#include "attributes.h"

#include <algorithm>
#include <cstring>

#include "../common/attribute_tags.h"
#include "elf_binding.h"

namespace {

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
  kx_compiler::tell(diag, [&](kx_compiler::Diagnostics& d) {
    std::vector<uint64_t> repeated;  // in tag order, whatever the map's order
    for (const auto& entry : map)
      if (entry.second.size() > 1) repeated.push_back(entry.first);
    std::sort(repeated.begin(), repeated.end());
    for (uint64_t tag : repeated)
      d.warning(kAttributesSection, "tag " + std::to_string(tag) + " appears " +
                                        std::to_string(map.at(tag).size()) + " times");
  });
}

}  // namespace

kx_compiler::AttributeMap parseELFAttributes(QOVAELF* elf, kx_compiler::Diagnostics* diag) {
  QOVAELFSection section = qovaELFGetSection(elf, ".riscv.attributes");
  return kx_compiler::walkAttributeSection(section.data, section.size, diag);
}

kx_compiler::AttributeMap kx_compiler::walkAttributeSection(const uint8_t* data, uint64_t size,
                                                            Diagnostics* diag) {
  AttributeMap map;
  walkAttributeItems(
      data, size, diag,
      [](void* context, uint64_t tag, uint64_t value) {
        (*static_cast<AttributeMap*>(context))[tag].push_back(value);
      },
      &map);
  reportRepeats(diag, map);
  return map;
}

void kx_compiler::walkAttributeItems(const uint8_t* data, uint64_t size, Diagnostics* diag,
                                     StoredItemSink sink, void* context) {
  if (data == nullptr || size == 0) return;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  while (p < end) {
    const uint64_t itemStart = static_cast<uint64_t>(p - data);
    const char* cut = nullptr;
    unsigned n = 0;
    uint64_t tag = decodeULEB128(p, &n, end, &cut);
    if (cut != nullptr) {
      reportCut(diag, "tag", 0, itemStart);
      return;
    }
    p += n;
    const kx_compiler::WalkKind kind = kx_compiler::walkKindOf(tag);
    if (kind == kx_compiler::WalkKind::kString) {
      p = skipString(p, end);
      if (p == nullptr) {
        reportCut(diag, "string", tag, itemStart);
        return;
      }
      continue;
    }
    uint64_t value = decodeULEB128(p, &n, end, &cut);
    if (cut != nullptr) {
      reportCut(diag, "value", tag, itemStart);
      return;
    }
    p += n;
    if (kind == kx_compiler::WalkKind::kStored) {
      sink(context, tag, value);
    } else {
      p = skipString(p, end);
      if (p == nullptr) {
        reportCut(diag, "string", tag, itemStart);
        return;
      }
    }
  }
}
