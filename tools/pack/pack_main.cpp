// kxc-pack: makes a kernel that the library imports from a compiler's
// RISC-V ELF. See kPackUsage. The guarded main says "out of memory" for an
// allocation that fails (whatever was under way, the output's temporary
// included, has been undone by then) and checks standard output last: a
// committed output stays, and the status says the summary was lost.
#include <iostream>

#include "pack/pack.h"
#include "pack/pack_options.h"
#include "support/tool_main.h"

using namespace kxc_tools;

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
