#include "quoted.h"

namespace kx_compiler {

namespace {

void appendEscaped(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '"':
      out += "\\\"";
      break;
    default:
      if (c >= 0x20 && c < 0x7F) {
        out += static_cast<char>(c);
      } else {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
  }
}

}  // namespace

std::string quoted(const void* bytes, size_t size, size_t limit) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string out = "\"";
  for (size_t i = 0; i < size && i < limit; ++i) appendEscaped(out, p[i]);
  out += size > limit ? "\"..." : "\"";
  return out;
}

std::string escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) appendEscaped(out, c);
  return out;
}

}  // namespace kx_compiler
