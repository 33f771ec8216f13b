// Built without libdw: the options that read debug information say what to
// install.
#include "entry_parameters.h"
#include "facts/elf_listing.h"

const char kDebugInfoUnavailable[] =
    "reading debug information needs libdw, which was missing when this tool was built: install "
    "the Debian package libdw-dev and rebuild";

bool debugInfoSupported() { return false; }

DebugInfoReading readEntryParameters(const uint8_t* image, size_t size,
                                     const std::optional<std::string>&) {
  DebugInfoReading r;
  const std::optional<ElfListing> listing = listElfSections(image, size);
  if (!listing || listing->find(".debug_info") == nullptr) {
    r.message = "no .debug_info section (compiled without -g?)";
    return r;
  }
  r.status = DebugInfoStatus::kUnavailable;
  r.message = kDebugInfoUnavailable;
  return r;
}
