// The copy of a kernel image that libdw and libdwfl read, made so that they
// read nothing but it and inflate no more than the check needs.
//
// libdw opens the file a supplementary link names (.gnu_debugaltlink,
// .debug_sup) by its path as soon as an attribute refers to it, and would
// follow .gnu_debuglink to a separate debug file: in the copy these
// sections lose their names. It also inflates every compressed debug
// section (SHF_COMPRESSED, .zdebug_*) when it opens the file: in the copy
// the sections the check does not read hold no bytes (SHT_NOBITS), and those
// it reads are refused beyond a cap on their inflated size.
#ifndef KXC_TOOLS_DEBUG_INFO_DEBUG_IMAGE_H
#define KXC_TOOLS_DEBUG_INFO_DEBUG_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/kernel_file.h"

namespace kxc_tools {

// The most that the compressed sections the check reads may inflate to,
// together.
inline constexpr uint64_t kMaxInflatedDebugBytes = uint64_t{64} << 20;

struct DebugImageRefusal {
  std::string section;  // "section .debug_str"
  std::string message;
};

// A memory file holding the adjusted copy of the file's image, or -1 with *refusal set: a
// compressed section the check reads beyond the cap, or no memory file.
int debugImageDescriptor(const KernelFile& file, DebugImageRefusal* refusal);

}  // namespace kxc_tools

#endif
