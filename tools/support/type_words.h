// Names for argument type codes, as a kernel's signature spells them.
#ifndef KXC_TOOLS_TYPE_WORDS_H
#define KXC_TOOLS_TYPE_WORDS_H

#include <string>

#include "kx_compiler.h"

namespace kxc_tools {

// The type word that produces code (f32p, u32, s16, j64, ...), or
// "unrecognised" for a code that no word of the scheme gives.
std::string typeWordOf(ArgTypeCode code);

}  // namespace kxc_tools

#endif
