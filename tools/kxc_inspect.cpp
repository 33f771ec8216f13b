// kxc-inspect: shows what the kernel compiler library makes of a kernel
// file, says why it refuses one, and reads or writes serialized compile-out
// lists. It runs the library's own import and list reader with a
// diagnostics sink, so its verdicts are the library's.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "json_writer.h"
#include "kernel/kernel_import.h"
#include "kx_compiler.h"
#include "records/diagnostics.h"
#include "serialize/list_serializer.h"
#include "type_words.h"

// The sample kernel's bytes and their count, defined outside this source. main points an Input
// straight at them when no kernel file is named, so they are neither copied nor freed.
extern const unsigned char kSampleKernel[];
extern const unsigned long kSampleKernel_size;

namespace {

using kx_compiler::Diagnostic;
using kx_compiler::Diagnostics;

// Printed by --help on standard output. A usage error prints just its message and a hint. The exit
// statuses promised here are the values that main, inspectKernel and readLists return, so change
// them together.
const char kUsage[] =
    "usage: kxc-inspect [--json] [--save-list FILE] [KERNEL_FILE]\n"
    "       kxc-inspect --check [--json] KERNEL_FILE\n"
    "       kxc-inspect [--json] --read-list FILE\n"
    "\n"
    "Imports KERNEL_FILE (a kernel ELF image) with the kernel compiler library\n"
    "and prints the LinkOut it makes: buffer sizes, stack sizes with margins,\n"
    "local footprint, async-copy reserve and the argument signature, then the\n"
    "kernel's exe-info flags and binary version. Without KERNEL_FILE it\n"
    "inspects the sample kernel built into the tool.\n"
    "\n"
    "  --check           print the verdict (\"ok\" or the check that refused the\n"
    "                    kernel), then any warnings, one per line\n"
    "  --json            print the report as one JSON object (see the README)\n"
    "  --save-list FILE  also write the kernel's compile-out list to FILE as a\n"
    "                    serialized stream\n"
    "  --read-list FILE  read the serialized stream in FILE and print every\n"
    "                    compile-out list in it\n"
    "  --help            show this text\n"
    "\n"
    "Exit status: 0 on success, 1 when a file cannot be read or is refused,\n"
    "2 for a usage error.\n";

// What main gathers from the command line. An empty string means the file or option was not given;
// later code tests empty() and keeps no separate flag.
struct Options {
  std::string kernelFile;
  std::string saveList;
  std::string readList;
  bool check = false;
  bool json = false;
};

// The commands read data and size; bytes only owns the storage when a file was read. Since data
// then points into this object's own vector, a copy of an Input would still point at the first
// one's storage, and bytes must not change once data is set.
struct Input {
  std::vector<unsigned char> bytes;  // empty for the embedded sample
  const unsigned char* data = nullptr;
  uint64_t size = 0;
  std::string name;
  bool embedded = false;
};

// Hands back exit status 2, so main can report the error and leave in one return statement.
int usageError(const std::string& message) {
  std::cerr << "kxc-inspect: " << message << "\nTry 'kxc-inspect --help'.\n";
  return 2;
}

// Reads a whole file; on failure prints a one-line error naming it.
bool readFile(const std::string& path, Input& input) {
  // Cleared so that a code left by some earlier call is not printed as the reason this open
  // failed. If the open leaves it at 0, ENOENT stands in.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "kxc-inspect: " << path << ": " << std::strerror(errno ? errno : ENOENT) << '\n';
    return false;
  }
  input.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::cerr << "kxc-inspect: " << path << ": " << std::strerror(errno ? errno : EIO) << '\n';
    return false;
  }
  // Taken only once bytes has its final length, because growing the vector can move its storage.
  // An empty file gives size 0, and data may then be null.
  input.data = input.bytes.data();
  input.size = input.bytes.size();
  input.name = path;
  return true;
}

// Runs fn with standard error going to a temporary file; returns what was
// written there.
template <typename Fn>
std::string capturingStderr(Fn fn) {
  // Text already buffered belongs on the real standard error, so it is pushed out before
  // descriptor 2 changes.
  std::cerr.flush();
  std::fflush(stderr);
  FILE* sink = std::tmpfile();
  // Keeps a second descriptor on the real standard error for the restore below. Switching at
  // descriptor level catches std::cerr and C stdio alike.
  int saved = sink ? dup(2) : -1;
  // Without a temporary file or a working redirect, fn still runs: its messages go to the real
  // standard error and the result is empty. Failing to capture thus never stops the import.
  if (saved < 0 || dup2(fileno(sink), 2) < 0) {
    if (sink) std::fclose(sink);
    if (saved >= 0) close(saved);
    fn();
    return "";
  }
  fn();
  // Flushed while descriptor 2 still leads to the sink. Text left in a buffer would come out on
  // the real standard error after the restore and be absent from the result.
  std::cerr.flush();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  // Descriptor 2 shared the sink's file position, which now stands after the last byte written, so
  // reading must go back to the start.
  std::rewind(sink);
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, sink)) > 0) text.append(buffer, n);
  std::fclose(sink);
  return text;
}

