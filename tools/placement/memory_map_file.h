// The memory map in force for kxc-inspect and kxc-pack: the reference map,
// or a device's map file named by --memory-map.
#ifndef KXC_TOOLS_PLACEMENT_MEMORY_MAP_FILE_H
#define KXC_TOOLS_PLACEMENT_MEMORY_MAP_FILE_H

#include <optional>
#include <string>

#include "memory_map/memory_map.h"

namespace kxc_tools {

// The reference map without path; else the map path holds. False with
// *error set ("memory map PATH, line N: reason", or why the file cannot be
// read) when it holds no map.
bool memoryMapInForce(const std::optional<std::string>& path, kxc_map::MemoryMap& map,
                      std::string* error);

}  // namespace kxc_tools

#endif
