// A kernel whose parts sit where the import does not look: a helper in its
// own code section, a table in its own constant section, zero-filled data
// in .bss.NAME and a COMMON buffer.
int scratch[64];                                    /* COMMON with -fcommon */
static int zeros[16] __attribute__((used));         /* .bss.zeros with -fdata-sections */
__attribute__((section(".lut"))) const int lut[4] = {1, 2, 4, 8};

__attribute__((section(".kcode"), noinline)) int helper(int x) { return lut[x & 3] + zeros[x & 15]; }

void kernel_entry(int* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = helper(i) + scratch[i & 63];
}
