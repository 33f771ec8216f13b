// Kernel import and inspection of arbitrary image bytes.
#include <cstdint>
#include <iostream>

#include "kx_compiler.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cerr.setstate(std::ios::badbit);  // bad stack texts print a line each
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LinkOut* linkOut = nullptr;
  if (_kxCreateKernelWithBinary(data, size, &linkOut)) {
    // Touch everything the LinkOut hands out.
    volatile uint8_t sink = 0;
    for (BufferRef b : {kxGetLinkOutInstrBuf(linkOut), kxGetLinkOutConstPool(linkOut),
                        kxGetLinkOutLocal(linkOut)})
      for (uint32_t i = 0; i < b.size; ++i) sink = sink ^ b.ptr[i];
    CompileOutInfo info;
    kxGetCompileOutInfo(&info, kxGetBinaryCompileOut(linkOut));
    FuncOutInfo func;
    kxGetFuncOutInfo(&func, info.funcs, 0);
    for (uint32_t k = 0; k < func.argCount; ++k) sink = sink ^ kxGetTySize(func.argTypes[k]);
    kxFreeLinkOut(&linkOut);
  } else if (linkOut != nullptr) {
    __builtin_trap();  // a failed import must leave the pointer null
  }
  uint32_t size32 = static_cast<uint32_t>(size);
  (void)_kxGetExeInfo(data, size32);
  (void)_kxGetBinaryVersion(data, size32);
  return 0;
}