// Pads to 16 digits so that columns line up: 42 gives 0x000000000000002a. The 18 characters and
// the closing zero fit in the 24 bytes.
std::string hex16(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
  return text;
}

// ---- Text output -----------------------------------------------------------

void printArguments(const ArgTypeCode* codes, uint32_t count, const std::string& indent) {
  for (uint32_t k = 0; k < count; ++k) {
    ArgOutInfo arg;
    kxGetArgOutInfo(&arg, codes, k);
    std::cout << indent << "arg " << k << "  " << hex16(arg.typeCode) << "  "
              << typeWordOf(arg.typeCode) << "  " << kxGetTySize(arg.typeCode) << " bytes\n";
  }
}

// Prints one line for each function and its arguments two spaces deeper. It serves both a kernel's
// own signature and the entries of a list read from a stream, which differ only in indent.
void printCompileOut(const CompileOut* out, const std::string& indent) {
  CompileOutInfo info;
  kxGetCompileOutInfo(&info, out);
  for (uint32_t j = 0; j < info.funcCount; ++j) {
    FuncOutInfo func;
    kxGetFuncOutInfo(&func, info.funcs, j);
    std::cout << indent << "function " << j << " (" << func.name << "): " << func.argCount
              << (func.argCount == 1 ? " argument\n" : " arguments\n");
    printArguments(func.argTypes, func.argCount, indent + "  ");
  }
  if (info.funcCount == 0) std::cout << indent << "no functions\n";
}

void printLinkOut(const LinkOut* linkOut) {
  LinkOutInfo info;
  kxGetLinkOutInfo(&info, linkOut);
  // setw holds for the next item only, but std::left stays set on the stream, so std::right is put
  // back after the name to leave std::cout as other output expects it.
  auto row = [](const char* name, uint64_t value) {
    std::cout << "  " << std::left << std::setw(22) << name << std::right << value << " bytes\n";
  };
  std::cout << "LinkOut\n";
  row("instruction buffer", kxGetLinkOutInstrBuf(linkOut).size);
  row("constant pool", kxGetLinkOutConstPool(linkOut).size);
  row("local image", kxGetLinkOutLocal(linkOut).size);
  row("ELF image", kxGetLinkOutELFSize(linkOut));
  row("SPU stack (margin)", info.spuStackSize);
  row("VCU stack (margin)", info.vcuStackSize);
  row("VPU stack (margin)", info.vpuStackSize);
  row("local footprint", info.localFootprint);
  row("async-copy reserve", info.asyncCopyReserve);
  std::cout << "Signature\n";
  printCompileOut(kxGetBinaryCompileOut(linkOut), "  ");
}

// ---- JSON output -----------------------------------------------------------

void jsonDiagnostic(JsonWriter& j, const Diagnostic& d) {
  // The object begun here is left open. jsonVerdict adds library_output to an error before closing
  // it and closes a warning at once; a new caller must call endObject too.
  j.beginObject().key("context").value(d.context).key("offset");
  // Null keeps a diagnostic without an offset apart from one at offset 0.
  if (d.offset)
    j.value(static_cast<uint64_t>(*d.offset));
  else
    j.null();
  j.key("message").value(d.message).key("text").value(kx_compiler::formatDiagnostic(d));
}

// Adds its keys to the object the caller has open. A null error means the verdict is "ok";
// libraryOutput is written only inside an error.
void jsonVerdict(JsonWriter& j, const Diagnostics& diag, const std::string& libraryOutput) {
  const Diagnostic* error = diag.error();
  j.key("verdict").value(error ? "error" : "ok").key("error");
  if (error) {
    jsonDiagnostic(j, *error);
    j.key("library_output").value(libraryOutput).endObject();
  } else {
    j.null();
  }
  // Written under either verdict, so a kernel that passes can still show warnings, and having none
  // gives an empty array.
  j.key("warnings").beginArray();
  for (const Diagnostic* w : diag.warnings()) {
    jsonDiagnostic(j, *w);
    j.endObject();
  }
  j.endArray();
}

