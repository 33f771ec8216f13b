// The public header on its own, in a strict C++ build.
#include "kx_compiler.h"

int headerCompilesAsCxx() { return static_cast<int>(sizeof(LinkOutInfo)); }
