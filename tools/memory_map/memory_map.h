// Where the SPU finds a kernel's buffers: the reference memory map, and a
// device's own map read from a small text file.
#ifndef KXC_TOOLS_MEMORY_MAP_H
#define KXC_TOOLS_MEMORY_MAP_H

#include <cstdint>
#include <string>

namespace kxc_map {

// What the SPU may do with a region's bytes.
enum Access : unsigned { kRead = 1, kWrite = 2, kExecute = 4 };

enum class Region { kInstructions, kConstants, kLocal, kStack, kArguments };
constexpr int kRegionCount = 5;

// Each region's base, except the stack's, which is where it ends (it grows
// down). Sizes come from the kernel: the instruction buffer's and constant
// pool's sizes, the footprint plus the async-copy reserve, the LinkOut's SPU
// stack size; argument buffers follow one another from their base.
struct MemoryMap {
  uint64_t instructions = 0x0000'0000;
  uint64_t constants = 0x1000'0000;
  uint64_t local = 0x2000'0000;
  uint64_t stackTop = 0x3000'0000;
  uint64_t arguments = 0x4000'0000;

  uint64_t base(Region region) const;
};

// The product's reference map.
inline MemoryMap referenceMap() { return MemoryMap{}; }

unsigned access(Region region);
// "IMEM", "CONST", "LOCAL", "STACK", "ARGS": how offsets are written.
const char* shortName(Region region);
// "instruction buffer", ...
const char* longName(Region region);
// The map file's key of the region ("instructions", ...).
const char* fileKey(Region region);

// Every base (and the stack's top) must be a multiple of this, since
// memory is granted by pages.
constexpr uint64_t kPageSize = 4096;
// Addresses stay below this, so rv64 code that sign-extends 32-bit addresses
// (medlow) reaches every region.
constexpr uint64_t kAddressLimit = 0x8000'0000;

// A map file: one "KEY ADDRESS" a line (ADDRESS decimal or 0x hex), each of
// the five keys once, '#' comments and blank lines ignored. Returns false
// and sets error to "line N: reason" when the text is no map.
bool parseMemoryMap(const std::string& text, MemoryMap& map, std::string& error);

// The README's table of the reference map, for tests to hold it to.
std::string describeMap(const MemoryMap& map);

}  // namespace kxc_map

#endif
