// A kernel's signature text against its entry function's parameters, and
// the signature those parameters give.
#ifndef KXC_TOOLS_DEBUG_INFO_SIGNATURE_COMPARISON_H
#define KXC_TOOLS_DEBUG_INFO_SIGNATURE_COMPARISON_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entry_parameters.h"

namespace kxc_tools {

struct DebugFinding {
  enum class Kind { kWarning, kNote };
  Kind kind;
  std::string context;             // "section .qova.kernel.info, piece 2", "section .debug_info"
  std::optional<uint64_t> offset;  // of the word inside the section, for a word
  std::string message;
};

// "parameter 2 "n" (uint32_t)": index, name when there is one, C type.
std::string parameterLabel(const EntryParameter& p);

// The signature the parameters give (f32p,u32,...), or nullopt with
// *refusal naming every parameter that no type word describes.
std::optional<std::string> deriveSignature(const EntryParameters& entry, std::string* refusal);

// Notes on how the parameters were read: which entry was taken, the words
// chosen for pointers whose pointee has none, and on rv64 the pointer size.
std::vector<DebugFinding> derivationNotes(const EntryParameters& entry);

// One warning per difference between the signature text (the section's
// bytes) and the parameters: their number, and for each parameter pointer
// or value, float or integer, width and signedness.
std::vector<DebugFinding> compareSignature(const std::string& signatureText,
                                           const EntryParameters& entry);

// "warning: CONTEXT, offset N: MESSAGE" or "note: ...".
std::string formatFinding(const DebugFinding& finding);

}  // namespace kxc_tools

#endif
