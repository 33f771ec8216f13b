// How the tools write numbers in their messages.
#ifndef KXC_TOOLS_TEXT_FORMS_H
#define KXC_TOOLS_TEXT_FORMS_H

#include <cstdint>
#include <string>

namespace kxc_tools {

// "0x" and the lowercase hex digits of value.
std::string hexText(uint64_t value);

// "0x" and all 16 hex digits of value, as a 64-bit word is shown.
std::string hexWord(uint64_t value);

// "1 byte", "2 bytes".
std::string byteCount(uint64_t n);

}  // namespace kxc_tools

#endif
