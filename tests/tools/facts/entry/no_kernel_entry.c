/* A kernel whose entry is not named kernel_entry: examples/kernel.ld's
   ENTRY(kernel_entry) finds nothing, and the helper, first in .text, is
   where the SPU starts. */
unsigned gsat(unsigned x) { return x > 255 ? 255 : x; }

void vsat(unsigned char* o, const unsigned char* a, const unsigned char* b, unsigned n) {
  for (unsigned i = 0; i < n; ++i) o[i] = (unsigned char)gsat((unsigned)a[i] + b[i]);
}
