// Runs a function with standard error going to a temporary file, so that a
// tool can put the library's own lines into its JSON report.
#ifndef KXC_TOOLS_STDERR_CAPTURE_H
#define KXC_TOOLS_STDERR_CAPTURE_H

#include <functional>
#include <string>

// What fn wrote to standard error; "" (and fn run as usual) when standard
// error cannot be redirected.
std::string capturingStderr(const std::function<void()>& fn);

#endif
