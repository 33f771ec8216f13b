// C spellings and type words of DWARF types, after typedefs, qualifiers and
// enums are resolved.
#ifndef KXC_TOOLS_DEBUG_INFO_DWARF_TYPES_H
#define KXC_TOOLS_DEBUG_INFO_DWARF_TYPES_H

#include <elfutils/libdw.h>

#include <cstdint>

#include "entry_parameters.h"

namespace kxc_tools {

// Fills cType, word, noWordReason and note of parameter from its type DIE
// (null for void); pointerBytes is the target's pointer size.
void describeParameterType(Dwarf_Die* type, uint32_t pointerBytes, EntryParameter& parameter);

}  // namespace kxc_tools

#endif
