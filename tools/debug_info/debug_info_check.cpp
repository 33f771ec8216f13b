#include "debug_info_check.h"

#include "facts/elf_listing.h"

namespace {

// The bytes of .qova.kernel.info, or "" when the image has none.
std::string signatureSection(const uint8_t* image, size_t size) {
  const std::optional<ElfListing> listing = listElfSections(image, size);
  if (!listing) return "";
  const ElfSectionInfo* info = listing->find(".qova.kernel.info");
  if (info == nullptr || info->type == kShtNobits || info->offset > size ||
      info->size > size - info->offset)
    return "";
  return std::string(reinterpret_cast<const char*>(image + info->offset), info->size);
}

}  // namespace

DebugInfoCheck checkDebugInfo(const uint8_t* image, size_t size,
                              const std::optional<std::string>& entry,
                              const std::optional<std::string>& signatureText) {
  DebugInfoCheck check;
  check.reading = readEntryParameters(image, size, entry);
  if (check.reading.status != DebugInfoStatus::kRead) return check;
  check.derived = deriveSignature(check.reading.entry, &check.whyNotDerived);
  check.findings = derivationNotes(check.reading.entry);
  const std::string text = signatureText ? *signatureText : signatureSection(image, size);
  for (DebugFinding& f : compareSignature(text, check.reading.entry))
    check.findings.push_back(std::move(f));
  return check;
}

bool debugInfoUsageError(const DebugInfoCheck& check, bool entryGiven) {
  return check.reading.status == DebugInfoStatus::kNeedEntry ||
         (entryGiven && check.reading.status == DebugInfoStatus::kUnavailable);
}

void addDebugWarnings(const DebugInfoCheck& check, kx_compiler::Diagnostics& diag) {
  if (check.reading.status == DebugInfoStatus::kUnreadable)
    diag.warning(check.reading.context, check.reading.message + ": the signature is not compared");
  for (const DebugFinding& f : check.findings)
    if (f.kind == DebugFinding::Kind::kWarning) diag.warning(f.context, f.message, f.offset);
}

std::vector<std::string> debugNoteLines(const DebugInfoCheck& check) {
  std::vector<std::string> lines;
  if (check.reading.status == DebugInfoStatus::kUnavailable)
    lines.push_back("note: section .debug_info: not compared: " + check.reading.message);
  for (const DebugFinding& f : check.findings)
    if (f.kind == DebugFinding::Kind::kNote) lines.push_back(formatFinding(f));
  return lines;
}

void jsonDebugInfo(JsonWriter& j, const DebugInfoCheck& check) {
  j.key("debug_info");
  if (check.reading.status != DebugInfoStatus::kRead) {
    j.null();
    return;
  }
  const EntryParameters& e = check.reading.entry;
  j.beginObject().key("entry").value(e.entry).key("chosen_by").value(e.chosenBy);
  j.key("pointer_bytes").value(uint64_t{e.pointerBytes});
  j.key("parameters").beginArray();
  for (const EntryParameter& p : e.parameters) {
    j.beginObject().key("index").value(uint64_t{p.index}).key("name").value(p.name);
    j.key("name_bytes_omitted").value(uint64_t{p.nameBytesOmitted});
    j.key("c_type").value(p.cType);
    j.key("c_type_bytes_omitted").value(uint64_t{p.cTypeBytesOmitted}).key("word");
    if (p.word.empty())
      j.null();
    else
      j.value(p.word);
    j.key("no_word_reason");
    if (p.noWordReason.empty())
      j.null();
    else
      j.value(p.noWordReason);
    j.key("note");
    if (p.note.empty())
      j.null();
    else
      j.value(p.note);
    j.endObject();
  }
  j.endArray().key("parameters_omitted").value(uint64_t{e.parametersOmitted});
  j.key("derived_signature");
  if (check.derived)
    j.value(*check.derived);
  else
    j.null();
  j.key("notes").beginArray();
  for (const DebugFinding& f : check.findings)
    if (f.kind == DebugFinding::Kind::kNote) j.value(f.message);
  j.endArray().endObject();
}
