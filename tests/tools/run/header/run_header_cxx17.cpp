// The runner's header on its own, in a strict C++ build.
#include "kxc_run.h"

int runHeaderCompilesInCxx() {
  KxcRunOptions options{};
  KxcRunResult* result = nullptr;
  kxcRunFree(&result);
  return static_cast<int>(sizeof(KxcRunBuffer)) + options.force;
}
