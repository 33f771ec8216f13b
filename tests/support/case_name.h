// Readable names for parameterized cases: the case's index, then a text
// that says what the case is, with every character outside [A-Za-z0-9]
// written as '_' (the only characters GoogleTest allows).
#ifndef KXC_TESTS_CASE_NAME_H
#define KXC_TESTS_CASE_NAME_H

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kxc_test {

inline std::string caseName(size_t index, const std::string& text) {
  std::string name = std::to_string(index);
  if (!text.empty()) name += '_';
  for (unsigned char c : text) name += std::isalnum(c) ? static_cast<char>(c) : '_';
  return name;
}

inline std::string hexName(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

inline std::string hexName(const std::vector<uint8_t>& bytes) {
  std::string text;
  char byte[4];
  for (uint8_t b : bytes) {
    std::snprintf(byte, sizeof byte, "%02x", b);
    text += byte;
  }
  return text;
}

}  // namespace kxc_test

#endif
