/*
 * Builds the JSON documents for a kernel, a stream and a failed run, key by key on a JsonWriter.
 * Most helpers write a key and its value, while a few write only a value or leave an object open
 * for their caller, so the order of calls fixes the shape of the output. printKernelJson gathers
 * the kernel's parts in memory, writes them, lets a callback stream further keys, and closes the
 * object itself. Failed runs share one routine that puts null where the parts would stand. Where a
 * reading keeps only its first items, a count of the omitted ones goes with them.
 */
#include "inspect/inspect_json.h"

#include <iostream>
#include <sstream>

#include "inspect/report_printer.h"
#include "kernel/exe_info.h"
#include "support/exe_flag_names.h"

namespace kxc_tools {

using kx_compiler::Diagnostic;

namespace {

// Leaves the object open so that a caller can add keys, as jsonVerdict does with library_output.
// Each caller must therefore call endObject itself.
void jsonDiagnostic(JsonWriter& j, const Diagnostic& d) {
  j.beginObject().key("context").value(d.context).key("offset");
  // Tests whether an offset is present, not its value: offset 0 is a real place and is written as
  // 0, not null.
  if (d.offset)
    j.value(static_cast<uint64_t>(*d.offset));
  else
    j.null();
  j.key("message").value(d.message).key("text").value(kx_compiler::formatDiagnostic(d));
}

// JSON keys are strings, so the tag number is written as decimal text; its kept values follow as
// an array in hex.
void jsonKernelTags(JsonWriter& j, const KernelTagValues& tags) {
  j.beginObject();
  for (const auto& [tag, values] : tags) {
    j.key(std::to_string(tag)).beginArray();
    for (uint64_t v : values.first) j.hex(v);
    j.endArray();
  }
  j.endObject();
}

// "debug_info": null without debug information, else the entry, how it was
// chosen, its parameters, the derived signature and the notes.
void jsonDebugInfo(JsonWriter& j, const DebugInfoCheck& check) {
  j.key("debug_info");
  // Any status but kRead gives null, and the entry below is looked at only after this test.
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
    // An empty string stands for "none" here and becomes null, as it does for no_word_reason and
    // note below.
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
  // Only findings of the note kind belong in this array; the others are passed over.
  for (const DebugFinding& f : check.findings)
    if (f.kind == DebugFinding::Kind::kNote) j.value(f.message);
  j.endArray().endObject();
}

// Sums what each tag counted but did not keep: a tag with count 10 and 4 kept values adds 6. The
// subtraction is unsigned, so count must not be smaller than the number kept.
uint64_t omittedValues(const KernelTagValues& tags) {
  uint64_t omitted = 0;
  for (const auto& entry : tags) omitted += entry.second.count - entry.second.first.size();
  return omitted;
}

}  // namespace

void jsonSource(JsonWriter& j, const std::string* file, uint64_t bytes) {
  j.key("source").beginObject().key("file");
  if (file == nullptr)
    j.null();
  else
    j.value(*file);
  j.key("embedded_sample").value(file == nullptr).key("bytes").value(bytes).endObject();
}

// Serves both kernel and stream documents. Only the error object carries library_output; warnings
// are closed as jsonDiagnostic left them.
void jsonVerdict(JsonWriter& j, const kx_compiler::Diagnostics& diag,
                 const std::string& libraryOutput) {
  const Diagnostic* error = diag.error();
  j.key("verdict").value(error ? "error" : "ok").key("error");
  if (error) {
    jsonDiagnostic(j, *error);
    j.key("library_output").value(libraryOutput).endObject();
  } else {
    j.null();
  }
  j.key("warnings").beginArray();
  for (const Diagnostic* w : diag.warnings()) {
    jsonDiagnostic(j, *w);
    j.endObject();
  }
  j.endArray();
}

// Writes a value without a key, so the caller must have written the key first, as readLists does
// with "functions".
void jsonCompileOut(JsonWriter& j, const CompileOut* out) {
  JsonReportPrinter p(j);
  dumpCompileOut(p, out);
}

// unknown_bits keeps the bits outside the known mask: with a mask of 0x7, flags 0x9 would leave
// 0x8.
void jsonExeInfo(JsonWriter& j, uint64_t flags) {
  j.key("exe_info").beginObject().key("flags").hex(flags).key("names").beginArray();
  for (const std::string& name : exeFlagNames(flags)) j.value(name);
  j.endArray().key("unknown_bits").hex(flags & ~kx_compiler::kKnownExeInfoFlags).endObject();
}

void jsonLinkOut(JsonWriter& j, const LinkOut* linkOut) {
  JsonReportPrinter p(j);
  dumpLinkOut(p, linkOut);
  CompileOutInfo signature;
  // The signature is taken from function 0 of the kernel's binary compile-out, not from the
  // LinkOut's own fields.
  kxGetCompileOutInfo(&signature, kxGetBinaryCompileOut(linkOut));
  FuncOutInfo func;
  kxGetFuncOutInfo(&func, signature.funcs, 0);
  j.key("signature");
  p.beginArguments();
  dumpArguments(p, func.argTypes, func.argCount);
  p.endArguments();
}

void jsonAttributeReadings(JsonWriter& j, const AttributeReadings& r) {
  j.key("riscv_attributes");
  if (!r.present) {
    j.null();
    return;
  }
  j.beginObject().key("bytes").value(r.size).key("format_ok").value(r.psabi.formatOk);
  j.key("vendors").beginArray();
  for (const std::string& v : r.psabi.vendors) j.value(v);
  j.endArray().key("vendors_omitted").value(r.psabi.vendorCount - r.psabi.vendors.size());
  j.key("attributes").beginArray();
  // A document of bounded size, however many items the section holds: the
  // reading keeps the first attributes and counts the rest.
  for (const RiscvAttribute& a : r.psabi.attributes) {
    j.beginObject().key("tag").value(a.tag).key("name").value(riscvAttributeName(a.tag));
    j.key("value");
    // Kernel tags are written in hex, the form library_kernel_tags uses below, so the two readings
    // can be compared by eye. Other numbers stay plain.
    if (a.isString)
      j.value(a.text);
    else if (isKernelTag(a.tag))
      j.hex(a.number);
    else
      j.value(a.number);
    j.key("offset").value(a.offset).endObject();
  }
  j.endArray().key("attributes_omitted");
  j.value(r.psabi.attributeCount - r.psabi.attributes.size());
  j.key("problems").beginArray();
  for (const std::string& p : r.psabi.problems) j.value(p);
  j.endArray().key("problems_omitted").value(r.psabi.problemCount - r.psabi.problems.size());
  j.key("library_kernel_tags");
  jsonKernelTags(j, r.libraryKernelTags);
  j.key("library_kernel_values_omitted").value(omittedValues(r.libraryKernelTags));
  j.key("readings_agree").value(r.agree()).endObject();
}

void printKernelJson(const KernelFacts& facts, const std::string* file,
                     const std::optional<SaveListOutcome>& saved,
                     const std::function<void(std::ostream&)>& more) {
  std::ostringstream document;  // written whole, or (out of memory) not at all
  JsonWriter j(document);
  j.beginObject().key("tool").value("kxc-inspect").key("format").value(uint64_t{1});
  jsonSource(j, file, facts.size);
  jsonVerdict(j, facts.diagnostics, facts.libraryOutput);
  // A refused kernel has no LinkOut. Both keys that jsonLinkOut would write are then null, so
  // readers find the same keys either way.
  if (facts.linkOut)
    jsonLinkOut(j, facts.linkOut.get());
  else
    j.key("linkout").null().key("signature").null();
  jsonExeInfo(j, facts.exeFlags);
  j.key("binary_version").value(int64_t{facts.binaryVersion});
  jsonAttributeReadings(j, facts.attributes);
  if (facts.file) {
    JsonReportPrinter p(j);
    dumpPlacement(p, facts.placement);
  } else {
    j.key("placement").null();
  }
  // An entry that was not found is still written when there is a reason to give; null means
  // neither an entry nor a reason.
  if (facts.entry.found || !facts.entry.whyNone.empty()) {
    JsonReportPrinter p(j);
    dumpEntry(p, facts.entry);
  } else {
    j.key("entry").null();
  }
  jsonDebugInfo(j, facts.debug);
  // Unlike the parts above, save_list is left out altogether when it was not asked for.
  if (saved) {
    j.key("save_list").beginObject().key("file").value(saved->file);
    j.key("written").value(saved->written).key("error");
    if (saved->written)
      j.null();
    else
      j.value(saved->error);
    j.endObject();
  }
  // The text still lacks the object's closing brace. Whatever more writes must therefore begin
  // with its own comma, and the brace is printed by hand after it.
  std::cout << document.str();
  if (more) more(std::cout);
  std::cout << "}\n";
}

namespace {

// A document whose run ended before a kernel or stream was read whole.
void printErrorDocument(const std::string* file, const char* context, const std::string& reason,
                        JsonInput input) {
  JsonWriter j(std::cout);
  j.beginObject().key("tool").value("kxc-inspect").key("format").value(uint64_t{1});
  j.key("source").beginObject().key("file");
  if (file != nullptr)
    j.value(*file);
  else
    j.null();
  j.key("embedded_sample").value(false).key("bytes").null().endObject();
  const Diagnostic error{Diagnostic::Severity::kError, context, std::nullopt, reason};
  j.key("verdict").value("error").key("error");
  jsonDiagnostic(j, error);
  // Adds the library_output key that jsonVerdict would write, then closes the object
  // jsonDiagnostic left open.
  j.key("library_output").value("").endObject();
  j.key("warnings").beginArray().endArray();
  // A stream's document gets a null "lists" where a kernel's gets its own null parts; "entry" is
  // written for both.
  if (input == JsonInput::kStream)
    j.key("lists").null();
  else
    j.key("linkout").null().key("signature").null().key("exe_info").null();
  if (input == JsonInput::kKernel)
    j.key("binary_version").null().key("riscv_attributes").null().key("placement").null();
  j.key("entry").null();
  j.endObject().finish();
}

}  // namespace

void printUnreadableJson(const std::string& file, const std::string& reason, JsonInput input) {
  printErrorDocument(&file, "file", reason, input);
}

// Uses the kernel's null parts whichever job the command line asked for.
void printUsageErrorJson(const std::string* file, const std::string& reason) {
  printErrorDocument(file, "usage", reason, JsonInput::kKernel);
}

}  // namespace kxc_tools
