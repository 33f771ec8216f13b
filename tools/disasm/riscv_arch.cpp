#include "riscv_arch.h"

#include <cctype>
#include <set>

namespace {

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }

// Skips a version after an extension name: "2", "2p0".
size_t skipVersion(const std::string& s, size_t i) {
  while (i < s.size() && isDigit(s[i])) ++i;
  if (i + 1 < s.size() && s[i] == 'p' && isDigit(s[i + 1])) {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  return i;
}

// A multi-letter extension's name without its version ("zicsr2p0" gives
// "zicsr"; "zve32x1p0" gives "zve32x").
std::string withoutVersion(const std::string& token) {
  size_t end = token.size();
  size_t i = end;
  while (i > 0 && isDigit(token[i - 1])) --i;
  if (i < end && i > 1 && token[i - 1] == 'p' && isDigit(token[i - 2])) {
    size_t j = i - 1;
    while (j > 0 && isDigit(token[j - 1])) --j;
    if (j > 0 && !isDigit(token[j - 1])) return token.substr(0, j);
  }
  if (i < end && i > 0 && !isDigit(token[i - 1])) return token.substr(0, i);
  return token;
}

}  // namespace

std::optional<RiscvArch> parseRiscvArch(const std::string& text) {
  std::string s;
  for (char c : text) s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  RiscvArch arch;
  if (s.compare(0, 4, "rv32") == 0)
    arch.xlen = 32;
  else if (s.compare(0, 4, "rv64") == 0)
    arch.xlen = 64;
  else
    return std::nullopt;
  size_t i = 4;
  if (i == s.size()) return std::nullopt;
  const char base = s[i];
  if (base == 'g') {
    arch.extensions = {"m", "a", "f", "d"};
  } else if (base == 'e') {
    arch.extensions = {"e"};
  } else if (base != 'i') {
    return std::nullopt;
  }
  i = skipVersion(s, i + 1);
  while (i < s.size()) {
    if (s[i] == '_') {
      ++i;
      continue;
    }
    if (!isLower(s[i])) return std::nullopt;
    if (s[i] == 'z' || s[i] == 's' || s[i] == 'x') {
      size_t end = s.find('_', i);
      if (end == std::string::npos) end = s.size();
      const std::string name = withoutVersion(s.substr(i, end - i));
      if (name.size() < 2) return std::nullopt;
      arch.extensions.push_back(name);
      i = end;
    } else {
      arch.extensions.push_back(std::string(1, s[i]));
      i = skipVersion(s, i + 1);
    }
  }
  return arch;
}

std::string llvmFeatures(const RiscvArch& arch) {
  std::string features;
  std::set<std::string> seen;
  for (const std::string& e : arch.extensions) {
    if (!seen.insert(e).second) continue;
    if (!features.empty()) features += ',';
    features += '+' + e;
  }
  return features;
}

bool isFeatureList(const std::string& text) {
  if (text.empty()) return false;
  size_t i = 0;
  while (i <= text.size()) {
    size_t end = text.find(',', i);
    if (end == std::string::npos) end = text.size();
    if (end - i < 2 || (text[i] != '+' && text[i] != '-')) return false;
    for (size_t k = i + 1; k < end; ++k)
      if (!isLower(text[k]) && !isDigit(text[k]) && text[k] != '-' && text[k] != '.') return false;
    i = end + 1;
  }
  return true;
}
