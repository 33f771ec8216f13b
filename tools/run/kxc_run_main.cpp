// kxc-run: runs a kernel's SPU code with arguments and reports what it did;
// a thin command line over libqova_kxc_run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "common/quoted.h"
#include "kxc_run.h"
#include "support/file_io.h"
#include "support/json_writer.h"
#include "support/options_once.h"
#include "support/output_file.h"

using namespace kxc_tools;

namespace {

const char kUsage[] =
    "usage: kxc-run KERNEL.kx.elf [ARG...] [--json] [--max-instructions N]\n"
    "               [--memory-map FILE] [--force] [--dump DIR]\n"
    "  one ARG per signature word: a number (decimal, 0x hex, a decimal fraction for f32),\n"
    "  or for a pointer @FILE, TYPE:V,V,... (u32:1,2,3) or zero:BYTES\n";

// The most a kernel file and a map file may hold: far more than any kernel
// or map has, little enough that /dev/zero is refused before memory runs
// out.
constexpr uint64_t kMaxKernelBytes = uint64_t{1} << 29;
constexpr uint64_t kMaxMapBytes = uint64_t{1} << 20;
// How the command line reports what went wrong before or around the run:
// one line on standard error, or with --json one document on standard
// output, in the report's own shape.
struct Reporter {
  bool json = false;

