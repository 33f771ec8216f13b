/* A kernel whose parameters cover the C types a signature is derived from:
 * typedefs, qualifiers, an enum, char, _Bool, long, pointers to types with
 * and without a word, and a pointer to a pointer. With -DBY_VALUE it takes
 * a double and a structure by value, which no word describes; with
 * -DWITH_ALIAS a second name marks the entry. */
#include <stdint.h>

typedef enum { kModeAdd, kModeScale } mode_t;
struct pair {
  float lo, hi;
};
struct triple {
  uint32_t a, b, c;
};
typedef const float cfloat;

#ifndef BY_VALUE
void kernel_entry(cfloat* in, float* restrict out, uint32_t n, int16_t bias, char c, _Bool flag,
                  long count, float scale, mode_t mode, const double* weights, struct pair* pairs,
                  struct triple* triples, float** rows, int8_t tiny, uint64_t big, void* scratch) {
  /* Moves and integer sums only: rv32imac has no float unit to call into. */
  long sum = count + (long)big + bias + c + flag + tiny + (long)mode;
  for (uint32_t i = 0; i < n; ++i) {
    out[i] = mode == kModeScale ? scale : in[i];
    sum += (long)triples[i & 1].b + (long)((const uint32_t*)weights)[i];
  }
  pairs[0].lo = *rows[0];
  *(long*)scratch = sum;
}
#else
void kernel_entry(float* out, double scale, struct pair p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) out[i] = i & 1 ? p.lo : p.hi;
  *(double*)(out + n) = scale;
}
#endif

#ifdef WITH_ALIAS
void alias_entry() __attribute__((alias("kernel_entry")));
#endif

/* A second global function, after the entry in .text. */
int helper_count(const int* a, int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) s += a[i];
  return s;
}
