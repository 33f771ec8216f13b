// kxc-pack: makes a kernel that the library imports from a compiler's
// RISC-V ELF. See kPackUsage.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

#include "pack/pack.h"
#include "pack/pack_options.h"
#include "support/tool_main.h"

namespace {

// Flushes standard output; false (with a message) when a write failed.
bool flushStandardOutput() {
  std::cout.flush();
  errno = 0;
  const bool failed = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
  if (!failed) return true;
  const int e = errno;
  std::cerr << "kxc-pack: standard output: " << (e != 0 ? std::strerror(e) : "write failed")
            << '\n';
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = runGuarded("kxc-pack", [&] {
    try {
      PackOptions options;
      std::string error;
      if (!parsePackOptions(argc, argv, options, &error)) return usageError("kxc-pack", error);
      if (options.help) {
        std::cout << kPackUsage;
        return 0;
      }
      return packKernel(options);
    } catch (const std::bad_alloc&) {
      // Whatever was under way has been undone by then (the output's
      // temporary included).
      std::cerr << "kxc-pack: out of memory\n";
      return 1;
    }
  });
  // A committed output stays; the status says the summary was lost.
  if (!flushStandardOutput()) return status == 0 ? 1 : status;
  return status;
}