// Writes a bare array, so the caller must have written the key before it. jsonCompileOut works the
// same way.
void jsonArguments(JsonWriter& j, const ArgTypeCode* codes, uint32_t count) {
  j.beginArray();
  for (uint32_t k = 0; k < count; ++k) {
    j.beginObject()
        .key("index")
        .value(uint64_t{k})
        .key("code")
        .hex(codes[k])
        .key("type")
        .value(typeWordOf(codes[k]))
        .key("size")
        .value(uint64_t{kxGetTySize(codes[k])})
        .endObject();
  }
  j.endArray();
}

void jsonCompileOut(JsonWriter& j, const CompileOut* out) {
  CompileOutInfo info;
  kxGetCompileOutInfo(&info, out);
  j.beginArray();
  for (uint32_t f = 0; f < info.funcCount; ++f) {
    FuncOutInfo func;
    kxGetFuncOutInfo(&func, info.funcs, f);
    j.beginObject().key("name").value(func.name).key("arguments");
    jsonArguments(j, func.argTypes, func.argCount);
    j.endObject();
  }
  j.endArray();
}

void jsonSource(JsonWriter& j, const Input& input) {
  j.key("source").beginObject().key("file");
  // The sample has no path, so its file is null and embedded_sample tells why.
  if (input.embedded)
    j.null();
  else
    j.value(input.name);
  j.key("embedded_sample").value(input.embedded).key("bytes").value(input.size).endObject();
}

void jsonExeInfo(JsonWriter& j, uint64_t flags) {
  static const char* const kNames[8] = {"KX_EXFB_G",
                                        "KX_EXFB_HAS_ASYNC_COPY",
                                        "KX_EXFB_HAS_EDMA",
                                        "KX_EXFB_HAS_HSE_SET_WAIT",
                                        "KX_EXFB_HAS_HSE_WAIT",
                                        "KX_EXFB_HAS_HSE_WAKE",
                                        "KX_EXFB_QOVA25",
                                        "KX_EXFB_USE_OSG_BUFFER"};
  j.key("exe_info").beginObject().key("flags").hex(flags).key("names").beginArray();
  for (int bit = 0; bit < 8; ++bit)
    if (flags & (uint64_t{1} << bit)) j.value(kNames[bit]);
  j.endArray().key("unknown_bits").hex(flags & ~uint64_t{1023}).endObject();
}

// Adds two members, linkout and signature, to the report object the caller holds open. The braces
// in uint64_t{...} refuse narrowing, so a size field that became signed would stop the build.
void jsonLinkOut(JsonWriter& j, const LinkOut* linkOut) {
  LinkOutInfo info;
  kxGetLinkOutInfo(&info, linkOut);
  j.key("linkout")
      .beginObject()
      .key("instruction_bytes")
      .value(uint64_t{kxGetLinkOutInstrBuf(linkOut).size})
      .key("constant_pool_bytes")
      .value(uint64_t{kxGetLinkOutConstPool(linkOut).size})
      .key("local_image_bytes")
      .value(uint64_t{kxGetLinkOutLocal(linkOut).size})
      .key("elf_bytes")
      .value(uint64_t{kxGetLinkOutELFSize(linkOut)})
      .key("spu_stack_bytes")
      .value(uint64_t{info.spuStackSize})
      .key("vcu_stack_bytes")
      .value(uint64_t{info.vcuStackSize})
      .key("vpu_stack_bytes")
      .value(uint64_t{info.vpuStackSize})
      .key("local_footprint_bytes")
      .value(uint64_t{info.localFootprint})
      .key("async_copy_reserve_bytes")
      .value(uint64_t{info.asyncCopyReserve})
      .endObject();
  CompileOutInfo signature;
  kxGetCompileOutInfo(&signature, kxGetBinaryCompileOut(linkOut));
  FuncOutInfo func;
  kxGetFuncOutInfo(&func, signature.funcs, 0);
  j.key("signature");
  jsonArguments(j, func.argTypes, func.argCount);
}

// ---- Commands --------------------------------------------------------------

