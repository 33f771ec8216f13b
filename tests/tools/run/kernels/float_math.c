/* Float math: y[i] = a * x[i] + x[i] / (i + 1) - trunc(x[i] / 2), and the
   sum as the return value (in fa0 under a hard-float ABI, a0 under soft). */
#include <stdint.h>

float kernel_entry(float* y, const float* x, uint32_t n, float a) {
  float sum = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    const float v = x[i];
    y[i] = a * v + v / (float)(i + 1) - (float)(int32_t)(v * 0.5f);
    sum += y[i];
  }
  return sum;
}
