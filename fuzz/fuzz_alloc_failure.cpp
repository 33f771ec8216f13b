// List reading and kernel import while allocations fail. The first three
// input bytes choose the run: byte 0 bit 0 the operation (list read or
// import), bit 1 the mode (only the N-th allocation fails, or every one from
// the N-th on), bytes 1-2 N (little-endian; 0 fails none). The rest is the
// stream or image. Whatever fails, the results keep their promises and
// nothing stays allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "kx_compiler.h"
#include "support/failing_alloc.h"

namespace {

using kxc_test::FailureMode;

void readLists(const uint8_t* bytes, uint32_t size) {
  KXReadWriteStream* stream = kxCreateReadStream(bytes, size);
  if (stream == nullptr) return;
  for (;;) {
    CompileOutList list = {7, reinterpret_cast<CompileOut**>(uintptr_t{8})};
    uint32_t moved = kxSerializeCompileOutList(stream, nullptr, &list);
    if (moved == 0) {
      if (list.count != 0 || list.entries != nullptr) __builtin_trap();
      break;
    }
    CompileOutList* owned = static_cast<CompileOutList*>(std::malloc(sizeof list));
    if (owned == nullptr) {  // the list still has to go
      for (uint32_t i = 0; i < list.count; ++i) kxFreeCompileOut(&list.entries[i]);
      std::free(list.entries);
      break;
    }
    *owned = list;
    kxFreeCompileOutList(&owned);
  }
  kxFreeReadWriteStream(stream);
}

void import(const uint8_t* image, size_t size) {
  LinkOut* linkOut = nullptr;
  if (_kxCreateKernelWithBinary(image, size, &linkOut) == 1) {
    if (linkOut == nullptr) __builtin_trap();
    kxFreeLinkOut(&linkOut);
  } else if (linkOut != nullptr) {
    __builtin_trap();
  }
  (void)_kxGetExeInfo(image, static_cast<uint32_t>(size));
  (void)_kxGetBinaryVersion(image, static_cast<uint32_t>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cerr.setstate(std::ios::badbit);  // bad stack texts print a line each
  // Open the ELF library and resolve its functions before any run, so that
  // those allocations are never counted.
  import(nullptr, 0);
  static const uint8_t kNotElf[64] = {0x7F, 'E', 'L', 'F'};
  import(kNotElf, sizeof kNotElf);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > UINT32_MAX) return 0;
  const bool importing = (data[0] & 1) != 0;
  const FailureMode mode = (data[0] & 2) ? FailureMode::kPersistent : FailureMode::kTransient;
  const uint64_t failAt = uint64_t{data[1]} | uint64_t{data[2]} << 8;
  // An exact-size copy, so that ASan sees any read past the end.
  const size_t n = size - 3;
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(n == 0 ? 1 : n));
  if (n != 0) std::memcpy(bytes, data + 3, n);

  kxc_test::armAllocationFailure(failAt, mode);
  if (importing)
    import(bytes, n);
  else
    readLists(bytes, static_cast<uint32_t>(n));
  const int64_t live = kxc_test::liveAllocations();
  kxc_test::disarmAllocationFailure();
  std::free(bytes);
  if (live != 0) __builtin_trap();  // a block outlived its operation
  return 0;
}
