// How kxc-pack says no: "kxc-pack: WHAT" on standard error, exit status 1.
#ifndef KXC_TOOLS_PACK_REFUSAL_H
#define KXC_TOOLS_PACK_REFUSAL_H

#include <string>

#include "common/diagnostics.h"

namespace kxc_tools {

// A step's result that lets packing go on; any other is the exit status.
inline constexpr int kGoOn = -1;

int refuse(const std::string& message);

// The library's error first (as the import words it), then the message.
int refuse(const kx_compiler::Diagnostics& diag, const std::string& message);

}  // namespace kxc_tools

#endif
