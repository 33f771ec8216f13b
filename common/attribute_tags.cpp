/*
 * Classifies attribute tags and names them, for the library's walk and for the psABI reading of
 * the same bytes. Everything here is a stateless lookup in constant tables. The kernel tags are
 * checked in both classifications, so that each reads them as numbers.
 */
#include "attribute_tags.h"

#include "kx_compiler.h"

namespace kx_compiler {

const KernelTag kKernelTags[] = {
    {116, "kernel tag 116 (HAS_EDMA by presence)", KX_EXFB_HAS_EDMA},
    {117, "kernel tag 117 (HAS_HSE_SET_WAIT by presence)", KX_EXFB_HAS_HSE_SET_WAIT},
    {118, "kernel tag 118 (HAS_HSE_WAIT by presence)", KX_EXFB_HAS_HSE_WAIT},
    {119, "kernel tag 119 (HAS_HSE_WAKE by presence)", KX_EXFB_HAS_HSE_WAKE},
    {120, "kernel tag 120", 0},
    {kTagVersionCode, "kernel version code (tag 121)", 0},
    {kTagFlagsLow, "kernel exe-info flags, low word (tag 122)", 0},
    {kTagFlagsHigh, "kernel exe-info flags, high word (tag 123)", 0},
};

WalkKind walkKindOf(uint64_t tag) {
  for (uint64_t t : kWalkStringTags)
    if (tag == t) return WalkKind::kString;
  for (uint64_t t : kWalkStoredTags)
    if (tag == t) return WalkKind::kStored;
  return isKernelTag(tag) ? WalkKind::kStored : WalkKind::kSkipped;
}

bool psabiTakesString(uint64_t tag) { return tag % 2 == 1 && !isKernelTag(tag); }

const char* psabiTagName(uint64_t tag) {
  switch (tag) {
// Turns each entry of the header's list into one case that returns the name's spelling.
#define KXC_PSABI_TAG(number, name) \
  case number:                      \
    return #name;
    KXC_PSABI_TAGS(KXC_PSABI_TAG)
#undef KXC_PSABI_TAG
    default:
      return nullptr;
  }
}

std::string attributeTagName(uint64_t tag) {
  if (const char* name = psabiTagName(tag)) return name;
  // The tag's distance from 116 is its row, so the table must stay in tag order without gaps: 121
  // gives row 5, the version code.
  if (isKernelTag(tag)) return kKernelTags[tag - kFirstKernelTag].name;
  if (tag == kClosingTag) return "kxc-pack's closing item (tag 125)";
  return "tag " + std::to_string(tag);
}

}  // namespace kx_compiler
