/* The runner's header on its own, in a strict C build. */
#include "kxc_run.h"

int runHeaderCompiles(void) {
  KxcRunOptions options = {0, 0, 0, 0, 0, 0};
  return (int)sizeof(KxcRunBuffer) + (int)options.force + KXC_RUN_USAGE;
}
