// Quoting of bytes that come from a file, for messages and terminal output:
// nothing a file holds can forge a line or reach the terminal as a control.
#ifndef KXC_COMMON_QUOTED_H
#define KXC_COMMON_QUOTED_H

#include <cstddef>
#include <string>

namespace kx_compiler {

// The text quoted for a message: printable ASCII as is, the rest escaped
// (\n, \r, \t, \\, \", \xHH), cut after limit bytes with "...".
std::string quoted(const void* bytes, size_t size, size_t limit = 48);

// The same escaping without the quotes and without a limit, for names that
// a report shows bare (section names, file names), except that well-formed
// UTF-8 of printable characters passes as it is (".données" stays so).
std::string escaped(const std::string& text);

// The length of the well-formed UTF-8 sequence of two to four bytes at p
// (no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
size_t utf8SequenceLength(const unsigned char* p, size_t left);

}  // namespace kx_compiler

#endif
