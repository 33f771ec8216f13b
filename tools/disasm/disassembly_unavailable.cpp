// The disassembler of a build without LLVM's C interface or libelf: every
// request says which package the build lacked.
#include "disassembly.h"

DisasmListing disassembleKernel(const uint8_t*, size_t, const DisasmOptions&) {
  DisasmListing listing;
  listing.unavailable = KXC_DISASM_UNAVAILABLE;
  return listing;
}
