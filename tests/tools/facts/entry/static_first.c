/* A static helper first: the function at offset 0 of .text is local. */
static int __attribute__((noinline)) fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

void kernel_entry(int* out, unsigned n) {
  for (unsigned i = 0; i < n; ++i) out[i] = fib((int)i);
}
