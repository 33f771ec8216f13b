// The names of the exe-info flag bits (KX_EXFB_ without the prefix), for
// showing flags and for reading them from a command line.
#ifndef KXC_TOOLS_EXE_FLAG_NAMES_H
#define KXC_TOOLS_EXE_FLAG_NAMES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kxc_tools {

// Names of the set bits 0 to 7, in bit order, with the KX_EXFB_ prefix.
std::vector<std::string> exeFlagNames(uint64_t flags);

// The flag word of "NAME,NAME" (names without the prefix, e.g.
// HAS_ASYNC_COPY,HAS_EDMA) or of a hex word "0x..."; nullopt with *error
// set for an unknown name or a malformed number.
std::optional<uint64_t> parseExeFlags(const std::string& text, std::string* error);

// The value of "0x" and 1 to 16 hex digits, or nullopt.
std::optional<uint64_t> parseHexWord(const std::string& text);

}  // namespace kxc_tools

#endif
