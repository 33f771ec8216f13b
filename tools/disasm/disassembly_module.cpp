// The module's entry point, which kxc-inspect looks up by name.
#include "disassembly_module.h"

extern "C" __attribute__((visibility("default"))) void kxcDisassembleKernel(
    const uint8_t* image, size_t size, const DisasmOptions* options, DisasmListing* listing) {
  *listing = listKernelCode(image, size, *options);
}
