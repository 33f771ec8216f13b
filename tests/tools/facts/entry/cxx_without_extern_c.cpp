// A C++ kernel whose entry lacks extern "C": its symbol is mangled
// (_Z12kernel_entryPjj), so the script's ENTRY(kernel_entry) finds nothing.
#include <stdint.h>

uint32_t helper(uint32_t x) { return x * 7 + 1; }

void kernel_entry(uint32_t* out, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) out[i] = helper(i);
}
