/* The benchmark's loops, as a kernel: registers only, loads, stores. The
   same code runs under kxc-run and, with linux_start.c, as a Linux program
   under qemu-user. */
#include <stdint.h>

uint32_t kernel_entry(uint32_t* buf, uint32_t n, uint32_t which) {
  volatile uint32_t* v = buf;
  if (which == 0) {
    uint32_t a = 1, b = 2, c = 3;
    for (uint32_t i = 0; i < n; ++i) {
      a = a * 3 + b;
      b ^= a >> 3;
      c += a ^ b;
    }
    return a + b + c;
  }
  uint32_t acc = 0;
  if (which == 1) {
    for (uint32_t i = 0; i < n; ++i) acc += v[i & 255];
    return acc;
  }
  for (uint32_t i = 0; i < n; ++i) v[i & 255] = i;
  return v[7];
}
