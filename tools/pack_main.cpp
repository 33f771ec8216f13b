// kxc-pack: makes a kernel that the library imports from a compiler's
// RISC-V ELF. See kPackUsage.
#include <exception>
#include <iostream>

#include "pack.h"
#include "pack_options.h"

int main(int argc, char** argv) {
  try {
    PackOptions options;
    std::string error;
    if (!parsePackOptions(argc, argv, options, &error)) {
      std::cerr << "kxc-pack: " << error << "\nTry 'kxc-pack --help'.\n";
      return 2;
    }
    if (options.help) {
      std::cout << kPackUsage;
      return 0;
    }
    return packKernel(options);
  } catch (const std::exception& e) {
    std::cerr << "kxc-pack: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "kxc-pack: unexpected failure\n";
  }
  return 1;
}
