/*
 * Inspects one kernel, or reads back a file of saved compile-out lists. inspectKernel disassembles
 * first if asked, imports the kernel, adds further checks to the same Diagnostics, reports in the
 * one form the options choose, then saves the list and frees the LinkOut. readLists goes through a
 * stream list by list until the bytes run out or a list fails. Both return 0 for success and 1 for
 * failure, and inspectKernel returns 2 when the disassembler is unavailable.
 */
#include "inspect_commands.h"

#include <cstdlib>
#include <iostream>

#include "attribute_readings.h"
#include "disasm_print.h"
#include "disassembly.h"
#include "file_io.h"
#include "inspect_json.h"
#include "inspect_report.h"
#include "kernel/kernel_import.h"
#include "kernel_checks.h"
#include "kx_compiler.h"
#include "records/diagnostics.h"
#include "serialize/list_serializer.h"
#include "stderr_capture.h"
#include "text_forms.h"

namespace {

using kx_compiler::Diagnostic;
using kx_compiler::Diagnostics;

// quiet keeps the confirmation off standard output, where the JSON report goes; errors are printed
// either way.
bool saveList(const LinkOut* linkOut, const std::string& path, bool quiet) {
  KXReadWriteStream* stream = kxCreateWriteStream(nullptr);
  uint32_t size = 0;
  void* bytes = nullptr;
  if (stream != nullptr && kxSerializeCompileOutList(stream, nullptr, linkOut->compileOuts) != 0)
    bytes = kxFlushWriteStream(stream, &size);
  // The flushed bytes outlive the stream and belong to this function, which frees them below.
  // bytes is still null if the stream could not be created or nothing was serialized, so one test
  // covers those failures.
  kxFreeReadWriteStream(stream);
  if (bytes == nullptr) {
    std::cerr << "kxc-inspect: the compile-out list could not be serialized\n";
    return false;
  }
  std::string error;
  const bool written = writeWholeFile(path, bytes, size, &error);
  std::free(bytes);
  if (!written) {
    std::cerr << "kxc-inspect: " << error << '\n';
    return false;
  }
  if (!quiet)
    std::cout << "Compile-out list written to " << path << " (" << byteCount(size) << ")\n";
  return true;
}

}  // namespace

