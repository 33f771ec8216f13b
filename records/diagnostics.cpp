/*
 * Collects errors and warnings in one vector, in order of arrival, and turns them into text. Both
 * recording methods go through add, which absorbs exceptions, and severity alone tells the entries
 * apart when they are read back. The pointers handed out lead into that vector, so recording
 * another entry can invalidate them.
 */
#include "diagnostics.h"

namespace kx_compiler {

namespace {

void add(std::vector<Diagnostic>& entries, Diagnostic::Severity severity, std::string context,
         std::string message, std::optional<uint64_t> offset) {
  try {  // a sink that cannot grow loses the entry, never the operation
    entries.push_back(Diagnostic{severity, std::move(context), offset, std::move(message)});
  } catch (...) {
  }
}

}  // namespace

void Diagnostics::error(std::string context, std::string message, std::optional<uint64_t> offset) {
  // Only the first error is kept; later ones are dropped, while warnings are still added after it.
  // The call without arguments is the lookup below, not a recursion.
  if (error() != nullptr) return;
  add(entries_, Diagnostic::Severity::kError, std::move(context), std::move(message), offset);
}

void Diagnostics::warning(std::string context, std::string message,
                          std::optional<uint64_t> offset) {
  add(entries_, Diagnostic::Severity::kWarning, std::move(context), std::move(message), offset);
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

// With offset 3 the result has the form "error: context, offset 3: message"; without an offset
// that part is left out, so an offset of 0 is still shown.
std::string formatDiagnostic(const Diagnostic& d) {
  std::string text = d.severity == Diagnostic::Severity::kError ? "error: " : "warning: ";
  text += d.context;
  if (d.offset) text += ", offset " + std::to_string(*d.offset);
  text += ": " + d.message;
  return text;
}

// The limit counts input bytes, not output characters, so escapes can make the result longer than
// limit.
std::string quoted(const void* bytes, size_t size, size_t limit) {
  static const char kHex[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string out = "\"";
  for (size_t i = 0; i < size && i < limit; ++i) {
    // Unsigned, so that bytes from 0x80 up fail the printable test and give valid kHex indices:
    // 0xC3 has halves 12 and 3 and becomes \xc3.
    unsigned char c = p[i];
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        }
    }
  }
  // The dots stand outside the closing quote and appear only when bytes were left out; a size
  // equal to limit gets none.
  out += size > limit ? "\"..." : "\"";
  return out;
}

}  // namespace kx_compiler
