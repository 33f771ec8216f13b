// What both tools' main functions share: no C++ exception reaches main's
// caller, and usage errors look alike.
#ifndef KXC_TOOLS_TOOL_MAIN_H
#define KXC_TOOLS_TOOL_MAIN_H

#include <functional>
#include <string>

// body(), or 1 after one line "TOOL: WHAT" when it throws.
int runGuarded(const char* tool, const std::function<int()>& body);

// Prints "TOOL: MESSAGE" and where help is; returns the usage status, 2.
int usageError(const char* tool, const std::string& message);

#endif