// The first of json, disassemble and check that is set picks the form, and the plain report is
// used when none is. With --json and --disassemble together, the listing goes inside the JSON.
int inspectKernel(const InspectOptions& options, const KernelInput& input) {
  DisasmListing listing;
  if (options.disassemble) {
    listing = disassembleKernel(input.data, input.size, DisasmOptions{options.mattr});
    // Returning before the import leaves no LinkOut to free and no partial report. A failure
    // recorded in listing.error is different: the import is still reported and the result is 1.
    if (!listing.unavailable.empty()) {
      std::cerr << "kxc-inspect: " << listing.unavailable << '\n';
      return 2;
    }
  }
  LinkOut* linkOut = nullptr;
  Diagnostics diag;
  auto import = [&] { kx_compiler::importKernel(input.data, input.size, &linkOut, &diag); };
  std::string libraryOutput;
  // What the library writes to standard error is caught so that it can go into the JSON verdict;
  // in the other forms it goes straight through.
  if (options.json)
    libraryOutput = capturingStderr(import);
  else
    import();
  // Read from the input bytes and not from the LinkOut, so the readings and the checks also cover
  // a kernel the library refused.
  const AttributeReadings readings = readAttributeSection(input.data, input.size);
  checkCompilerOutput(input.data, input.size, readings, diag);
  const Diagnostic* error = diag.error();  // after every entry: it points into diag
  const uint32_t size32 = static_cast<uint32_t>(input.size);

  if (options.json) {
    JsonWriter j(std::cout);
    j.beginObject().key("tool").value("kxc-inspect").key("format").value(uint64_t{1});
    jsonSource(j, input.embedded ? nullptr : &input.name, input.size);
    jsonVerdict(j, diag, libraryOutput);
    if (linkOut != nullptr) {
      jsonLinkOut(j, linkOut);
    } else {
      // Without a LinkOut both keys are still written, as null.
      j.key("linkout").null().key("signature").null();
    }
    jsonExeInfo(j, _kxGetExeInfo(input.data, size32));
    j.key("binary_version").value(int64_t{_kxGetBinaryVersion(input.data, size32)});
    jsonAttributeReadings(j, readings);
    if (options.disassemble) jsonDisassembly(j, listing);
    j.endObject().finish();
  } else if (options.disassemble) {
    std::cout << "Import: " << (error ? kx_compiler::formatDiagnostic(*error) : "ok") << '\n';
    for (const Diagnostic* w : diag.warnings())
      std::cout << "  " << kx_compiler::formatDiagnostic(*w) << '\n';
    if (listing.error.empty()) {
      printDisassembly(std::cout, listing);
    } else {
      std::cerr << "kxc-inspect: " << input.name << ": cannot disassemble: " << listing.error
                << '\n';
    }
  } else if (options.check) {
    std::cout << (error ? kx_compiler::formatDiagnostic(*error) : "ok") << '\n';
    for (const Diagnostic* w : diag.warnings())
      std::cout << kx_compiler::formatDiagnostic(*w) << '\n';
    if (readings.present && !readings.agree())
      std::cout << "note: section .riscv.attributes: " << describeDisagreement(readings) << '\n';
  } else if (error != nullptr) {
    std::cerr << kx_compiler::formatDiagnostic(*error) << '\n'
              << "kxc-inspect: " << input.name << ": the library refused the kernel\n";
  } else {
    printLinkOut(linkOut);
  }

  bool saved = true;
  // The list must be saved before the LinkOut that holds it is freed. The JSON object is already
  // finished by now, so a failed save shows only on standard error and in the return value.
  if (linkOut != nullptr) {
    if (options.saveList) saved = saveList(linkOut, *options.saveList, options.json);
    kxFreeLinkOut(&linkOut);
  }
  // The rest of the plain report follows the save, so the save's confirmation stands between the
  // LinkOut and the exe info.
  if (!options.json && !options.check && !options.disassemble && error == nullptr) {
    std::cout << "Exe info\n";
    _kxPrintExeInfo(_kxGetExeInfo(input.data, size32));
    std::cout << "Binary version " << _kxGetBinaryVersion(input.data, size32) << '\n';
    printAttributeReadings(readings);
    if (!diag.warnings().empty()) std::cout << "Warnings\n";
    for (const Diagnostic* w : diag.warnings())
      std::cout << "  " << kx_compiler::formatDiagnostic(*w) << '\n';
  }
  // Warnings do not change the result; a refused kernel, a failed save or a failed disassembly
  // does.
  return error != nullptr || !saved || !listing.error.empty() ? 1 : 0;
}

int readLists(const InspectOptions& options) {
  std::vector<unsigned char> bytes;
  std::string error;
  const std::string& name = *options.readList;
  if (!readWholeFile(name, bytes, &error)) {
    std::cerr << "kxc-inspect: " << error << '\n';
    return 1;
  }
  // The loop below would run no rounds for an empty file and end in success, so the file is
  // refused here.
  if (bytes.empty()) {
    std::cerr << "kxc-inspect: " << name << " holds no list\n";
    return 1;
  }
  if (bytes.size() > UINT32_MAX) {
    std::cerr << "kxc-inspect: " << name << ": too large for a stream (over 4 GiB)\n";
    return 1;
  }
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
  for (int index = 0; offset < bytes.size(); ++index) {
    CompileOutList list = {0, nullptr};
    uint32_t moved = kx_compiler::serializeCompileOutList(stream, nullptr, &list, &diag);
    // With nothing read, offset would not move and the loop would not end. Lists before this one
    // have already been printed.
    if (moved == 0) break;
    if (options.json) {
      j.beginObject().key("offset").value(offset).key("bytes").value(uint64_t{moved});
      j.key("entries").beginArray();
      for (uint32_t i = 0; i < list.count; ++i) {
        j.beginObject().key("functions");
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
    // Advances only after a good list, so the error below names the start of the failing one:
    // after lists of 40 and 24 bytes, a bad third is reported at offset 64.
    offset += moved;
  }
  kxFreeReadWriteStream(stream);
  if (options.json) {
    j.endArray();
    // The verdict follows the lists because diag is complete only once reading has stopped.
    jsonVerdict(j, diag, "");
    j.endObject().finish();
  } else if (const Diagnostic* e = diag.error()) {
    std::cerr << kx_compiler::formatDiagnostic(*e) << '\n'
              << "kxc-inspect: " << name << ": no valid compile-out list at offset " << offset
              << '\n';
  }
  return diag.error() ? 1 : 0;
}
