// C++ entries: one without extern "C" (its symbol is mangled), one in a
// namespace and members of a structure, whose definitions refer to their
// declarations.
void kernel_entry(int *a, float f) { a[0] = static_cast<int>(f); }
namespace S {
void run(float *in, unsigned n) { in[n] = 0; }
}  // namespace S
struct T {
  static void go(short *p);
  void member(float f);
  int x;
};
void T::go(short *p) { p[0] = 1; }
void T::member(float f) { x = static_cast<int>(f); }
