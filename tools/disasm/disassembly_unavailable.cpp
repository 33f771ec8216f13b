// The disassembler of a build without LLVM's C interface: every request
// says which package the build lacked.
#include "disassembly.h"

namespace kxc_tools {

bool Disassembler::open(std::string* unavailable) {
  *unavailable = KXC_DISASM_UNAVAILABLE;
  return false;
}

bool Disassembler::list(const DisasmInput&, const DisasmOptions&, DisasmSink&,
                        std::string* unavailable) {
  *unavailable = KXC_DISASM_UNAVAILABLE;
  return false;
}

}  // namespace kxc_tools
