/*
 * Inspects one kernel, or prints the lists of a stream file, and turns the outcome into the exit
 * status. For a kernel, the disassembler is opened and the memory map chosen before the kernel's
 * facts are read, so a bad setup ends the run early. The same facts then feed the saved list, if
 * asked for, and one of four outputs: JSON, listing, check or full report. Both listing forms go
 * through streamDisassembly and differ only in the output object they hand it. For a stream,
 * records are read in turn until the bytes run out or one is refused.
 */
#include "inspect/inspect_commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "common/diagnostics.h"
#include "disasm_print.h"
#include "disassembly.h"
#include "facts/attribute_readings.h"
#include "facts/kernel_facts.h"
#include "inspect/inspect_check.h"
#include "inspect/inspect_json.h"
#include "inspect/inspect_report.h"
#include "kx_compiler.h"
#include "placement/memory_map_file.h"
#include "serialize/list_serializer.h"
#include "support/file_io.h"
#include "support/output_file.h"
#include "support/text_forms.h"

namespace kxc_tools {

namespace {

using kx_compiler::Diagnostic;
using kx_compiler::Diagnostics;

// Writes the kernel's compile-out list to path, committed whole or not at
// all, never over one of inputs (the kernel file).
SaveListOutcome saveList(const LinkOut* linkOut, const std::string& path,
                         const std::vector<struct stat>& inputs) {
  // written stays false until commit succeeds, so an early return below reports a failure together
  // with its error.
  SaveListOutcome outcome;
  outcome.file = path;
  KXReadWriteStream* stream = kxCreateWriteStream(nullptr);
  uint32_t size = 0;
  void* bytes = nullptr;
  // The serializer returns 0 on failure. bytes then stays null, as it does when no stream could be
  // made, and the one check below covers both.
  if (stream != nullptr && kxSerializeCompileOutList(stream, nullptr, linkOut->compileOuts) != 0)
    bytes = kxFlushWriteStream(stream, &size);
  // The stream is released before the check so that the failing path frees it too. The flushed
  // buffer outlives it and is freed here separately.
  kxFreeReadWriteStream(stream);
  if (bytes == nullptr) {
    outcome.error = "the compile-out list could not be serialized";
    return outcome;
  }
  const auto* data = static_cast<const unsigned char*>(bytes);
  // With the bytes copied into a vector, the flushed buffer can go at once and the later returns
  // have nothing to release.
  const std::vector<unsigned char> image(data, data + size);
  std::free(bytes);
  OutputFile output("kxc-inspect");
  if (!output.open(path, inputs, InputAsOutput::kRefused, &outcome.error)) return outcome;
  if (!writeAll(output.descriptor(), image.data(), image.size())) {
    outcome.error = kx_compiler::escaped(path) + ": " + std::strerror(errno);
    return outcome;
  }
  outcome.written = output.commit(image, &outcome.error);
  // Set even when commit failed, so the size means something only while written is true.
  outcome.bytes = size;
  return outcome;
}

}  // namespace

// Lists the instruction buffer into out as it is decoded. A listing that
// runs out of memory part way is closed by out (its error line, or the
// JSON document's error) before the failure goes on. False with
// *unavailable set when LLVM refuses the target.
bool streamDisassembly(Disassembler& disassembler, const KernelFacts& facts,
                       const InspectOptions& options, DisasmOutput& out, std::string* unavailable) {
  try {
    out.start();
    const DisasmInput input{facts.file ? &*facts.file : nullptr, facts.data,
                            static_cast<size_t>(facts.size), archString(facts.attributes)};
    return disassembler.list(input, DisasmOptions{options.mattr}, out, unavailable);
  } catch (const std::bad_alloc&) {
    out.stop("out of memory");
    // Rethrown because the two callers end differently: the JSON path catches it and still closes
    // its document, while the text path lets it travel on.
    throw;
  }
}

// --disassemble's report: the import's verdict and warnings, then the
// listing. Returns -1, or the exit status when LLVM refuses the target.
int printDisassemblyReport(Disassembler& disassembler, const KernelFacts& facts,
                           const InspectOptions& options, const std::string& name, bool* failed) {
  // A refused kernel is still listed. The error changes only the first line here, and
  // inspectKernel turns it into status 1 at its end.
  const Diagnostic* error = facts.error();
  std::cout << "Import: " << (error ? kx_compiler::formatDiagnostic(*error) : "ok") << '\n';
  for (const Diagnostic* w : facts.diagnostics.warnings())
    std::cout << "  " << kx_compiler::formatDiagnostic(*w) << '\n';
  TextDisassembly out(std::cout);
  std::string unavailable;
  if (!streamDisassembly(disassembler, facts, options, out, &unavailable)) {
    std::cerr << "kxc-inspect: " << unavailable << '\n';
    return 2;
  }
  if (!out.unlistable().empty())
    std::cerr << "kxc-inspect: " << kx_compiler::escaped(name)
              << ": cannot disassemble: " << out.unlistable() << '\n';
  *failed = out.failed();
  // -1 leaves the status to inspectKernel, which weighs *failed together with the import's verdict
  // and the saved list.
  return -1;
}

// When several output options are given, --json decides first, then --disassemble, then --check,
// and the full report is what remains. Under --json, --disassemble adds its listing to the
// document and --check changes nothing here.
int inspectKernel(const InspectOptions& options, const KernelInput& input) {
  Disassembler disassembler;
  // Opened ahead of everything else, so a missing disassembler ends the run before a report is
  // begun or a list file written.
  if (options.disassemble) {
    std::string unavailable;
    if (!disassembler.open(&unavailable)) {
      std::cerr << "kxc-inspect: " << unavailable << '\n';
      if (options.json) printUsageErrorJson(input.embedded ? nullptr : &input.name, unavailable);
      return 2;
    }
  }
  kxc_map::MemoryMap map;
  std::string mapError;
  if (!memoryMapInForce(options.memoryMap, map, &mapError)) {
    std::cerr << "kxc-inspect: " << mapError << '\n';
    if (options.json) printUsageErrorJson(input.embedded ? nullptr : &input.name, mapError);
    return 2;
  }
  // Under --json the library's own output is captured, to become the document's library_output,
  // instead of passing through.
  KernelFacts facts = readKernelFacts(
      input.data, input.size, options.json ? LibraryOutput::kCapture : LibraryOutput::kPassThrough,
      options.entry, DebugInfo::kCompare, options.isa ? &*options.isa : nullptr);
  checkPlacementOf(facts, map);
  // Must stay ahead of the saving below: an entry that cannot be used then leaves no list file
  // behind.
  if (debugInfoUsageError(facts.debug, options.entry.has_value())) {
    std::cerr << "kxc-inspect: " << kx_compiler::escaped(input.name) << ": "
              << facts.debug.reading.message << '\n';
    if (options.json)
      printUsageErrorJson(input.embedded ? nullptr : &input.name, facts.debug.reading.message);
    return 2;
  }
  // Empty means --save-list was not given; a failed attempt is a value with written false. The
  // printers and the exit status rely on that difference.
  std::optional<SaveListOutcome> saved;
  if (options.saveList) {
    if (!facts.linkOut)
      saved =
          SaveListOutcome{*options.saveList, false, 0, "the kernel was refused, so it has no list"};
    else
      saved = saveList(facts.linkOut.get(), *options.saveList, input.identity);
    if (!saved->written) std::cerr << "kxc-inspect: " << saved->error << '\n';
  }
  bool listingFailed = false;
  if (options.json) {
    // -1 means the listing set no status of its own. The callback stores 2 or 1 here instead of
    // leaving early, since printKernelJson still has to close the object after it.
    int status = -1;
    printKernelJson(facts, input.embedded ? nullptr : &input.name, saved, [&](std::ostream& out) {
      if (!options.disassemble) return;
      JsonDisassembly listing(out);
      std::string unavailable;
      // An exception that left this callback would skip the closing brace, and the handler in run
      // would then print a second document after the unfinished one.
      try {
        if (!streamDisassembly(disassembler, facts, options, listing, &unavailable)) {
          listing.stop("LLVM cannot disassemble for this target");
          std::cerr << "kxc-inspect: " << unavailable << '\n';
          status = 2;
        }
      } catch (const std::bad_alloc&) {
        // The document is closed with the error; the run still ends here.
        std::cerr << "kxc-inspect: out of memory\n";
        status = 1;
      }
      listingFailed = listing.failed();
    });
    if (status >= 0) return status;
  } else if (options.disassemble) {
    const int status =
        printDisassemblyReport(disassembler, facts, options, input.name, &listingFailed);
    if (status >= 0) return status;
  } else if (options.check) {
    printCheck(facts);
  } else {
    std::optional<std::string> savedLine;
    if (saved && saved->written)
      savedLine = "Compile-out list written to " + kx_compiler::escaped(saved->file) + " (" +
                  byteCount(saved->bytes) + ")";
    printKernelReport(facts, input.name, savedLine);
  }
  // The output is already printed by now. A refused import, a list asked for but not written, or a
  // failed listing each makes the status 1.
  return facts.error() != nullptr || (saved && !saved->written) || listingFailed ? 1 : 0;
}

// Lists are printed as they are read, so the valid ones ahead of a bad record still appear; the
// error follows them and the status is 1.
int readLists(const InspectOptions& options) {
  std::vector<unsigned char> bytes;
  std::string error;
  const std::string& name = *options.readList;
  // A stream holds at most what a read stream's 32-bit size reaches.
  if (!readWholeFile(name, bytes, &error, kx_compiler::kListSizeLimit) ||
      (bytes.empty() && (error = kx_compiler::escaped(name) + " holds no list", true)) ||
      (bytes.size() > UINT32_MAX &&
       (error = kx_compiler::escaped(name) + ": too large for a stream (over 4 GiB)", true))) {
    std::cerr << "kxc-inspect: " << error << '\n';
    if (options.json) printUnreadableJson(name, error, JsonInput::kStream);
    return 1;
  }
  // The cast loses nothing, because sizes above UINT32_MAX were turned away above.
  KXReadWriteStream* stream = kxCreateReadStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (stream == nullptr) {
    std::cerr << "kxc-inspect: out of memory\n";
    return 1;
  }
  JsonWriter j(std::cout);
  if (options.json) {
    j.beginObject().key("tool").value("kxc-inspect").key("format").value(uint64_t{1});
    jsonSource(j, &name, bytes.size());
    j.key("lists").beginArray();
  }
  Diagnostics diag;
  uint64_t offset = 0;
  // offset is the start of the next record. In a 64-byte file with records of 40 and 24 bytes it
  // goes 0, 40, 64, and the loop ends there without an error.
  for (int index = 0; offset < bytes.size(); ++index) {
    CompileOutList list = {0, nullptr};
    uint32_t moved = kx_compiler::serializeCompileOutList(stream, nullptr, &list, &diag);
    // Zero bytes moved means the record was not read. Stopping here keeps offset at that record's
    // start, which the message below reports.
    if (moved == 0) break;
    if (options.json) {
      j.beginObject().key("offset").value(offset).key("bytes").value(uint64_t{moved});
      j.key("entries").beginArray();
      for (uint32_t i = 0; i < list.count; ++i) {
        j.beginObject().key("functions");
        // An entry without functions is written as null, so it keeps its place in the array.
        if (list.entries[i]->funcs == nullptr)
          j.null();
        else
          jsonCompileOut(j, list.entries[i]);
        j.endObject();
      }
      j.endArray().endObject();
    } else {
      std::cout << "List " << index << " at offset " << offset << " (" << byteCount(moved)
                << "): " << list.count << (list.count == 1 ? " entry\n" : " entries\n");
      for (uint32_t i = 0; i < list.count; ++i) {
        std::cout << "  entry " << i << '\n';
        printCompileOut(list.entries[i], "    ");
      }
    }
    // The record lives here; release only what reading allocated under it.
    for (uint32_t i = 0; i < list.count; ++i) kxFreeCompileOut(&list.entries[i]);
    std::free(list.entries);
    offset += moved;
  }
  kxFreeReadWriteStream(stream);
  if (options.json) {
    j.endArray();
    // The verdict comes after the lists because it is known only once the loop has ended. No
    // library output is captured for a stream, hence the empty string.
    jsonVerdict(j, diag, "");
    j.endObject().finish();
  } else if (const Diagnostic* e = diag.error()) {
    std::cerr << kx_compiler::formatDiagnostic(*e) << '\n'
              << "kxc-inspect: " << kx_compiler::escaped(name)
              << ": no valid compile-out list at offset " << offset << '\n';
  }
  return diag.error() ? 1 : 0;
}

}  // namespace kxc_tools
