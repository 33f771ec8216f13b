/* A helper defined before the entry: without -ffunction-sections and a link
   script that puts kernel_entry first, the SPU would start in clampAdd. */
unsigned clampAdd(unsigned a, unsigned b) {
  unsigned s = a + b;
  return s < a ? 0xffffffffu : s;
}

void kernel_entry(int* out, unsigned short n) {
  for (unsigned short i = 0; i < n; ++i) out[i] = (int)clampAdd((unsigned)out[i], i);
}
