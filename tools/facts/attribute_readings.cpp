/*
 * Reads the ".riscv.attributes" section of a kernel image in two ways and puts the results as
 * text. readAttributeSection finds the section's bytes through the listing, then hands the same
 * bytes to the psABI reader and to walkLibrarySummary, so that the two sets of kernel tags can be
 * compared. The describe functions turn those sets into the wording of messages.
 */
#include "facts/attribute_readings.h"

#include "common/attribute_tags.h"
#include "common/kernel_sections.h"
#include "kernel/exe_info.h"
#include "model/kernel_file.h"
#include "support/text_forms.h"

namespace kxc_tools {

void walkLibrarySummary(const uint8_t* data, uint64_t size, kx_compiler::AttributeMap& summary,
                        KernelTagValues& kernelTags) {
  struct Context {
    kx_compiler::AttributeMap& summary;
    KernelTagValues& kernelTags;
  } context{summary, kernelTags};
  // The callback is a lambda without captures, so both outputs reach it through the void pointer.
  kx_compiler::walkAttributeItems(
      data, size, nullptr,
      [](void* c, uint64_t tag, uint64_t value) {
        auto& ctx = *static_cast<Context*>(c);
        foldAttributeValue(ctx.summary, tag, value);
        if (isKernelTag(tag)) ctx.kernelTags[tag].add(value);
      },
      &context);
}

AttributeReadings readAttributeSection(const KernelFile* listing, const uint8_t* image,
                                       uint64_t size) {
  AttributeReadings r;
  const FileSection* s = listing ? listing->find(kx_compiler::kAttributesSection) : nullptr;
  // The size is compared with what is left after the offset, because adding offset and size could
  // wrap around. In an image of 100 bytes, a section of 8 at offset 96 is refused, since 8 > 4.
  if (s == nullptr || s->type == SHT_NOBITS || s->size == 0 || s->offset > size ||
      s->size > size - s->offset)
    return r;
  r.present = true;
  r.offset = s->offset;
  r.size = s->size;
  const uint8_t* bytes = image + s->offset;
  r.psabi = readRiscvAttributes(bytes, s->size);
  r.psabiKernelTags = r.psabi.kernelTags;
  walkLibrarySummary(bytes, s->size, r.library, r.libraryKernelTags);
  return r;
}

std::optional<std::string> archString(const AttributeReadings& r) {
  for (const RiscvAttribute& a : r.psabi.attributes)
    if (a.tag == kx_compiler::Tag_RISCV_arch && a.isString) return a.text;
  return std::nullopt;
}

std::string describeDisagreement(const AttributeReadings& r) {
  return "the library's walk reads the kernel tags as " + describeKernelTags(r.libraryKernelTags) +
         ", the psABI reading as " + describeKernelTags(r.psabiKernelTags) +
         "; the library's reading decides";
}

std::string describeKernelTags(const KernelTagValues& tags) {
  std::string text;
  constexpr size_t kShown = 8;
  for (const auto& [tag, values] : tags) {
    text += (text.empty() ? "" : "; ") + std::to_string(tag) + ":";
    for (size_t i = 0; i < values.first.size() && i < kShown; ++i)
      text += " " + hexText(values.first[i]);
    // The remainder comes from count, the full number, so ten values print as eight and "and 2
    // more".
    if (values.count > kShown) text += " and " + std::to_string(values.count - kShown) + " more";
  }
  return text.empty() ? "none" : text;
}

}  // namespace kxc_tools
