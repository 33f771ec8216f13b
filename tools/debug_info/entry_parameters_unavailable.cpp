// Built without libdw: the options that read debug information say what to
// install.
#include "entry_parameters.h"
#include "model/kernel_file.h"

namespace kxc_tools {

const char kDebugInfoUnavailable[] =
    "reading debug information needs libdw, which was missing when this tool was built: install "
    "the Debian package libdw-dev and rebuild";

bool debugInfoSupported() { return false; }

EntryChoice chooseEntryWithDebugInfo(const KernelFile& file,
                                     const std::optional<std::string>& entryName) {
  return chooseEntry(file, entryName);
}

// The choice is passed on empty because the overload below ignores it: without a reader, the
// answer depends on the image alone.
DebugInfoReading readEntryParameters(const KernelFile& file, const std::optional<std::string>&) {
  return readEntryParameters(file, EntryChoice());
}

DebugInfoReading readEntryParameters(const KernelFile& file, const EntryChoice&) {
  DebugInfoReading r;
  // Tested before the missing library is mentioned, so that nobody is told to install libdw for an
  // image it could read nothing from. The status keeps its default, kNoDebugInfo.
  if (file.find(".debug_info") == nullptr) {
    r.message = "no .debug_info section (compiled without -g?)";
    return r;
  }
  r.status = DebugInfoStatus::kUnavailable;
  r.message = kDebugInfoUnavailable;
  return r;
}

DebugInfoReading readEntryParameters(const uint8_t* image, size_t size,
                                     const std::optional<std::string>& entryName) {
  const std::optional<KernelFile> file = readKernelFile(image, size);
  // An image that gives no model is answered like one without the section, again with the default
  // status kNoDebugInfo.
  if (!file) {
    DebugInfoReading r;
    r.message = "no .debug_info section (compiled without -g?)";
    return r;
  }
  return readEntryParameters(*file, entryName);
}

}  // namespace kxc_tools
