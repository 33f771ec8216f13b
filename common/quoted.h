// Quoting of bytes that come from a file, for messages and terminal output:
// nothing a file holds can forge a line or reach the terminal as a control.
#ifndef KXC_COMMON_QUOTED_H
#define KXC_COMMON_QUOTED_H

#include <cstddef>
#include <string>
#include <string_view>

namespace kx_compiler {

// The text quoted for a message: printable ASCII as is, the rest escaped
// (\n, \r, \t, \\, \", \xHH), cut after limit bytes with "...".
std::string quoted(const void* bytes, size_t size, size_t limit = 48);

// The same escaping without the quotes and without a limit, except that
// well-formed UTF-8 of printable characters passes as it is (".données"
// stays so): every C0 and C1 control, DEL and ill-formed byte is escaped.
// The one escaping of text output: every name, path or value from a file or
// the command line goes through it, once, on its way into a message.
std::string escaped(std::string_view text);
void appendEscaped(std::string& out, std::string_view text);

// escaped(text), cut after limit bytes with "...": for a value echoed in a
// message, which may be of any length.
std::string escapedCut(std::string_view text, size_t limit = 256);

// text as a JSON string, quotes included: controls, DEL and C1 controls as
// \u escapes, well-formed UTF-8 as it is, any other byte as U+FFFD, so that
// any bytes give a document that decodes as strict UTF-8.
void appendJsonString(std::string& out, std::string_view text);

// The length of the well-formed UTF-8 sequence of two to four bytes at p
// (no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
size_t utf8SequenceLength(const unsigned char* p, size_t left);

}  // namespace kx_compiler

#endif
