/*
 * Lays the four buffers out as address ranges under a map and compares them pairwise, wording a
 * message for each collision. The stack ends at the map's top, so its start is found by
 * subtracting its size. A range's end is exclusive, so buffers that only touch do not collide.
 */
#include "placement/map_room.h"

#include <cinttypes>
#include <cstdio>

#include "support/text_forms.h"

namespace kxc_tools {

namespace {

struct Range {
  const char* what;
  uint64_t start;
  uint64_t size;
  uint64_t end() const { return rangeEnd(start, size); }
};

}  // namespace

std::vector<std::string> mapRoomProblems(const kxc_map::MemoryMap& map, const BufferSizes& s) {
  std::vector<std::string> problems;
  // Checked first, because the subtraction that gives the stack's start below would otherwise wrap
  // around to a huge address.
  if (s.stack > map.stackTop) {
    problems.push_back("the SPU stack (" + std::to_string(s.stack) + " bytes) does not fit below " +
                       hexText(map.stackTop) + ", where the memory map in force ends it");
    return problems;
  }
  const Range ranges[] = {{"the instruction buffer", map.instructions, s.instructions},
                          {"the constant pool", map.constants, s.constants},
                          {"local memory", map.local, s.local},
                          {"the SPU stack", map.stackTop - s.stack, s.stack}};
  // Empty buffers collide with nothing, and equal starts are settled by array position, so such a
  // pair is still reported once.
  for (const Range& a : ranges)
    for (const Range& b : ranges) {
      // Each pair once: the one that starts first runs into the other.
      if (&a == &b || a.size == 0 || b.size == 0 || a.start > b.start ||
          (a.start == b.start && &a > &b) || a.end() <= b.start)
        continue;
      problems.push_back(std::string(a.what) + " (" + std::to_string(a.size) + " bytes at " +
                         hexText(a.start) + ") runs into " + b.what + " at " + hexText(b.start) +
                         " in the memory map in force: the kernel cannot be placed there");
    }
  return problems;
}

}  // namespace kxc_tools
