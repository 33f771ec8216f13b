// What kxc-inspect and kxc-pack say about a kernel's debug information: the
// entry function's parameters, the signature they give, and how the
// kernel's signature text differs from them.
#ifndef KXC_TOOLS_DEBUG_INFO_DEBUG_INFO_CHECK_H
#define KXC_TOOLS_DEBUG_INFO_DEBUG_INFO_CHECK_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "entry_parameters.h"
#include "model/kernel_file.h"
#include "signature_comparison.h"

namespace kxc_tools {

struct DebugInfoCheck {
  DebugInfoReading reading;
  std::optional<std::string> derived;  // the signature the parameters give
  std::string whyNotDerived;           // the parameters no word describes
  std::vector<DebugFinding> findings;  // notes, then warnings
};

// Reads the entry's parameters and compares them with signatureText, or
// when that is not given with the file's .qova.kernel.info (absent: no
// words, as the import reads it).
DebugInfoCheck checkDebugInfo(const KernelFile& file, const std::optional<std::string>& entry,
                              const std::optional<std::string>& signatureText = std::nullopt);

// The same for an entry already chosen.
DebugInfoCheck checkDebugInfo(const KernelFile& file, const EntryChoice& entry,
                              const std::optional<std::string>& signatureText = std::nullopt);

// The same for an image without a model yet: reads one first.
DebugInfoCheck checkDebugInfo(const uint8_t* image, size_t size,
                              const std::optional<std::string>& entry,
                              const std::optional<std::string>& signatureText = std::nullopt);

// True when check must end the run with exit status 2: --entry names a
// function the debug information does not describe, or the entry was asked
// for (entryGiven: --entry, --signature-from-debug-info) and no entry could
// be chosen or the tool was built without libdw.
bool debugInfoUsageError(const DebugInfoCheck& check, bool entryGiven);

// Adds the warnings of check to diag (a debug section that cannot be read is
// one too).
void addDebugWarnings(const DebugInfoCheck& check, kx_compiler::Diagnostics& diag);

// The notes of check, one "note: ..." line each.
std::vector<std::string> debugNoteLines(const DebugInfoCheck& check);

}  // namespace kxc_tools

#endif
