// kxc-inspect's command line.
#ifndef KXC_TOOLS_INSPECT_OPTIONS_H
#define KXC_TOOLS_INSPECT_OPTIONS_H

#include <optional>
#include <string>

#include "facts/target_isa.h"

namespace kxc_tools {

struct InspectOptions {
  std::optional<std::string> kernelFile;  // none: the built-in sample
  std::optional<std::string> saveList;
  std::optional<std::string> readList;
  std::optional<std::string> entry;  // --entry NAME: the function the debug information describes
  bool check = false;
  bool json = false;
  bool help = false;
  bool disassemble = false;          // --disassemble: list the instruction buffer
  std::optional<std::string> mattr;  // --mattr: extensions for the disassembler
  std::optional<std::string>
      memoryMap;                  // --memory-map FILE: a device's map instead of the reference
  std::optional<IsaProfile> isa;  // --isa: the SPU's ISA, checked by --check and --json
};

extern const char kInspectUsage[];

// Reads argv into options; false with *error set for a usage error (an
// empty file name among them).
bool parseInspectOptions(int argc, char** argv, InspectOptions& options, std::string* error);

}  // namespace kxc_tools

#endif