bool saveList(const LinkOut* linkOut, const std::string& path, bool quiet) {
  KXReadWriteStream* stream = kxCreateWriteStream(nullptr);
  uint32_t size = 0;
  void* bytes = nullptr;
  // The flush runs only after the serializer returns nonzero. A stream that could not be made and
  // a list that could not be written both leave bytes null, so one test below covers both.
  if (stream != nullptr && kxSerializeCompileOutList(stream, nullptr, linkOut->compileOuts) != 0)
    bytes = kxFlushWriteStream(stream, &size);
  // bytes is still used after the stream is gone: this function owns the flushed buffer and
  // releases it with std::free.
  kxFreeReadWriteStream(stream);
  if (bytes == nullptr) {
    std::cerr << "kxc-inspect: the compile-out list could not be serialized\n";
    return false;
  }
  errno = 0;
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(bytes), size);
  // Closing first pushes the last buffered bytes to the file, so a full disk shows in the test of
  // out below. Left to the destructor, that failure would go unseen.
  out.close();
  std::free(bytes);
  if (!out) {
    std::cerr << "kxc-inspect: " << path << ": " << std::strerror(errno ? errno : EIO) << '\n';
    return false;
  }
  // quiet is set under --json, where a line of plain text would spoil the single JSON object on
  // standard output.
  if (!quiet) std::cout << "Compile-out list written to " << path << " (" << size << " bytes)\n";
  return true;
}

// Imports, reports, saves, then frees. The text report relies on importKernel having set linkOut
// whenever diag holds no error.
int inspectKernel(const Options& options, const Input& input) {
  LinkOut* linkOut = nullptr;
  Diagnostics diag;
  auto import = [&] { kx_compiler::importKernel(input.data, input.size, &linkOut, &diag); };
  std::string libraryOutput;
  // Only the JSON report has a place for what the library prints, so only there is it captured;
  // otherwise it goes straight to standard error.
  if (options.json)
    libraryOutput = capturingStderr(import);
  else
    import();
  const Diagnostic* error = diag.error();
  const uint32_t size32 = static_cast<uint32_t>(input.size);

  if (options.json) {
    JsonWriter j(std::cout);
    j.beginObject().key("tool").value("kxc-inspect").key("format").value(uint64_t{1});
    jsonSource(j, input);
    jsonVerdict(j, diag, libraryOutput);
    if (linkOut != nullptr) {
      jsonLinkOut(j, linkOut);
    } else {
      // A refused kernel still gets both keys, as null, so a reader finds the same top-level keys
      // in either case.
      j.key("linkout").null().key("signature").null();
    }
    // Exe info and binary version are read from the image, not from the LinkOut, so the JSON
    // report has them for a refused kernel as well.
    jsonExeInfo(j, _kxGetExeInfo(input.data, size32));
    j.key("binary_version").value(int64_t{_kxGetBinaryVersion(input.data, size32)});
    j.endObject().finish();
  } else if (options.check) {
    // Under --check a refusal is the answer asked for, so it goes to standard output; the exit
    // status is still 1.
    std::cout << (error ? kx_compiler::formatDiagnostic(*error) : "ok") << '\n';
    for (const Diagnostic* w : diag.warnings())
      std::cout << kx_compiler::formatDiagnostic(*w) << '\n';
  } else if (error != nullptr) {
    std::cerr << kx_compiler::formatDiagnostic(*error) << '\n'
              << "kxc-inspect: " << input.name << ": the library refused the kernel\n";
  } else {
    printLinkOut(linkOut);
  }

  bool saved = true;
  // saveList reads the list through linkOut, so the LinkOut is freed only after it.
  if (linkOut != nullptr) {
    if (!options.saveList.empty()) saved = saveList(linkOut, options.saveList, options.json);
    kxFreeLinkOut(&linkOut);
  }
  // These lines need only the input's bytes, which is why they can follow the freeing of the
  // LinkOut.
  if (!options.json && !options.check && error == nullptr) {
    std::cout << "Exe info\n";
    _kxPrintExeInfo(_kxGetExeInfo(input.data, size32));
    std::cout << "Binary version " << _kxGetBinaryVersion(input.data, size32) << '\n';
  }
  // The conditional binds more loosely than ||, so either a refusal or a failed save gives 1.
  return error != nullptr || !saved ? 1 : 0;
}

