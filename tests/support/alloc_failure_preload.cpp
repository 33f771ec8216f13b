// A preloadable form of the allocation-failure shim for testing a whole
// tool: with KXC_FAIL_ALLOCATIONS_FROM=N in the environment, allocation N
// after main starts and every one after it fails. Start-up code (the
// loader, static constructors) is not counted.
#include <dlfcn.h>

#include <cstdlib>

#include "failing_alloc.h"

namespace {

using Main = int (*)(int, char**, char**);
Main gMain = nullptr;

int armedMain(int argc, char** argv, char** envp) {
  if (const char* from = std::getenv("KXC_FAIL_ALLOCATIONS_FROM"))
    kxc_test::armAllocationFailure(std::strtoull(from, nullptr, 10),
                                   kxc_test::FailureMode::kPersistent);
  return gMain(argc, argv, envp);
}

}  // namespace

// glibc starts every program through this function: main is wrapped so that
// failures begin there.
extern "C" int __libc_start_main(Main main, int argc, char** argv, void (*init)(), void (*fini)(),
                                 void (*rtldFini)(), void* stackEnd) {
  using Start = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);
  auto real = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "__libc_start_main"));
  gMain = main;
  return real(armedMain, argc, argv, init, fini, rtldFini, stackEnd);
}
