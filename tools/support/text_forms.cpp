/*
 * Formats numbers through snprintf or to_string; the longest hex form takes 19 bytes with its
 * terminator, so 24 are enough.
 */
#include "support/text_forms.h"

#include <cstdio>

namespace kxc_tools {

std::string hexText(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string hexWord(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string byteCount(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace kxc_tools