// Reads serialized lists one after another until the bytes run out or one is refused, printing
// each as it is read. Lists before a bad one therefore stay in the output.
int readLists(const Options& options) {
  Input input;
  if (!readFile(options.readList, input)) return 1;
  // The stream takes a 32-bit size. A file of 4294967296 bytes would be cast to 0, so it is
  // refused before the cast.
  if (input.size > UINT32_MAX) {
    std::cerr << "kxc-inspect: " << input.name << ": too large for a stream (over 4 GiB)\n";
    return 1;
  }
  KXReadWriteStream* stream = kxCreateReadStream(input.data, static_cast<uint32_t>(input.size));
  if (stream == nullptr) {
    std::cerr << "kxc-inspect: out of memory\n";
    return 1;
  }
  JsonWriter j(std::cout);
  // The failures above return before any JSON is begun, so they leave only a message on standard
  // error.
  if (options.json) {
    j.beginObject().key("tool").value("kxc-inspect").key("format").value(uint64_t{1});
    jsonSource(j, input);
    j.key("lists").beginArray();
  }
  Diagnostics diag;
  uint64_t offset = 0;
  // moved is the byte count of the list just read. Lists of 40 and 24 bytes in a 64-byte file
  // start at offsets 0 and 40, and the loop ends at 64.
  for (int index = 0; offset < input.size; ++index) {
    CompileOutList list = {0, nullptr};
    uint32_t moved = kx_compiler::serializeCompileOutList(stream, nullptr, &list, &diag);
    // offset is not advanced here, so it still marks the list that failed, and the message below
    // names it.
    if (moved == 0) break;
    if (options.json) {
      j.beginObject().key("offset").value(offset).key("bytes").value(uint64_t{moved});
      j.key("entries").beginArray();
      for (uint32_t i = 0; i < list.count; ++i) {
        j.beginObject().key("functions");
        // Null marks an entry that has no function table, as distinct from an empty array for a
        // table of no functions.
        if (list.entries[i]->funcs == nullptr)
          j.null();
        else
          jsonCompileOut(j, list.entries[i]);
        j.endObject();
      }
      j.endArray().endObject();
    } else {
      std::cout << "List " << index << " at offset " << offset << " (" << moved
                << " bytes): " << list.count << (list.count == 1 ? " entry\n" : " entries\n");
      for (uint32_t i = 0; i < list.count; ++i) {
        std::cout << "  entry " << i << '\n';
        printCompileOut(list.entries[i], "    ");
      }
    }
    // The record lives here; release only what reading allocated under it.
    for (uint32_t i = 0; i < list.count; ++i) kxFreeCompileOut(&list.entries[i]);
    // The array goes last, since the loop before it still reads its elements.
    std::free(list.entries);
    offset += moved;
  }
  kxFreeReadWriteStream(stream);
  if (options.json) {
    j.endArray();
    // The verdict follows the lists because it is known only once reading has stopped. Nothing is
    // captured in this mode, so the library output is empty.
    jsonVerdict(j, diag, "");
    j.endObject().finish();
  } else if (const Diagnostic* error = diag.error()) {
    std::cerr << kx_compiler::formatDiagnostic(*error) << '\n'
              << "kxc-inspect: " << input.name << ": no valid compile-out list at offset " << offset
              << '\n';
  }
  return diag.error() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Acts as soon as it is reached: words after it are not looked at, but an error in a word
    // before it has already ended the run.
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--save-list" || arg == "--read-list") {
      // The next word is taken as the file name whatever it looks like: "--save-list --json" names
      // a file called --json.
      if (i + 1 == argc) return usageError(arg + " needs a file name");
      (arg == "--save-list" ? options.saveList : options.readList) = argv[++i];
    } else if (arg == "--check") {
      options.check = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" does not get here; the size test lets it through as a file name.
      return usageError("unknown option " + arg);
    } else if (options.kernelFile.empty()) {
      options.kernelFile = arg;
    } else {
      return usageError("more than one kernel file given");
    }
  }
  // Checked after the whole command line is read, so the order of the options does not matter.
  if (!options.readList.empty()) {
    if (!options.kernelFile.empty() || !options.saveList.empty() || options.check)
      return usageError("--read-list takes no kernel file, --save-list or --check");
    return readLists(options);
  }
  // Without this test, --check alone would fall through to the sample kernel and give a verdict on
  // that.
  if (options.check && options.kernelFile.empty()) return usageError("--check needs a kernel file");

  Input input;
  if (!options.kernelFile.empty()) {
    if (!readFile(options.kernelFile, input)) return 1;
  } else {
    input.data = kSampleKernel;
    input.size = kSampleKernel_size;
    input.name = "the embedded sample kernel";
    input.embedded = true;
    // Left out under --json, since this notice would come before the JSON object on standard
    // output.
    if (!options.json)
      std::cout << "No kernel file given: inspecting the sample kernel built into kxc-inspect ("
                << input.size << " bytes, examples/sample_kernel/saxpy.kx.elf)\n";
  }
  return inspectKernel(options, input);
}
