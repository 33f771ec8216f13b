/* A small kernel as a kernel author writes it: a constant table
 * (.rodata), an initialised table (.data) and a counter (.bss). */
static const int kWeights[4] = {1, 2, 3, 4};
int gBias[4] = {5, 6, 7, 8};
int gCalls;

void kernel_entry(int* out, const int* a, const int* b, unsigned n) {
  for (unsigned i = 0; i < n; ++i) out[i] = a[i] * kWeights[i & 3] + b[i] + gBias[i & 3];
  ++gCalls;
}
