/* One function under two global names, both at offset 0 of .text. */
void kernel_entry(float* out, unsigned n) {
  for (unsigned i = 0; i < n; ++i) out[i] = (float)i;
}
void alias_entry(float* out, unsigned n) __attribute__((alias("kernel_entry")));
