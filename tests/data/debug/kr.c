/* Entries whose arguments are not passed as their declared types say: a
   K&R definition (callers promote float to double, char to int) and, with
   -DVARIADIC, one that takes "...". -DNO_PROTOTYPE defines one as f(),
   which says nothing of its arguments, and -DVOID_PARAMETERS as f(void),
   which takes none. */
#if defined(NO_PROTOTYPE) || defined(VOID_PARAMETERS)
volatile int calls;
#ifdef NO_PROTOTYPE
void kernel_entry() { calls++; }
#else
void kernel_entry(void) { calls++; }
#endif
#elif defined(VARIADIC)
#include <stdarg.h>
void kernel_entry(float *out, int n, ...) {
  va_list ap;
  va_start(ap, n);
  out[n] = (float)va_arg(ap, double);
  va_end(ap);
}
#else
void kernel_entry(in, scale, c, n) float *in;
float scale;
char c;
int n;
{ in[n] = scale + c; }
#endif
