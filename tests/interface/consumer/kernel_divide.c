/* A kernel whose 64-bit division on rv32 calls libgcc's __udivdi3, which
 * -nostdlib code links only when it is given libgcc. */
void kernel_entry(unsigned long long* out, const unsigned long long* in, unsigned divisor,
                  unsigned n) {
  for (unsigned i = 0; i < n; ++i) out[i] = in[i] / divisor;
}
