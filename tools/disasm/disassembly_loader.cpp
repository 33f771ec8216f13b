// kxc-inspect's side of the disassembler: opens the module that holds it
// (and with it libelf and LLVM) only when a listing is asked for.
#include <dlfcn.h>

#include <new>

#include "disassembly.h"
#include "disassembly_module.h"

DisasmListing disassembleKernel(const uint8_t* image, size_t size, const DisasmOptions& options) {
  DisasmListing listing;
  // The module stays loaded: the listing's text is released by this side.
  void* module = dlopen(KXC_DISASM_MODULE, RTLD_NOW | RTLD_LOCAL);
  const auto list =
      module ? reinterpret_cast<KxcDisassembleFn>(dlsym(module, kKxcDisassembleName)) : nullptr;
  if (list == nullptr) {
    const char* why = dlerror();
    if (dlopenOutOfMemory(why)) throw std::bad_alloc();  // the tool says "out of memory"
    listing.unavailable = std::string("cannot open the disassembler ") + KXC_DISASM_MODULE + ": " +
                          (why ? why : "no entry point");
    return listing;
  }
  list(image, size, &options, &listing);
  return listing;
}
