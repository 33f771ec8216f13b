// kxc-pack: makes a kernel that the library imports from a compiler's
// RISC-V ELF. See kPackUsage.
#include <iostream>

#include "pack.h"
#include "pack_options.h"
#include "tool_main.h"

int main(int argc, char** argv) {
  return runGuarded("kxc-pack", [&] {
    PackOptions options;
    std::string error;
    if (!parsePackOptions(argc, argv, options, &error)) return usageError("kxc-pack", error);
    if (options.help) {
      std::cout << kPackUsage;
      return 0;
    }
    return packKernel(options);
  });
}
