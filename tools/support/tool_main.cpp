/*
 * Wraps a tool's body so that exceptions and failed output both end as a message and a nonzero
 * status.
 */
#include "support/tool_main.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>

namespace kxc_tools {

namespace {

// Whether everything written to standard output reached it.
bool standardOutputWritten() {
  // Cleared so that an error left by earlier work is not reported as the cause.
  errno = 0;
  std::cout.flush();
  const bool ok = static_cast<bool>(std::cout) && std::fflush(stdout) == 0 && !std::ferror(stdout);
  return ok;
}

}  // namespace

int runGuarded(const char* tool, const std::function<int()>& body) {
  // Stays 1 when body throws before giving a status.
  int status = 1;
  try {
    status = body();
  } catch (const std::bad_alloc&) {
    std::cerr << tool << ": out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << tool << ": " << e.what() << '\n';
  } catch (...) {
    std::cerr << tool << ": unexpected failure\n";
  }
  if (!standardOutputWritten()) {
    // Saved first, since writing to std::cerr may change errno.
    const int error = errno;
    std::cerr << tool << ": cannot write to standard output"
              << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << '\n';
    // A failure status from body is kept, so a usage error still returns 2.
    if (status == 0) status = 1;
  }
  return status;
}

int usageError(const char* tool, const std::string& message) {
  std::cerr << tool << ": " << message << "\nTry '" << tool << " --help'.\n";
  return 2;
}

}  // namespace kxc_tools
