// The bytes a write stream holds, for tests that compare them.
#ifndef KXC_TESTS_STREAM_BYTES_H
#define KXC_TESTS_STREAM_BYTES_H

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "serialize/streams.h"

namespace kxc_test {

// What flush gives, copied, with the block released (empty for none).
inline std::vector<uint8_t> flushed(kx_compiler::WriteStream& w) {
  uint32_t size = 0;
  void* block = w.flush(&size);
  std::vector<uint8_t> out(static_cast<uint8_t*>(block),
                           static_cast<uint8_t*>(block) + (block ? size : 0));
  std::free(block);
  return out;
}

}  // namespace kxc_test

#endif
