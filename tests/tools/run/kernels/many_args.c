/* More arguments than registers, mixing widths and floats: every argument
   lands in out[], so each register, pair and stack slot is checked. */
#include <stdint.h>

uint64_t kernel_entry(uint64_t* out, int8_t a, uint16_t b, int64_t c, float f0, int32_t d,
                      uint32_t x, uint64_t e, float f1, float f2, float f3, float f4, float f5,
                      float f6, float f7, float f8, int16_t g, uint32_t h, int64_t k, float f9) {
  const float fs[10] = {f0, f1, f2, f3, f4, f5, f6, f7, f8, f9};
  out[0] = (uint64_t)(int64_t)a;
  out[1] = b;
  out[2] = (uint64_t)c;
  out[3] = (uint64_t)(int64_t)d;
  out[4] = x;
  out[5] = e;
  out[6] = (uint64_t)(int64_t)g;
  out[7] = h;
  out[8] = (uint64_t)k;
  for (int i = 0; i < 10; ++i) out[9 + i] = (uint64_t)(int64_t)(fs[i] * 1000.0f);
  uint64_t sum = 0;
  for (int i = 0; i < 19; ++i) sum = sum * 31 + out[i];
  /* On rv64 the compiler compares x with a sign-extended constant, as the
     psABI lets it: a zero-extended x would not be equal. */
  return sum + (x == 0x89abcdefu) * 1000003u;
}
