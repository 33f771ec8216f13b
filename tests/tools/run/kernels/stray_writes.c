/* Writes where no region of the map is: before an
   argument buffer (out[-1]) and far past .bss. mode 0 writes out[-1];
   1 writes scratch[8 + k] past its end; 2 keeps within its buffers. */
#include <stdint.h>

static uint32_t scratch[8];

uint32_t kernel_entry(uint32_t* out, uint32_t mode, uint32_t k) {
  if (mode == 0) out[-1] = 5;
  if (mode == 1) scratch[8 + k] = 7;
  out[0] = scratch[mode & 7] + 1;
  return mode;
}
