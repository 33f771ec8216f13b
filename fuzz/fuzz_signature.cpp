// The signature parser on arbitrary text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kernel/signature.h"

// Parses a heap copy of the input and traps if an accepted signature breaks the list's rules; a
// null result ends the run normally.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The extra byte is never set, so the parser must stop at size, not at a terminator.
  std::unique_ptr<char[]> text(new char[size + 1]);
  if (size != 0) std::memcpy(text.get(), data, size);
  KernelFuncList* list = parseKernelSignature(text.get(), size);
  if (list == nullptr) return 0;
  if (list->count != 1) __builtin_trap();
  KernelFunc& f = list->entries[0];
  for (uint32_t k = 0; k < f.argCount; ++k) {
    ArgTypeCode code = f.argTypes[k];
    // Exactly one of pointer and value.
    if (((code & KX_TY_POINTER) != 0) == ((code & KX_TY_VALUE) != 0)) __builtin_trap();
  }
  // Freed innermost first, because f refers into list->entries.
  std::free(f.argTypes);
  std::free(list->entries);
  std::free(list);
  return 0;
}
