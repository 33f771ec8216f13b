// C++ names: the entry is a namespace's function, mangled, after a helper.
namespace dev {
int scale(int v, int k) { return v * k; }
void kernel_entry(int* out, unsigned n, int k) {
  for (unsigned i = 0; i < n; ++i) out[i] = scale(out[i], k);
}
}  // namespace dev
