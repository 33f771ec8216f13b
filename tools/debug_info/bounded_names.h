// Names from a file, cut to a cap: many DIEs may share one long string, so
// what the tools copy and print of each is bounded.
#ifndef KXC_TOOLS_DEBUG_INFO_BOUNDED_NAMES_H
#define KXC_TOOLS_DEBUG_INFO_BOUNDED_NAMES_H

#include <cstddef>
#include <string>
#include <vector>

namespace kxc_tools {

// A DWARF name (a parameter's, a function's, a type's) is kept to this
// many bytes.
inline constexpr size_t kMaxNameBytes = 256;
// A spelled C type is kept to this many bytes.
inline constexpr size_t kMaxCTypeBytes = 512;

// The first bytes of text, at most cap and not ending inside a UTF-8
// sequence; *omitted (when given) receives how many bytes were left out,
// which reads the whole string: give it only where that is bounded.
std::string boundedName(const char* text, size_t cap, size_t* omitted = nullptr);

// boundedName without the count, marked "..." where it was cut: for a name
// inside a message or a spelled type.
std::string shownName(const char* text, size_t cap);

// text cut to cap bytes at a UTF-8 boundary; returns the bytes cut.
size_t cutText(std::string& text, size_t cap);

// "a", "a and b", "a, b and c", with "and N more" for the omitted; each
// name escaped, for a message.
std::string joinedNames(const std::vector<std::string>& names, size_t omitted = 0);

}  // namespace kxc_tools

#endif
