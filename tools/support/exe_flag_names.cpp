#include "support/exe_flag_names.h"

#include "common/quoted.h"
#include "kernel/exe_info.h"

namespace kxc_tools {

using kx_compiler::ExeFlagName;
using kx_compiler::kExeFlagNames;

std::optional<uint64_t> parseHexWord(const std::string& text) {
  if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
    return std::nullopt;
  uint64_t value = 0;
  for (size_t i = 2; i < text.size(); ++i) {
    char c = text[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return value;
}

std::vector<std::string> exeFlagNames(uint64_t flags) {
  std::vector<std::string> names;
  for (const ExeFlagName& f : kExeFlagNames)
    if (flags & f.bit) names.push_back(std::string("KX_EXFB_") + f.name);
  return names;
}

std::optional<uint64_t> parseExeFlags(const std::string& text, std::string* error) {
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    auto value = parseHexWord(text);
    if (!value)
      *error = "\"" + kx_compiler::escaped(text) + "\" is not a hex word of at most 16 digits";
    return value;
  }
  uint64_t flags = 0;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string name = text.substr(start, comma == std::string::npos ? comma : comma - start);
    if (name.rfind("KX_EXFB_", 0) == 0) name.erase(0, 8);
    bool known = false;
    for (const ExeFlagName& f : kExeFlagNames) {
      if (name == f.name) {
        flags |= f.bit;
        known = true;
      }
    }
    if (!known) {
      std::string list;
      for (const ExeFlagName& f : kExeFlagNames)
        list += std::string(list.empty() ? "" : ", ") + f.name;
      *error = "unknown flag \"" + kx_compiler::escaped(name) + "\" (known: " + list +
               ", or a hex word 0x...)";
      return std::nullopt;
    }
    if (comma == std::string::npos) return flags;
    start = comma + 1;
  }
}

}  // namespace kxc_tools
