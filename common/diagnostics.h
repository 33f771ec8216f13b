// Optional sink for what the library's checks find: one error per refusal,
// and warnings about what it accepted but a developer should know. The
// exported functions pass none; tools pass one to learn why.
#ifndef KXC_COMMON_DIAGNOSTICS_H
#define KXC_COMMON_DIAGNOSTICS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quoted.h"

namespace kx_compiler {

struct Diagnostic {
  enum class Severity { kError, kWarning };
  Severity severity;
  std::string context;             // where: a section, a piece, a stream
  std::optional<uint64_t> offset;  // byte offset inside the context, if any
  std::string message;             // what was found, and what was expected
};

class Diagnostics {
 public:
  // Records an error; only the first one of a refusal is kept.
  void error(std::string context, std::string message, std::optional<uint64_t> offset = {});
  void warning(std::string context, std::string message, std::optional<uint64_t> offset = {});

  // The error, or null when nothing was refused.
  const Diagnostic* error() const;
  std::vector<const Diagnostic*> warnings() const;
  // How many entries memory ran out for: a report without them is not whole.
  size_t lost() const { return lost_; }

 private:
  std::vector<Diagnostic> entries_;
  size_t lost_ = 0;
};

// Calls report(*diag) when a sink is attached, so that no message text is
// built without one; a message that cannot be built is lost, never thrown.
template <typename Report>
void tell(Diagnostics* diag, Report&& report) noexcept {
  if (diag == nullptr) return;
  try {
    report(*diag);
  } catch (...) {
  }
}

// "error: CONTEXT, offset N: MESSAGE" (no offset part when there is none).
std::string formatDiagnostic(const Diagnostic& d);

}  // namespace kx_compiler

#endif
