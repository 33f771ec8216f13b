// The signature kxc-pack writes: the one given, compared with the debug
// information when the input has some, or the one the entry function's
// parameters give (--signature-from-debug-info).
#ifndef KXC_TOOLS_PACK_PACK_SIGNATURE_H
#define KXC_TOOLS_PACK_PACK_SIGNATURE_H

#include <optional>
#include <string>
#include <vector>

#include "model/kernel_file.h"

namespace kxc_tools {

struct PackSignatureRequest {
  std::optional<std::string> signature;  // --signature TEXT
  bool fromDebugInfo = false;            // --signature-from-debug-info
  std::optional<std::string> entry;      // --entry NAME
  bool strict = false;                   // --strict: a disagreement refuses
};

// Sets *text to the signature to write and prints the notes and warnings to
// standard error. Returns -1 to go on packing, else the exit status: 2 when
// no entry can be chosen or libdw is missing, 1 when the signature cannot be
// derived or (with strict) disagrees with the debug information.
int choosePackSignature(const KernelFile& input, const PackSignatureRequest& request,
                        std::string* text);

// The same for an input without a model yet: reads one first.
int choosePackSignature(const std::vector<unsigned char>& input,
                        const PackSignatureRequest& request, std::string* text);

}  // namespace kxc_tools

#endif
