// Entry points reserved for an online compiler. This library has none: the
// initialising functions hand back the all-ones "no compiler" handle and the
// others do nothing.
#include "kx_compiler.h"

extern "C" int32_t kxParseOptionAndInitializeCompiler(uint64_t* compiler, const char*) {
  *compiler = ~uint64_t{0};
  return 1;
}

extern "C" int32_t kxInitializeCompiler(uint64_t* compiler) {
  *compiler = ~uint64_t{0};
  return 1;
}

extern "C" void kxFinalizeCompiler(uint64_t* compiler) { *compiler = 0; }

extern "C" int32_t kxCompile(uint64_t, const char*, uint64_t, const char*, CompileOutList**) {
  return 0;
}

extern "C" int32_t kxLink(uint64_t, const CompileOutList*, const char*, LinkOut**) { return 0; }

extern "C" int32_t kxPrintInstrBuf(const void*, uint32_t) { return 0; }
