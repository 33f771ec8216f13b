/* Pointers to arrays, vectors and functions; with -DBY_VALUE a vector
   passed by value. */
typedef int v2si __attribute__((vector_size(8)));
typedef float v4sf __attribute__((vector_size(16)));
#ifdef BY_VALUE
int kernel_entry(v2si v, int n) { return v[0] + n; }
#else
void kernel_entry(short (*pairs)[2], v2si *vecs, v4sf *quads, float (*grid)[4][3],
                  void (*done)(int), int n) {
  pairs[n][1] = (short)vecs[n][0];
  grid[n][1][2] = quads[n][3];
  done(n);
}
#endif
