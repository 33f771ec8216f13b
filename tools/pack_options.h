// kxc-pack's command line.
#ifndef KXC_TOOLS_PACK_OPTIONS_H
#define KXC_TOOLS_PACK_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>

struct PackOptions {
  std::string input;
  std::string output;
  std::string stacks[3];  // SPU, VCU, VPU texts as given
  std::optional<std::string> signature;
  std::optional<uint64_t> flags;
  std::optional<uint64_t> versionCode;
  std::optional<uint64_t> heap;
  std::optional<std::string> mapData;
  std::optional<std::string> mapRodata;
  bool help = false;
};

extern const char kPackUsage[];

// Reads argv into options; false with *error set for a usage error.
bool parsePackOptions(int argc, char** argv, PackOptions& options, std::string* error);

#endif
