/*
 * Turns arbitrary bytes into text for messages and JSON. quoted() works byte by byte, so anything
 * outside ASCII becomes \xHH. appendEscaped() and appendJsonString() first ask
 * utf8SequenceLength() whether a whole sequence starts at the current byte, and copy it unchanged
 * unless it is a C1 control. Where none starts they consume one byte and try again at the next, so
 * a bad byte does not swallow valid text after it.
 */
#include "quoted.h"

namespace kx_compiler {

namespace {

void appendEscapedByte(std::string& out, unsigned char c) {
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
        // High digit first and always two digits: byte 0x1B becomes \x1b.
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
  }
}

}  // namespace

std::string quoted(const void* bytes, size_t size, size_t limit) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string out = "\"";
  for (size_t i = 0; i < size && i < limit; ++i) appendEscapedByte(out, p[i]);
  // limit counts input bytes, not escaped characters. The dots stand outside the closing quote, so
  // they cannot be taken for content.
  out += size > limit ? "\"..." : "\"";
  return out;
}

// Reads p[0] before looking at left, so the caller must have at least one byte.
size_t utf8SequenceLength(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    // The narrowed bounds refuse overlong forms (E0 80, F0 80), surrogates (ED A0) and values past
    // U+10FFFF (F4 90).
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length test must come first: it keeps p[1] and the loop below within the left bytes.
  if (left < length || p[1] < low || p[1] > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return length;
}

void appendEscaped(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const size_t length = p[i] >= 0x80 ? utf8SequenceLength(p + i, text.size() - i) : 0;
    // U+0080 to U+009F are controls too.
    if (length != 0 && !(p[i] == 0xC2 && p[i + 1] < 0xA0)) {
      out.append(text.data() + i, length);
      i += length;
    } else {
      appendEscapedByte(out, p[i++]);
    }
  }
}

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text);
  return out;
}

std::string escapedCut(std::string_view text, size_t limit) {
  if (text.size() <= limit) return escaped(text);
  // The cut may split a UTF-8 sequence; its remaining bytes are then ill-formed and come out as
  // \xHH.
  return escaped(text.substr(0, limit)) + "...";
}

void appendJsonString(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = p[i];
    if (c >= 0x80) {
      const size_t length = utf8SequenceLength(p + i, text.size() - i);
      if (length == 0) {
        out += "\\ufffd";  // not UTF-8: the replacement character
        ++i;
      } else if (c == 0xC2 && p[i + 1] < 0xA0) {
        out += "\\u00";  // a C1 control
        out += kHex[p[i + 1] >> 4];
        out += kHex[p[i + 1] & 15];
        i += 2;
      } else {
        out.append(text.data() + i, length);
        i += length;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace kx_compiler
