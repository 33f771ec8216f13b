// kxc-pack's command line.
#ifndef KXC_TOOLS_PACK_OPTIONS_H
#define KXC_TOOLS_PACK_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>

#include "facts/target_isa.h"

namespace kxc_tools {

struct PackOptions {
  std::string input;
  std::string output;
  std::string stacks[3];  // SPU, VCU, VPU texts as given
  std::optional<std::string> signature;
  bool signatureFromDebugInfo = false;  // the signature the entry function's parameters give
  std::optional<std::string> entry;     // --entry NAME
  bool strict = false;                  // a signature that disagrees with -g refuses
  std::optional<uint64_t> flags;
  std::optional<uint64_t> versionCode;
  std::optional<uint64_t> heap;
  std::optional<std::string> mapData;
  std::optional<std::string> mapRodata;
  std::optional<std::string> memoryMap;  // --memory-map FILE: the device's map the kernel must fit
  std::optional<IsaProfile> isa;  // --isa PROFILE: the SPU's ISA the kernel is checked against
  bool help = false;
};

extern const char kPackUsage[];

// Reads argv into options; false with *error set for a usage error.
bool parsePackOptions(int argc, char** argv, PackOptions& options, std::string* error);

}  // namespace kxc_tools

#endif
