/*
 * Swaps file descriptor 2 for a temporary file while a function runs, then reads the file back; a
 * second function escapes such text for display.
 */
#include "support/stderr_capture.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "common/quoted.h"

namespace kxc_tools {

std::string capturingStderr(const std::function<void()>& fn) {
  // Text buffered earlier must go to the real standard error, not into the capture.
  std::cerr.flush();
  std::fflush(stderr);
  FILE* sink = std::tmpfile();
  int saved = sink ? dup(2) : -1;
  if (saved < 0 || dup2(fileno(sink), 2) < 0) {
    if (sink) std::fclose(sink);
    if (saved >= 0) close(saved);
    fn();
    return "";
  }
  struct Restore {  // standard error comes back even if fn throws
    int saved;
    ~Restore() {
      // Flushed before descriptor 2 is switched back, or buffered output of fn would miss the
      // file.
      std::cerr.flush();
      std::fflush(stderr);
      dup2(saved, 2);
      close(saved);
    }
  };
  {
    Restore restore{saved};
    fn();
  }
  std::string text;
  // The duplicated descriptor shares its file offset with sink, so reading must first return to
  // the start.
  std::rewind(sink);
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, sink)) > 0) text.append(buffer, n);
  std::fclose(sink);
  return text;
}

std::string escapedConsoleLines(const std::string& text) {
  std::string out;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    // In "[K+X a\nb\n" the first break is escaped with its line, the second kept.
    const bool ends = i + 1 == text.size() || text.compare(i + 1, 4, "[K+X") == 0;
    if (!ends) continue;
    out += kx_compiler::escaped(text.substr(start, i - start)) + '\n';
    start = i + 1;
  }
  if (start < text.size()) out += kx_compiler::escaped(text.substr(start));
  return out;
}

}  // namespace kxc_tools
