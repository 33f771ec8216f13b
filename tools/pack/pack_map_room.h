// Map data added at pack time lands in the local image after .data, where a
// linked kernel may already have its .bss or .heap: the kernel would then
// write its zero-filled data over the map data. Such a pack is refused.
#ifndef KXC_TOOLS_PACK_MAP_ROOM_H
#define KXC_TOOLS_PACK_MAP_ROOM_H

#include "memory_map/memory_map.h"
#include "pack/pack_input.h"
#include "pack/pack_options.h"

namespace kxc_tools {

// kGoOn when no map section is added, the input is not linked, or nothing
// the kernel placed moves; otherwise the refusal's exit status, said.
int refuseMapDataOverLinkedSections(const PackOptions& options, const PackInput& input,
                                    const kxc_map::MemoryMap& map);

// A linked kernel's code uses all of the .heap it was linked with: --heap
// smaller than that would end the footprint inside it, and the kernel would
// write past local memory. kGoOn unless so; otherwise the refusal, said.
int refuseHeapSmallerThanLinked(const PackOptions& options, const PackInput& input);

}  // namespace kxc_tools

#endif
