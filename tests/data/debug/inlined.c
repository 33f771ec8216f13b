/* An entry that GCC also inlines into a caller: its DWARF describes it once
 * abstractly and once as the concrete function at offset 0 of .text. */
#include <stdint.h>

void kernel_entry(float* out, uint32_t n, int16_t k) {
  for (uint32_t i = 0; i < n; ++i) ((int*)out)[i] = k;
}

void kernel_twice(float* out, uint32_t n) {
  kernel_entry(out, n, 1);
  kernel_entry(out + n, n, 2);
}
