// A kernel with calls, loops and branches, for the disassembler's tests.
typedef unsigned int u32;

static u32 gTotal;
// Globals of other sections, at offsets where .text has instructions: they
// must not label code.
u32 gSpare[8] = {1, 2, 3, 4};
u32 gAfter[8] = {5};

__attribute__((noinline)) static u32 scale(u32 x, u32 k) { return x * k + (x >> 3); }

__attribute__((noinline)) u32 clampAdd(u32 a, u32 b) {
  u32 s = a + b;
  return s < a ? 0xFFFFFFFFu : s;
}

void kernel_entry(u32* out, const u32* in, u32 n, u32 k) {
  for (u32 i = 0; i < n; ++i) {
    u32 v = scale(in[i], k);
    if (v & 1) v = clampAdd(v, gTotal);
    out[i] = v;
    gTotal += v;
  }
}
