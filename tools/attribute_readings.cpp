#include "attribute_readings.h"

#include "elf/attributes.h"
#include "elf_listing.h"
#include "exe_flag_names.h"

AttributeReadings readAttributeSection(const uint8_t* image, size_t size) {
  AttributeReadings r;
  std::optional<ElfListing> elf = listElfSections(image, size);
  const ElfSectionInfo* s = elf ? elf->find(".riscv.attributes") : nullptr;
  if (s == nullptr || s->type == kShtNobits || s->size == 0 || s->offset > size ||
      s->size > size - s->offset)
    return r;
  r.present = true;
  r.size = s->size;
  const uint8_t* bytes = image + s->offset;
  r.psabi = readRiscvAttributes(bytes, s->size);
  for (const RiscvAttribute& a : r.psabi.attributes)
    if (isKernelTag(a.tag)) r.psabiKernelTags[a.tag].push_back(a.number);
  for (const auto& [tag, values] : kx_compiler::walkAttributeSection(bytes, s->size))
    if (isKernelTag(tag)) r.libraryKernelTags[tag] = values;
  return r;
}

std::string describeKernelTags(const KernelTagValues& tags) {
  std::string text;
  for (const auto& [tag, values] : tags) {
    text += (text.empty() ? "" : "; ") + std::to_string(tag) + ":";
    for (uint64_t v : values) text += " " + hexText(v);
  }
  return text.empty() ? "none" : text;
}