  int fail(int code, const char* status, const std::string& message) const {
    if (!json) {
      std::cerr << "kxc-run: " << message << "\n";
      if (code == 2) std::cerr << kUsage;
      return code;
    }
    std::ostringstream out;
    JsonWriter w(out);
    w.beginObject().key("tool").value("kxc-run").key("format").value(uint64_t{1});
    w.key("status").value(status).key("message").value(message);
    w.key("signature").beginArray().endArray().key("warnings").beginArray().endArray();
    w.key("run").null().endObject().finish();
    std::cout << out.str();
    return code;
  }
  int usage(const std::string& message) const { return fail(2, "usage", message); }
};

bool readInput(const std::string& path, uint64_t cap, std::vector<unsigned char>& bytes,
               std::string& error, struct stat* identity, std::string_view magic = {}) {
  if (readWholeFile(path, bytes, &error, cap, 0, identity, magic)) return true;
  error = kx_compiler::escapedCut(path) + fileErrorReason(error, path);
  return false;
}

// Writes a buffer whole as DIR/argN.bin through the tools' OutputFile: an
// exclusive temporary beside it, removed on every path and ending signal,
// renamed over the name with the mode an existing file had (a new one's by
// the umask).
bool writeDump(const std::string& dir, const KxcRunBuffer& b,
               const std::vector<struct stat>& inputs, std::string& name, std::string& error) {
  name = dir + "/arg" + std::to_string(b.argIndex) + ".bin";
  OutputFile out("kxc-run");
  if (!out.open(name, inputs, InputAsOutput::kReplaced, &error)) return false;
  if (!writeAll(out.descriptor(), b.data, b.size)) {
    error = kx_compiler::escaped(name) + ": " + std::strerror(errno);
    return false;
  }
  std::vector<unsigned char> image;
  if (out.writesInPlace()) image.assign(b.data, b.data + b.size);
  return out.commit(image, &error);
}

// What --dump did: the files written, and those it could not write, why.
struct DumpResult {
  std::vector<std::string> written, failed, errors;
};

// The report's JSON document with a "dump" member, so that it says what
// the exit status says when a file could not be written.
std::string withDump(const std::string& document, const std::string& dir, const DumpResult& d) {
  const size_t close = document.rfind('}');
  if (close == std::string::npos) return document;
  std::string member = ", \"dump\": {\"folder\": ";
  kx_compiler::appendJsonString(member, dir);
  member += ", \"written\": [";
  for (size_t i = 0; i < d.written.size(); ++i) {
    if (i) member += ", ";
    kx_compiler::appendJsonString(member, d.written[i]);
  }
  member += "], \"failed\": [";
  for (size_t i = 0; i < d.failed.size(); ++i) {
    member += i ? ", {\"file\": " : "{\"file\": ";
    kx_compiler::appendJsonString(member, d.failed[i]);
    member += ", \"error\": ";
    kx_compiler::appendJsonString(member, d.errors[i]);
    member += "}";
  }
  member += "]}";
  return document.substr(0, close) + member + document.substr(close);
}

int run(int argc, char** argv, Reporter& reporter) {
  std::string kernelPath, mapPath, dumpDir;
  std::vector<std::string> args;
  bool options = true, haveKernel = false;
  KxcRunOptions opts{};
  OptionsOnce once;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (options && a == "--") {
      options = false;
    } else if (options && a == "--json") {
      reporter.json = true;
    } else if (options && a == "--force") {
      opts.force = 1;
    } else if (options && a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (options && (a == "--max-instructions" || a == "--memory-map" || a == "--dump")) {
      if (i + 1 >= argc) return reporter.usage(a + " needs a value");
      if (std::string twice = once.repeated(a); !twice.empty()) return reporter.usage(twice);
      const char* v = argv[++i];
      // An empty name ("--memory-map $MAP" with MAP unset) would silently
      // mean the reference map, or no dump.
      if (*v == '\0' && a != "--max-instructions") return reporter.usage(a + " needs a name");
      if (a == "--memory-map") mapPath = v;
      if (a == "--dump") dumpDir = v;
      if (a == "--max-instructions") {
        char* end = nullptr;
        errno = 0;
        const unsigned long long n = std::strtoull(v, &end, 10);
        if (*v < '0' || *v > '9' || *end != '\0' || errno != 0 || n == 0)
          return reporter.usage("--max-instructions " + kx_compiler::escapedCut(v) +
                                ": not a count above 0");
        opts.maxInstructions = n;
      }
    } else if (options && a.size() > 2 && a.compare(0, 2, "--") == 0) {
      return reporter.usage("unknown option " + kx_compiler::escapedCut(a));
    } else if (!haveKernel) {
      kernelPath = a;
      haveKernel = true;
    } else {
      args.push_back(a);
    }
  }
  if (!haveKernel) return reporter.usage("no kernel given");
  // Before the run, so that a mistyped folder costs no run: it is not made.
  struct stat folder;
  if (!dumpDir.empty() && ::stat(dumpDir.c_str(), &folder) != 0)
    return reporter.usage("--dump " + kx_compiler::escapedCut(dumpDir) + ": " +
                          std::strerror(errno) + " (the folder is not made; make it first)");
  if (!dumpDir.empty() && !S_ISDIR(folder.st_mode))
    return reporter.usage("--dump " + kx_compiler::escapedCut(dumpDir) + ": is no folder");
  std::vector<unsigned char> image, mapBytes;
  std::string error, mapText;
  std::vector<struct stat> inputs(2);
  if (!readInput(kernelPath, kMaxKernelBytes, image, error, &inputs[0], kElfMagic))
    return reporter.fail(1, "refused", error);
  if (!mapPath.empty()) {
    if (!readInput(mapPath, kMaxMapBytes, mapBytes, error, &inputs[1]))
      return reporter.usage("memory map " + error);
    mapText.assign(mapBytes.begin(), mapBytes.end());
    // The library takes the text up to its first zero byte: one there is
    // refused here, where the whole file is known.
    const size_t zero = mapText.find('\0');
    if (zero != std::string::npos)
      return reporter.usage(
          "memory map " + kx_compiler::escapedCut(mapPath) + ", line " +
          std::to_string(
              1 + std::count(mapText.begin(), mapText.begin() + static_cast<long>(zero), '\n')) +
          ": a zero byte: this is no text file");
    opts.memoryMapText = mapText.c_str();
    opts.memoryMapName = mapPath.c_str();
  }
  if (mapPath.empty()) inputs.resize(1);
  std::vector<const char*> texts;
  for (const std::string& a : args) texts.push_back(a.c_str());
  KxcRunResult* result = kxcRunKernel(image.data(), image.size(),
                                      static_cast<uint32_t>(texts.size()), texts.data(), &opts);
  if (result == nullptr) return reporter.fail(1, "refused", "out of memory");
  const int32_t status = kxcRunStatus(result);
  int code = status == KXC_RUN_RETURNED ? 0 : status == KXC_RUN_USAGE ? 2 : 1;
  // The buffers are written before the report, which says whether they were.
  const bool dumping = !dumpDir.empty() && (status == KXC_RUN_RETURNED ||
                                            status == KXC_RUN_STOPPED || status == KXC_RUN_LIMIT);
  DumpResult dump;
  if (dumping) {
    for (uint32_t i = 0; i < kxcRunBufferCount(result); ++i) {
      KxcRunBuffer b;
      kxcRunGetBuffer(&b, result, i);
      std::string name;
      if (writeDump(dumpDir, b, inputs, name, error)) {
        dump.written.push_back(name);
      } else {
        dump.failed.push_back(name);
        dump.errors.push_back(error);
        code = 1;
      }
    }
  }
  if (reporter.json) {
    const std::string document = kxcRunReportJson(result);
    std::cout << (dumping ? withDump(document, dumpDir, dump) : document);
  } else if (status == KXC_RUN_USAGE || status == KXC_RUN_REFUSED) {
    std::cerr << kxcRunReportText(result);
    if (status == KXC_RUN_USAGE) std::cerr << kUsage;
  } else {
    std::cout << kxcRunReportText(result);
  }
  for (const std::string& e : dump.errors) std::cerr << "kxc-run: --dump " << e << "\n";
  // A partial set says what it holds.
  if (!dump.failed.empty()) {
    std::string line = "kxc-run: --dump wrote ";
    for (size_t i = 0; i < dump.written.size(); ++i)
      line += (i ? ", " : "") + kx_compiler::escapedCut(dump.written[i]);
    line += dump.written.empty() ? "nothing" : "";
    line += "; not ";
    for (size_t i = 0; i < dump.failed.size(); ++i)
      line += (i ? ", " : "") + kx_compiler::escapedCut(dump.failed[i]);
    std::cerr << line << "\n";
  }
  kxcRunFree(&result);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  Reporter reporter;
  // Known before anything can fail, so that every failure is a document.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
    if (std::strcmp(argv[i], "--json") == 0) reporter.json = true;
  int code = 1;
  try {
    code = run(argc, argv, reporter);
  } catch (const std::bad_alloc&) {
    code = reporter.fail(1, "refused", "out of memory");
  } catch (const std::exception& e) {
    code = reporter.fail(1, "refused", kx_compiler::escapedCut(e.what()));
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "kxc-run: cannot write the report\n";
    return 1;
  }
  return code;
}
