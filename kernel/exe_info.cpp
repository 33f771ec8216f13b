// The exported exe-info queries. Each opens its own handle on the caller's
// image, reads the attribute map and releases the handle before working out
// the answer.
#include "exe_info.h"

#include <algorithm>
#include <iostream>
#include <new>

#include "../common/attribute_tags.h"
#include "../common/no_throw.h"
#include "../elf/elf_binding.h"

using kx_compiler::AttributeMap;
using kx_compiler::ExeInfoFlags;

// Three forms are tried in turn, and only the word form can leave the async-copy bit clear, which
// makes fillFromElf reserve 0 instead of 8.
ExeInfoFlags getKXExeInfo(const AttributeMap& attrs) {
  if (attrs.empty()) return kx_compiler::kAllExeInfoFlags;
  auto low = attrs.find(kx_compiler::kTagFlagsLow);
  auto high = attrs.find(kx_compiler::kTagFlagsHigh);
  // A tag can hold several values, so a bit set in one of them is enough.
  auto orOf = [](const std::vector<uint64_t>& values) {
    uint64_t word = 0;
    for (uint64_t v : values) word |= v;
    return word;
  };
  // One half alone is not used as a word and falls through to the presence form. Low values 1 and
  // 4 with a high value 2 give 0x200000005.
  if (low != attrs.end() && high != attrs.end())
    return orOf(low->second) | (orOf(high->second) << 32);
  ExeInfoFlags flags = KX_EXFB_HAS_ASYNC_COPY;
  // Only the presence of a tag counts here, so a stored value of 0 still sets its bit.
  for (const kx_compiler::KernelTag& t : kx_compiler::kKernelTags)
    if (t.presenceBit != 0 && attrs.count(t.tag)) flags |= t.presenceBit;
  return flags;
}

void foldAttributeValue(AttributeMap& summary, uint64_t tag, uint64_t value) {
  std::vector<uint64_t>& values = summary[tag];
  // The first value is kept even when it is 0, because getKXExeInfo tests for presence. Later
  // values of a tag that is neither a flag word nor the version code are dropped.
  if (values.empty())
    values.push_back(value);
  else if (tag == kx_compiler::kTagFlagsLow || tag == kx_compiler::kTagFlagsHigh)
    values[0] |= value;
  else if (tag == kx_compiler::kTagVersionCode)
    values[0] = std::min(values[0], value);
}

int32_t binaryVersionOf(const AttributeMap& attrs) {
  if (attrs.empty()) return 0;
  auto version = attrs.find(kx_compiler::kTagVersionCode);
  if (version == attrs.end()) return 1;
  // The list under the tag must not be empty, since the result is dereferenced. Values 0x2001000
  // and 0x2000000 together give version 1.
  uint64_t smallest = *std::min_element(version->second.begin(), version->second.end());
  switch (smallest) {
    case 0x2000000:
      return 1;
    case 0x2001000:
    case 0x2002000:
    case 0x2002010:
    case 0x2500000:
      return 2;
    default:
      // An unlisted code gives the same 0 as an empty map.
      return 0;
  }
}

namespace {

// The attribute map of the image, or false when it cannot be opened or the
// map cannot be built. The handle is released on every path.
bool readAttributes(const void* binary, uint32_t size, AttributeMap& map) {
  QOVAELF* elf = qovaELFLoad(binary, size);
  if (elf == nullptr) return false;
  bool ok = true;
  try {
    map = parseELFAttributes(elf);
  } catch (...) {
    ok = false;
  }
  // The map holds plain numbers, so it outlives the handle.
  qovaELFFree(elf);
  return ok;
}

}  // namespace

extern "C" uint64_t _kxGetExeInfo(const void* binary, uint32_t size) {
  return kx_compiler::noThrow(kx_compiler::kAllExeInfoFlags, [&] {
    AttributeMap map;
    if (!readAttributes(binary, size, map)) return kx_compiler::kAllExeInfoFlags;
    return getKXExeInfo(map);
  });
}

extern "C" int32_t _kxGetBinaryVersion(const void* binary, uint32_t size) {
  return kx_compiler::noThrow(int32_t{0}, [&] {
    AttributeMap map;
    if (!readAttributes(binary, size, map)) return int32_t{0};
    return binaryVersionOf(map);
  });
}

namespace kx_compiler {

const ExeFlagName kExeFlagNames[8] = {
    {"G", KX_EXFB_G},
    {"HAS_ASYNC_COPY", KX_EXFB_HAS_ASYNC_COPY},
    {"HAS_EDMA", KX_EXFB_HAS_EDMA},
    {"HAS_HSE_SET_WAIT", KX_EXFB_HAS_HSE_SET_WAIT},
    {"HAS_HSE_WAIT", KX_EXFB_HAS_HSE_WAIT},
    {"HAS_HSE_WAKE", KX_EXFB_HAS_HSE_WAKE},
    {"QOVA25", KX_EXFB_QOVA25},
    {"USE_OSG_BUFFER", KX_EXFB_USE_OSG_BUFFER},
};

}  // namespace kx_compiler

extern "C" void _kxPrintExeInfo(uint64_t flags) {
  std::ios_base::fmtflags saved = std::cout.flags();
  // The basefield mask clears the decimal flag as the hex one is set; with both set, numbers would
  // print in decimal.
  std::cout.setf(std::ios_base::hex, std::ios_base::basefield);
  try {  // a caller may have turned on stream exceptions; none may escape
    std::cout << "[K+X] kxExeInfoFlag is " << flags << '\n';
    // The known bits are the ten lowest, so a larger value has a higher bit set: 0x405 reports
    // 400.
    if (flags > kx_compiler::kKnownExeInfoFlags)
      std::cout << "[K+X] Found Unknown Exe Info: " << (flags & ~kx_compiler::kKnownExeInfoFlags)
                << '\n';
    for (const kx_compiler::ExeFlagName& f : kx_compiler::kExeFlagNames)
      if (flags & f.bit) std::cout << "[K+X] Found KX_EXFB_" << f.name << '\n';
  } catch (...) {
  }
  // Reached after an exception too, so the caller's number base is restored either way.
  std::cout.flags(saved);
}
