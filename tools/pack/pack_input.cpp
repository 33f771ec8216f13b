#include "pack/pack_input.h"

#include <optional>

#include "common/quoted.h"
#include "support/file_io.h"

namespace {

// Room kept beyond the input's bytes so that the written kernel, a little
// larger, is read back into the same buffer.
constexpr size_t kReadBackSpare = size_t{1} << 20;

bool readMap(const std::optional<std::string>& path, std::vector<unsigned char>* bytes,
             PackInput* in, std::string* error) {
  if (!path) return true;
  in->files.emplace_back();
  return readWholeFile(*path, *bytes, error, kMaxKernelFileBytes, 0, &in->files.back());
}

}  // namespace

bool readPackInput(const PackOptions& o, PackInput* in, std::string* error) {
  in->files.assign(1, {});
  if (!readWholeFile(o.input, in->bytes, error, kMaxKernelFileBytes, kReadBackSpare, &in->files[0]))
    return false;
  if (in->bytes.empty()) return (*error = o.input + " is empty", false);
  std::optional<ElfListing> listing = listElfSections(in->bytes.data(), in->bytes.size());
  if (!listing)
    return (*error = o.input + ": not a little-endian ELF file with a readable section table",
            false);
  in->listing = std::move(*listing);
  if (in->listing.machine != kElfMachineRiscv)
    return (*error = kx_compiler::escaped(o.input) + ": the machine is " +
                     machineName(in->listing.machine) + " (" + std::to_string(in->listing.machine) +
                     "), not RISC-V (243): this is no kernel for the SPU; nothing was written",
            false);
  return readMap(o.mapData, &in->mapData, in, error) &&
         readMap(o.mapRodata, &in->mapRodata, in, error);
}
