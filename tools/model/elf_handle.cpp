#include "model/elf_handle.h"

namespace kxc_tools {

ElfHandle openElfImage(const uint8_t* image, size_t size) {
  if (image == nullptr || elf_version(EV_CURRENT) == EV_NONE) return nullptr;
  // elf_memory takes a writable pointer; for these images it writes nothing
  // (the rule in elf_handle.h).
  return ElfHandle(elf_memory(const_cast<char*>(reinterpret_cast<const char*>(image)), size));
}

}  // namespace kxc_tools
