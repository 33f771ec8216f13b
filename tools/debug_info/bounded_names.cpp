/*
 * Shortens names and longer text to a cap in bytes without splitting a UTF-8 sequence, and reports
 * what was left out. utf8Boundary chooses the cut for boundedName and cutText, shownName marks a
 * name cut by boundedName, and joinedNames makes a readable list of names.
 */
#include "bounded_names.h"

#include <cstring>

#include "common/quoted.h"

namespace kxc_tools {

namespace {

// Where to cut text (longer than cap) so that no UTF-8 sequence is split:
// before the sequence that byte cap continues.
size_t utf8Boundary(const char* text, size_t cap) {
  // Steps back three bytes at most, as a sequence has no more than three continuation bytes. For
  // "abc" followed by \xc3\xa9 and a cap of 4, byte 4 is a continuation, so the cut moves to 3.
  size_t end = cap;
  while (end > 0 && cap - end < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

}  // namespace

std::string boundedName(const char* text, size_t cap, size_t* omitted) {
  if (omitted) *omitted = 0;
  if (text == nullptr) return "";
  // Looking one byte past the cap is enough to see that text is too long; the full length is
  // measured only when omitted is wanted.
  const size_t length = strnlen(text, cap + 1);
  if (length <= cap) return std::string(text, length);
  const size_t kept = utf8Boundary(text, cap);
  if (omitted) *omitted = std::strlen(text) - kept;
  return std::string(text, kept);
}

std::string shownName(const char* text, size_t cap) {
  std::string name = boundedName(text, cap);
  // The name is a prefix of text, so the byte after it is the terminator unless something was cut.
  // The dots come on top of the cap.
  if (text != nullptr && text[name.size()] != '\0') name += "...";
  return name;
}

// Shortens text in place and returns the number of bytes removed, 0 if it already fits.
size_t cutText(std::string& text, size_t cap) {
  if (text.size() <= cap) return 0;
  const size_t kept = utf8Boundary(text.data(), cap);
  const size_t cut = text.size() - kept;
  text.resize(kept);
  return cut;
}

// Gives "a, b and c" when nothing was omitted. With 3 omitted, the last comma stays and the count
// takes the "and": "a, b, c and 3 more".
std::string joinedNames(const std::vector<std::string>& names, size_t omitted) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i)
    text += (i == 0                                  ? ""
             : i + 1 == names.size() && omitted == 0 ? " and "
                                                     : ", ") +
            kx_compiler::escaped(names[i]);
  if (omitted != 0) text += " and " + std::to_string(omitted) + " more";
  return text;
}

}  // namespace kxc_tools
