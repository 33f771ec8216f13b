// The LinkOut's internal image record and its release.
#ifndef KXC_RECORDS_LINK_OUT_H
#define KXC_RECORDS_LINK_OUT_H

#include <cstdint>

#include "kx_compiler.h"

// The four buffers a LinkOut owns. Allocated as a typed object (every field
// zero) and released as one; the buffers themselves are malloc blocks.
struct LinkOutImage {
  uint8_t* elf = nullptr;        // copy of the whole kernel image
  uint8_t* constPool = nullptr;  // copy of ".rodata"
  uint8_t* local = nullptr;      // initial local-memory image
  uint8_t* instrBuf = nullptr;   // copy of ".text"
  uint32_t elfSize = 0;
  uint32_t constPoolSize = 0;
  uint32_t localSize = 0;
  uint32_t instrSize = 0;
};

namespace kx_compiler {
// Releases a LinkOut and whatever it holds so far; a LinkOut that is still
// being built (null compile-out list or image) is fine.
void releaseLinkOut(LinkOut* linkOut);
}  // namespace kx_compiler

#endif
