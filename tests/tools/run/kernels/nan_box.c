/* Returns the raw 64 bits of the register holding its f32 argument: a
   D-capable core keeps a single in the low half with all ones above it. */
#include <stdint.h>

uint64_t kernel_entry(float f) {
  uint64_t raw;
  __asm__ volatile("fmv.x.d %0, %1" : "=r"(raw) : "f"(f));
  return raw;
}
