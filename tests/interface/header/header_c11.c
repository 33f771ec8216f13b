/* The public header on its own, in a strict C build. */
#include "kx_compiler.h"

int headerCompiles(void) { return (int)sizeof(LinkOutInfo); }
