// The disassembler on arbitrary bytes: libelf's reading of symbols and
// relocations, the arch string and LLVM's decoding behind them. The first
// byte picks --mattr or the image's own extensions.
#include <cstdint>
#include <cstring>
#include <memory>

#include "disassembly_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  DisasmOptions options;
  if (data[0] & 1) options.mattr = "+c";
  const size_t n = size - 1;
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[n + 1]);  // exact size for ASan
  if (n != 0) std::memcpy(bytes.get(), data + 1, n);
  const DisasmListing listing = listKernelCode(bytes.get(), n, options);
  uint64_t covered = 0;
  for (const DisasmInstruction& in : listing.instructions) {
    if (in.offset != covered || in.size == 0 || in.bytes.size() != 2 * in.size) __builtin_trap();
    covered += in.size;
  }
  if (covered != listing.textSize && listing.error.empty() && listing.unavailable.empty())
    __builtin_trap();
  return 0;
}
