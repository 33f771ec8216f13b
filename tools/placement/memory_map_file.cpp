/*
 * Sets the reference map first, then, given a path, reads the file under a size limit, refuses
 * zero bytes and hands the text to the parser, reporting failures through error.
 */
#include "placement/memory_map_file.h"

#include <algorithm>
#include <vector>

#include "common/quoted.h"
#include "support/file_io.h"

namespace kxc_tools {

namespace {

// A map file is a few lines; anything larger is no map.
constexpr uint64_t kMaxMapFileBytes = 1 << 20;

}  // namespace

bool memoryMapInForce(const std::optional<std::string>& path, kxc_map::MemoryMap& map,
                      std::string* error) {
  map = kxc_map::referenceMap();
  if (!path) return true;
  std::vector<unsigned char> bytes;
  std::string why;
  if (!readWholeFile(*path, bytes, &why, kMaxMapFileBytes)) {
    *error = "memory map " + kx_compiler::escaped(why);
    return false;
  }
  const std::string text(bytes.begin(), bytes.end());
  const std::string name = "memory map " + kx_compiler::escaped(*path) + ", ";
  const size_t zero = text.find('\0');
  if (zero != std::string::npos) {
    *error =
        name + "line " +
        std::to_string(1 + std::count(text.begin(), text.begin() + static_cast<long>(zero), '\n')) +
        ": a zero byte: this is no text file";
    return false;
  }
  if (!kxc_map::parseMemoryMap(text, map, why)) {
    *error = name + why;
    return false;
  }
  return true;
}

}  // namespace kxc_tools
