/* Pointer tables in .rodata, map data in .qova.map.data, recursion and
   64-bit division (a libgcc helper on rv32). */
#include <stdint.h>

static const uint32_t kA[4] = {1, 2, 3, 4};
static const uint32_t kB[4] = {10, 20, 30, 40};
static const uint32_t kC[4] = {100, 200, 300, 400};
static const uint32_t* const kTables[3] = {kA, kB, kC};
__attribute__((section(".qova.map.data"))) uint32_t gMap[4] = {7, 11, 13, 17};
uint32_t gCalls;

static uint32_t fib(uint32_t n) {
  ++gCalls;
  return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

uint32_t kernel_entry(uint32_t* out, uint32_t n, uint64_t big) {
  for (uint32_t i = 0; i < n; ++i)
    out[i] = kTables[i % 3][i & 3] * gMap[i & 3] + (uint32_t)(big / (i + 3));
  gMap[0] = out[0];
  return fib(n) + gCalls;
}
