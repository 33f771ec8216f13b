/* A tiny kernel for the SPU: y = a * x + y with a per-lane bias table. */
static const float kBias[4] = {0.0f, 0.25f, 0.5f, 0.75f};
int laneScale[4] = {1, 2, 3, 4};
float partial[16];

void kernel_entry(const float* x, float* y, unsigned n, float a) {
  for (unsigned i = 0; i < n; ++i) {
    float v = a * x[i] + y[i] + kBias[i & 3] * (float)laneScale[i & 3];
    y[i] = v;
    partial[i & 15] += v;
  }
}

/* Scratch memory the kernel may use at run time; no bytes in the file. */
__asm__(".section .heap,\"aw\",@nobits\n.zero 512\n.text\n");
