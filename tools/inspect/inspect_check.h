// kxc-inspect --check: the verdict, then every warning, one line each, and a
// note where the two readings of the attribute section differ.
#ifndef KXC_TOOLS_INSPECT_CHECK_H
#define KXC_TOOLS_INSPECT_CHECK_H

#include "facts/kernel_facts.h"

namespace kxc_tools {

void printCheck(const KernelFacts& facts);

}  // namespace kxc_tools

#endif
