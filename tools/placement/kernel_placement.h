// Where a linked kernel expects the SPU's buffers, read from its section
// addresses, and each place where that disagrees with how the import lays
// the buffers out or with the memory map in force. The code of a linked
// kernel addresses its constants and globals absolutely, so a section
// linked elsewhere than where its buffer lands is read or written at the
// wrong place when the kernel runs.
#ifndef KXC_TOOLS_PLACEMENT_KERNEL_PLACEMENT_H
#define KXC_TOOLS_PLACEMENT_KERNEL_PLACEMENT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "memory_map/memory_map.h"
#include "model/kernel_file.h"

namespace kxc_tools {

// The sizes the import lays local memory out by: the local image (.data,
// .qova.map.data, .qova.map.rodata, the first two padded to 8), then .bss
// at align4 of it and .heap at align16 after .bss.
struct LocalLayout {
  uint64_t data = 0;
  uint64_t mapData = 0;
  uint64_t mapRodata = 0;
  uint64_t bss = 0;
  uint64_t heap = 0;

  uint64_t mapDataOffset() const;
  uint64_t mapRodataOffset() const;
  uint64_t imageSize() const;  // the local image, as the LinkOut's localSize
  uint64_t bssOffset() const;
  uint64_t heapOffset() const;
  uint64_t footprint() const;
};

// The layout from the sizes of the sections the import reads (first of each
// name, as the ELF library finds them).
LocalLayout localLayoutOf(const KernelFile& file);

struct PlacementMisfit {
  std::string section;   // ".rodata"
  uint64_t address = 0;  // where it is linked
  uint64_t needed = 0;   // where it must be
  std::string message;   // "is linked at 0x5c, but ...: ... (fix)"
};

struct KernelPlacement {
  bool linked = false;  // false: a relocatable object, whose addresses are not set
  // Each buffer's base as the kernel is linked for it; none when the kernel
  // has no allocated bytes in that buffer.
  std::optional<uint64_t> instructions, constants, local;
  std::vector<PlacementMisfit> misfits;

  // "instructions 0x0, constants 0x10000000, local 0x20000000", or
  // "not linked".
  std::string linkedFor() const;
};

// The kernel's placement against its own layout and against map.
KernelPlacement checkPlacement(const KernelFile& file, const kxc_map::MemoryMap& map,
                               const LocalLayout& layout);

}  // namespace kxc_tools

#endif
