/*
 * Keeps errors and warnings together in one vector, in the order they arrive, and answers queries
 * by scanning it for a severity. Both reporting methods go through add(), which turns a failed
 * append into a count instead of an exception. Query results point into that vector, so a later
 * report may leave them dangling.
 */
#include "diagnostics.h"

namespace kx_compiler {

namespace {

void add(std::vector<Diagnostic>& entries, size_t& lost, Diagnostic::Severity severity,
         std::string context, std::string message, std::optional<uint64_t> offset) {
  try {  // a sink that cannot grow loses the entry, never the operation
    entries.push_back(Diagnostic{severity, std::move(context), offset, std::move(message)});
  } catch (...) {
    ++lost;
  }
}

}  // namespace

void Diagnostics::error(std::string context, std::string message, std::optional<uint64_t> offset) {
  // Later errors are dropped here without counting as lost. If the first one could not be stored,
  // the next is still taken.
  if (error() != nullptr) return;
  add(entries_, lost_, Diagnostic::Severity::kError, std::move(context), std::move(message),
      offset);
}

void Diagnostics::warning(std::string context, std::string message,
                          std::optional<uint64_t> offset) {
  add(entries_, lost_, Diagnostic::Severity::kWarning, std::move(context), std::move(message),
      offset);
}

const Diagnostic* Diagnostics::error() const {
  for (const Diagnostic& d : entries_)
    if (d.severity == Diagnostic::Severity::kError) return &d;
  return nullptr;
}

std::vector<const Diagnostic*> Diagnostics::warnings() const {
  std::vector<const Diagnostic*> out;
  for (const Diagnostic& d : entries_)
    if (d.severity == Diagnostic::Severity::kWarning) out.push_back(&d);
  return out;
}

std::string formatDiagnostic(const Diagnostic& d) {
  std::string text = d.severity == Diagnostic::Severity::kError ? "error: " : "warning: ";
  text += d.context;
  if (d.offset) text += ", offset " + std::to_string(*d.offset);
  text += ": " + d.message;
  return text;
}

}  // namespace kx_compiler
