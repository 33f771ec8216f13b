/* Integer loop with a jump table, constants in .rodata, globals in .data
   and .bss: out[i] = f(in[i]) for n elements; returns a checksum. */
#include <stdint.h>

static const int32_t kScale[8] = {3, -5, 7, 11, -13, 17, 19, -23};
int32_t gBias = 9;
int32_t gCount;

static int32_t pick(int32_t v, uint32_t which) {
  switch (which & 7) {
    case 0:
      return v + 1;
    case 1:
      return v * 3;
    case 2:
      return v - 7;
    case 3:
      return v ^ 0x55;
    case 4:
      return v << 2;
    case 5:
      return v >> 1;
    case 6:
      return -v;
    default:
      return v & 0xff;
  }
}

int32_t kernel_entry(int32_t* out, const int32_t* in, uint32_t n) {
  int32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    out[i] = pick(in[i] * kScale[i & 7], i) + gBias;
    sum += out[i];
    ++gCount;
  }
  return sum + gCount;
}
