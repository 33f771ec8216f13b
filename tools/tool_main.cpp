/*
 * Turns exceptions into one line on standard error and status 1; a normal return passes the body's
 * own status through unchanged.
 */
#include "tool_main.h"

#include <exception>
#include <iostream>

int runGuarded(const char* tool, const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    std::cerr << tool << ": " << e.what() << '\n';
  } catch (...) {
    std::cerr << tool << ": unexpected failure\n";
  }
  return 1;
}

int usageError(const char* tool, const std::string& message) {
  std::cerr << tool << ": " << message << "\nTry '" << tool << " --help'.\n";
  return 2;
}
