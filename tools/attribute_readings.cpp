/*
 * Reads a kernel's .riscv.attributes section in two ways, by the psABI reading and by the
 * library's walk, and keeps the kernel tags of each side by side for comparison.
 * describeKernelTags puts either set into words, and describeDisagreement joins the two texts for
 * the case where they differ.
 */
#include "attribute_readings.h"

#include "elf_listing.h"
#include "text_forms.h"

AttributeReadings readAttributeSection(const ElfListing* listing, const uint8_t* image,
                                       uint64_t size) {
  AttributeReadings r;
  const ElfSectionInfo* s = listing ? listing->find(".riscv.attributes") : nullptr;
  // The offset is tested before the subtraction, which therefore cannot wrap. In an image of 100
  // bytes, a section at offset 90 may have 10 bytes but not 11. A section that fails returns r
  // before present is set.
  if (s == nullptr || s->type == kShtNobits || s->size == 0 || s->offset > size ||
      s->size > size - s->offset)
    return r;
  r.present = true;
  r.offset = s->offset;
  r.size = s->size;
  const uint8_t* bytes = image + s->offset;
  r.psabi = readRiscvAttributes(bytes, s->size);
  r.psabiKernelTags = r.psabi.kernelTags;
  r.library = kx_compiler::walkAttributeSection(bytes, s->size, nullptr,
                                                kx_compiler::OtherStoredValues::kFirstOnly);
  // The walk returns other tags as well; only kernel tags go into the set that is compared.
  for (const auto& [tag, values] : r.library)
    if (isKernelTag(tag))
      for (uint64_t v : values) r.libraryKernelTags[tag].add(v);
  return r;
}

std::string describeDisagreement(const AttributeReadings& r) {
  return "the library's walk reads the kernel tags as " + describeKernelTags(r.libraryKernelTags) +
         ", the psABI reading as " + describeKernelTags(r.psabiKernelTags) +
         "; the library's reading decides";
}

std::string describeKernelTags(const KernelTagValues& tags) {
  std::string text;
  // Limits the values shown for each tag. With a count of 12, eight are printed, followed by "and
  // 4 more".
  constexpr size_t kShown = 8;
  for (const auto& [tag, values] : tags) {
    text += (text.empty() ? "" : "; ") + std::to_string(tag) + ":";
    for (size_t i = 0; i < values.first.size() && i < kShown; ++i)
      text += " " + hexText(values.first[i]);
    if (values.count > kShown) text += " and " + std::to_string(values.count - kShown) + " more";
  }
  return text.empty() ? "none" : text;
}
