// kxc-inspect's two jobs: inspecting one kernel (its report, --check or
// --json, and --save-list) and reading the lists of a stream file.
#ifndef KXC_TOOLS_INSPECT_COMMANDS_H
#define KXC_TOOLS_INSPECT_COMMANDS_H

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspect/inspect_options.h"

namespace kxc_tools {

struct KernelInput {
  std::vector<unsigned char> bytes;  // empty for the embedded sample
  const unsigned char* data = nullptr;
  uint64_t size = 0;
  std::string name;
  std::vector<struct stat> identity;  // the fstat of the file it was read from, if any
  bool embedded = false;
};

// The exit status of inspecting input as options say.
int inspectKernel(const InspectOptions& options, const KernelInput& input);

// The exit status of printing every list of the stream in options.readList.
int readLists(const InspectOptions& options);

}  // namespace kxc_tools

#endif
