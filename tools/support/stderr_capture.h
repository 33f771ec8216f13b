// Runs a function with standard error going to a temporary file, so that a
// tool can put the library's own lines into its JSON report.
#ifndef KXC_TOOLS_STDERR_CAPTURE_H
#define KXC_TOOLS_STDERR_CAPTURE_H

#include <functional>
#include <string>

namespace kxc_tools {

// What fn wrote to standard error; "" (and fn run as usual) when standard
// error cannot be redirected.
std::string capturingStderr(const std::function<void()>& fn);

// The library's console lines as a terminal may show them: every byte that
// is not printable escaped, a line break kept only where one of the
// library's own lines ends ("[K+X" begins the next, or the text ends), so
// that bytes from a file can neither forge a line nor reach the terminal as
// a control.
std::string escapedConsoleLines(const std::string& text);

}  // namespace kxc_tools

#endif
