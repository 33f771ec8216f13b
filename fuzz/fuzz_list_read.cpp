// Reading serialized compile-out lists from arbitrary bytes: nothing read
// past the end, nothing leaked, and each read leaves exactly what reading
// every record on its own leaves.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kx_compiler.h"
#include "support/list_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size + 1]);
  if (size != 0) std::memcpy(bytes.get(), data, size);
  KXReadWriteStream* stream = kxCreateReadStream(bytes.get(), static_cast<uint32_t>(size));
  uint64_t consumed = 0;
  for (;;) {
    CompileOutList* list = kxNewCompileOutList(0);
    uint32_t moved = kxSerializeCompileOutList(stream, nullptr, list);
    if (moved == 0 && (list->count != 0 || list->entries != nullptr)) __builtin_trap();
    consumed += moved;
    if (consumed > size) __builtin_trap();
    kxFreeCompileOutList(&list);
    if (moved == 0) break;
  }
  kxFreeReadWriteStream(stream);
  const kxc_test::ReadComparison c =
      kxc_test::compareListReads(data, static_cast<uint32_t>(size), 4);
  if (c.library != c.reference) __builtin_trap();
  return 0;
}
