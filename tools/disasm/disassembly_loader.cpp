// kxc-inspect's side of the disassembler: opens the module that holds it
// (and with it LLVM) only when a listing is asked for.
#include <dlfcn.h>

#include <new>

#include "disassembly.h"
#include "disassembly_module.h"

namespace kxc_tools {

bool Disassembler::open(std::string* unavailable) {
  // The module stays loaded: what it gives is released by this side.
  void* module = dlopen(KXC_DISASM_MODULE, RTLD_NOW | RTLD_LOCAL);
  const auto ready =
      module ? reinterpret_cast<KxcDisassemblerReadyFn>(dlsym(module, kKxcDisassemblerReadyName))
             : nullptr;
  list_ = module ? dlsym(module, kKxcDisassembleName) : nullptr;
  if (ready == nullptr || list_ == nullptr) {
    const char* why = dlerror();
    if (dlopenOutOfMemory(why)) throw std::bad_alloc();  // the tool says "out of memory"
    *unavailable = std::string("cannot open the disassembler ") + KXC_DISASM_MODULE + ": " +
                   (why ? why : "no entry point");
    return false;
  }
  return ready(unavailable);
}

bool Disassembler::list(const DisasmInput& input, const DisasmOptions& options, DisasmSink& sink,
                        std::string* unavailable) {
  return reinterpret_cast<KxcDisassembleFn>(list_)(&input, &options, &sink, unavailable);
}

}  // namespace kxc_tools
