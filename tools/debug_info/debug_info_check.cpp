/*
 * Reads the entry function's parameters, derives a signature from them and compares them with the
 * kernel's signature text. The checkDebugInfo overloads feed one another: image bytes become a
 * model, the model yields an entry choice, and the overload taking that choice does the work. The
 * functions after them turn the resulting DebugInfoCheck into an exit decision, warnings and
 * notes, going by the reading's status and each finding's kind.
 */
#include "debug_info_check.h"

#include "common/kernel_sections.h"

namespace kxc_tools {

namespace {

// The bytes of .qova.kernel.info, or "" when the image has none.
std::string signatureSection(const KernelFile& file) {
  const FileSection* info = file.contents(kx_compiler::kSignatureSection);
  if (info == nullptr) return "";
  return std::string(reinterpret_cast<const char*>(file.image + info->offset), info->size);
}

}  // namespace

DebugInfoCheck checkDebugInfo(const uint8_t* image, size_t size,
                              const std::optional<std::string>& entry,
                              const std::optional<std::string>& signatureText) {
  const std::optional<KernelFile> file = readKernelFile(image, size);
  if (file) return checkDebugInfo(*file, entry, signatureText);
  DebugInfoCheck check;
  // Without a model there is nothing to compare, so just the reading is filled, with its status
  // saying why.
  check.reading = readEntryParameters(image, size, entry);
  return check;
}

DebugInfoCheck checkDebugInfo(const KernelFile& file, const std::optional<std::string>& entry,
                              const std::optional<std::string>& signatureText) {
  return checkDebugInfo(file, chooseEntryWithDebugInfo(file, entry), signatureText);
}

DebugInfoCheck checkDebugInfo(const KernelFile& file, const EntryChoice& entry,
                              const std::optional<std::string>& signatureText) {
  DebugInfoCheck check;
  check.reading = readEntryParameters(file, entry);
  // Any other status leaves derived and findings empty, so the reading's message alone explains
  // the result.
  if (check.reading.status != DebugInfoStatus::kRead) return check;
  check.derived = deriveSignature(check.reading.entry, &check.whyNotDerived);
  check.findings = derivationNotes(check.reading.entry);
  // A given but empty text still counts as given: it is compared as no words, and the section is
  // not consulted.
  const std::string text = signatureText ? *signatureText : signatureSection(file);
  for (DebugFinding& f : compareSignature(text, check.reading.entry))
    check.findings.push_back(std::move(f));
  return check;
}

bool debugInfoUsageError(const DebugInfoCheck& check, bool entryGiven) {
  const DebugInfoStatus status = check.reading.status;
  // kNeedEntry ends the run whatever entryGiven says; kNoEntry without a requested entry stays a
  // warning.
  return status == DebugInfoStatus::kNeedEntry ||
         (entryGiven &&
          (status == DebugInfoStatus::kUnavailable || status == DebugInfoStatus::kNoEntry));
}

void addDebugWarnings(const DebugInfoCheck& check, kx_compiler::Diagnostics& diag) {
  if (check.reading.status == DebugInfoStatus::kUnreadable ||
      check.reading.status == DebugInfoStatus::kNoEntry)
    diag.warning(check.reading.context, check.reading.message + ": the signature is not compared");
  for (const DebugFinding& f : check.findings)
    if (f.kind == DebugFinding::Kind::kWarning) diag.warning(f.context, f.message, f.offset);
}

std::vector<std::string> debugNoteLines(const DebugInfoCheck& check) {
  std::vector<std::string> lines;
  // An image without debug information (kNoDebugInfo) gets neither this note nor a warning.
  if (check.reading.status == DebugInfoStatus::kUnavailable)
    lines.push_back("note: section .debug_info: not compared: " + check.reading.message);
  for (const DebugFinding& f : check.findings)
    if (f.kind == DebugFinding::Kind::kNote) lines.push_back(formatFinding(f));
  return lines;
}

}  // namespace kxc_tools
