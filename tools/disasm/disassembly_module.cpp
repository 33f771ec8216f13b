// The module's entry points, which kxc-inspect looks up by name.
#include "disassembly_module.h"

using namespace kxc_tools;

extern "C" __attribute__((visibility("default"))) bool kxcDisassemblerReady(std::string* error) {
  return disassemblerReady(error);
}

extern "C" __attribute__((visibility("default"))) bool kxcDisassembleKernel(
    const DisasmInput* input, const DisasmOptions* options, DisasmSink* sink,
    std::string* unavailable) {
  return listKernelCode(*input, *options, *sink, unavailable);
}
