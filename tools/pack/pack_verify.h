// kxc-pack's last step before it commits: the written kernel's facts
// against what was asked. What packs, imports as asked.
#ifndef KXC_TOOLS_PACK_PACK_VERIFY_H
#define KXC_TOOLS_PACK_PACK_VERIFY_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "facts/kernel_facts.h"

namespace kxc_tools {

// What the written kernel must give when it is imported again.
struct Expected {
  int32_t stacks[3];
  std::vector<ArgTypeCode> codes;
  std::optional<uint64_t> flags;
  std::optional<int32_t> version;
};

// Compares the facts of the written kernel with what was asked: "" when
// all is as expected, else what differs (the last difference found).
std::string verify(const KernelFacts& facts, const Expected& want);

}  // namespace kxc_tools

#endif
