// Stack-size sections: ASCII decimal text with an optional final newline.
#ifndef KXC_KERNEL_STACK_SIZE_H
#define KXC_KERNEL_STACK_SIZE_H

#include <cstdint>

#include "../common/diagnostics.h"

namespace kx_compiler {

enum class StackUnit { kSpu, kVcu, kVpu };

// The stack value in [0, 2147483647] from a section's bytes, or false. A
// character other than a digit also writes the unit's error line to standard
// error; an empty text or a value above 2147483647 fails silently. A sink
// learns why each refusal happened.
bool readStackSize(const uint8_t* data, uint64_t size, StackUnit unit, int32_t* value,
                   Diagnostics* diag = nullptr);

// The section that holds a unit's stack size, and the unit's name.
const char* stackSectionName(StackUnit unit);
const char* stackUnitName(StackUnit unit);

}  // namespace kx_compiler

#endif
