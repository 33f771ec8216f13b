// The way into the lying ELF library (tests/elf/lying_elf/) that a test runs
// against through LD_LIBRARY_PATH: its function that sets a section's size.
#ifndef KXC_TESTS_LYING_ELF_CLIENT_H
#define KXC_TESTS_LYING_ELF_CLIENT_H

#include <dlfcn.h>

#include <cstdint>

namespace kxc_test {

using SetSize = int (*)(const char*, uint64_t);

// lyingElfSetSize, or null when the ELF library loaded is not the lying one.
inline SetSize setter() {
  static SetSize fn = [] {
    void* lib = dlopen("libqova_clc_30_qova_elf.so", RTLD_LAZY);
    return lib == nullptr ? nullptr : reinterpret_cast<SetSize>(dlsym(lib, "lyingElfSetSize"));
  }();
  return fn;
}

}  // namespace kxc_test

#endif
