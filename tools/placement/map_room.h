// Whether the memory map in force has room for a kernel's buffers: the
// instruction buffer, the constant pool, local memory (the footprint and
// the async-copy reserve) and the SPU stack below its top must not run
// into one another, or the device (and kxc-run) cannot place them.
#ifndef KXC_TOOLS_PLACEMENT_MAP_ROOM_H
#define KXC_TOOLS_PLACEMENT_MAP_ROOM_H

#include <cstdint>
#include <string>
#include <vector>

#include "memory_map/memory_map.h"

namespace kxc_tools {

// Where a range ends, held at the top of the address space rather than
// wrapping past it.
inline uint64_t rangeEnd(uint64_t start, uint64_t size) {
  return size > UINT64_MAX - start ? UINT64_MAX : start + size;
}

struct BufferSizes {
  uint64_t instructions = 0;
  uint64_t constants = 0;
  uint64_t local = 0;  // footprint + async-copy reserve
  uint64_t stack = 0;  // the LinkOut's SPU stack size
};

// One message for each buffer that runs into another under map, or none.
std::vector<std::string> mapRoomProblems(const kxc_map::MemoryMap& map, const BufferSizes& sizes);

}  // namespace kxc_tools

#endif
