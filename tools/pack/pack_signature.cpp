/*
 * Settles which signature text is packed and weighs it against the input's debug information. The
 * overload taking raw bytes builds a KernelFile and hands over to the other, where one
 * checkDebugInfo result drives what follows: usage errors, the choice of text, then notes,
 * warnings and findings. With strict, an unused entry name or a disagreement becomes a refusal.
 */
#include "pack_signature.h"

#include <iostream>

#include "common/quoted.h"
#include "debug_info/debug_info_check.h"

namespace kxc_tools {

namespace {

// Takes the status as an argument because usage errors exit with 2 and the other failures with 1.
int say(int status, const std::string& message) {
  std::cerr << "kxc-pack: " << message << '\n';
  return status;
}

}  // namespace

int choosePackSignature(const std::vector<unsigned char>& input, const PackSignatureRequest& r,
                        std::string* text) {
  const std::optional<KernelFile> file = readKernelFile(input.data(), input.size());
  if (file) return choosePackSignature(*file, r, text);
  KernelFile none;  // no sections: no debug information to compare
  none.image = input.data();
  none.imageSize = input.size();
  return choosePackSignature(none, r, text);
}

int choosePackSignature(const KernelFile& input, const PackSignatureRequest& r, std::string* text) {
  const DebugInfoCheck check = checkDebugInfo(input, r.entry, r.signature);
  const DebugInfoReading& reading = check.reading;
  if (debugInfoUsageError(check, r.entry.has_value() || r.fromDebugInfo))
    return say(2, reading.message);
  // A derived signature wins when both are requested. When fromDebugInfo is false, the caller must
  // have set signature, since the else branch dereferences it.
  if (r.fromDebugInfo) {
    if (reading.status != DebugInfoStatus::kRead)
      return say(1,
                 "no signature from the debug information: " +
                     (reading.context == DebugInfoReading().context ? "" : reading.context + " ") +
                     reading.message + "; nothing was written");
    // Reading the debug information can succeed and still yield no signature; whyNotDerived then
    // supplies the reason.
    if (!check.derived)
      return say(1, "no signature from the debug information of " +
                        kx_compiler::escaped(reading.entry.entry) + ": " + check.whyNotDerived +
                        "; nothing was written");
    *text = *check.derived;
  } else {
    *text = *r.signature;
  }
  // --entry chooses the function whose debug information is read: without
  // any, a name no symbol has would be taken and checked against nothing
  // (one a symbol has is still placed against offset 0).
  const EntryChoice named = r.entry ? chooseEntry(input, r.entry) : EntryChoice();
  if (r.entry && reading.status == DebugInfoStatus::kNoDebugInfo && !named.textOffset &&
      named.section.empty()) {
    const std::string why = "--entry " + kx_compiler::escaped(*r.entry) +
                            ": not used: the input has no debug information (.debug_info) to "
                            "find the function in (compiled without -g?)";
    if (r.strict) return say(1, why + " (--strict); nothing was written");
    std::cerr << "warning: " << why << '\n';
  }
  // With fromDebugInfo the status is already known to be kRead, so this note and the warning below
  // concern a given signature only.
  if (reading.status == DebugInfoStatus::kUnavailable)
    std::cerr << "note: section .debug_info: not compared: " << reading.message << '\n';
  if (reading.status == DebugInfoStatus::kUnreadable || reading.status == DebugInfoStatus::kNoEntry)
    std::cerr << "warning: " << reading.context << ": " << reading.message
              << ": the signature is not compared\n";
  // Only kWarning findings count as disagreement; other kinds are printed and leave the result
  // alone.
  bool disagrees = false;
  for (const DebugFinding& f : check.findings) {
    // A derived signature is compared with nothing: the input's own section
    // is replaced.
    if (r.fromDebugInfo && f.kind == DebugFinding::Kind::kWarning) continue;
    std::cerr << formatFinding(f) << '\n';
    disagrees = disagrees || f.kind == DebugFinding::Kind::kWarning;
  }
  // Tested after the loop so that every finding kept is printed before the refusal.
  if (disagrees && r.strict)
    return say(1,
               "the signature disagrees with the debug information (--strict); nothing was "
               "written");
  // Same value as kGoOn; *text is set by now.
  return -1;
}

}  // namespace kxc_tools
