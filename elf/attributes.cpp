// The attribute walk: string items, stored items and skipped items, by the
// walk's own table of tag kinds.
#include "attributes.h"

#include <algorithm>

#include "../common/attribute_tags.h"
#include "../common/byte_cursor.h"
#include "../common/kernel_sections.h"
#include "elf_binding.h"

namespace {

std::string attributesContext() {
  return std::string("section ") + kx_compiler::kAttributesSection;
}

// what is "tag", "value" or "string". Its first letter decides whether the tag number is named,
// since a cut-off tag has none to name. at is where the item starts, not where the data ends.
void reportCut(kx_compiler::Diagnostics* diag, const char* what, uint64_t tag, uint64_t at) {
  kx_compiler::tell(diag, [&](kx_compiler::Diagnostics& d) {
    d.warning(attributesContext(),
              std::string("item cut off by the end of the section (its ") + what +
                  (what[0] == 't' ? "" : " of tag " + std::to_string(tag)) +
                  " runs past the last byte); the walk stops there",
              at);
  });
}

// A tag's count is the number of its stored values, so repeats of string items and skipped items
// go unreported.
void reportRepeats(kx_compiler::Diagnostics* diag, const kx_compiler::AttributeMap& map) {
  kx_compiler::tell(diag, [&](kx_compiler::Diagnostics& d) {
    std::vector<uint64_t> repeated;  // in tag order, whatever the map's order
    for (const auto& entry : map)
      if (entry.second.size() > 1) repeated.push_back(entry.first);
    std::sort(repeated.begin(), repeated.end());
    for (uint64_t tag : repeated)
      d.warning(attributesContext(), "tag " + std::to_string(tag) + " appears " +
                                         std::to_string(map.at(tag).size()) + " times");
  });
}

}  // namespace

kx_compiler::AttributeMap parseELFAttributes(QOVAELF* elf, kx_compiler::Diagnostics* diag) {
  QOVAELFSection section = qovaELFGetSection(elf, kx_compiler::kAttributesSection);
  return kx_compiler::walkAttributeSection(section.data, section.size, diag);
}

kx_compiler::AttributeMap kx_compiler::walkAttributeSection(const uint8_t* data, uint64_t size,
                                                            Diagnostics* diag) {
  AttributeMap map;
  // The lambda captures nothing, so it converts to the plain function pointer the sink needs; the
  // map travels through context.
  walkAttributeItems(
      data, size, diag,
      [](void* context, uint64_t tag, uint64_t value) {
        (*static_cast<AttributeMap*>(context))[tag].push_back(value);
      },
      &map);
  reportRepeats(diag, map);
  return map;
}

// Items carry no overall length, so even an unwanted payload must be read to find the next tag.
// The tag's kind tells what follows it: a string, a number to store, or a number and a string that
// are both skipped.
void kx_compiler::walkAttributeItems(const uint8_t* data, uint64_t size, Diagnostics* diag,
                                     StoredItemSink sink, void* context) {
  if (data == nullptr || size == 0) return;
  ByteCursor item(data, size);
  while (!item.atEnd()) {
    const uint64_t itemStart = item.offset();
    const uint64_t tag = item.uleb128();
    // Checked before tag is used, because a failed read yields no real tag to classify.
    if (item.failed()) {
      reportCut(diag, "tag", 0, itemStart);
      return;
    }
    const WalkKind kind = walkKindOf(tag);
    if (kind == WalkKind::kString) {
      item.cstring();
      if (item.failed()) {
        reportCut(diag, "string", tag, itemStart);
        return;
      }
      continue;
    }
    const uint64_t value = item.uleb128();
    if (item.failed()) {
      reportCut(diag, "value", tag, itemStart);
      return;
    }
    if (kind == WalkKind::kStored) {
      // An item reaches the sink only once its value is read whole: bytes 08 01 deliver tag 8 with
      // value 1. Items already delivered stay so when a later one is cut off.
      sink(context, tag, value);
    } else {
      // The number was consumed above; the string after it must go too, or its characters would be
      // read as tags.
      item.cstring();
      if (item.failed()) {
        reportCut(diag, "string", tag, itemStart);
        return;
      }
    }
  }
}
