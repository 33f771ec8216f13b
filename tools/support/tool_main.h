// What both tools' main functions share: no C++ exception reaches main's
// caller, and usage errors look alike.
#ifndef KXC_TOOLS_TOOL_MAIN_H
#define KXC_TOOLS_TOOL_MAIN_H

#include <functional>
#include <string>

namespace kxc_tools {

// body(), or 1 after one line "TOOL: WHAT" when it throws ("out of memory"
// for an allocation). Standard output is flushed and checked last: when
// what was written did not reach it, one line says so and a status of 0
// becomes 1.
int runGuarded(const char* tool, const std::function<int()>& body);

// Prints "TOOL: MESSAGE" and where help is; returns the usage status, 2.
int usageError(const char* tool, const std::string& message);

}  // namespace kxc_tools

#endif
