// kxc-inspect: shows what the kernel compiler library makes of a kernel
// file, says why it refuses one, and reads or writes serialized compile-out
// lists. It runs the library's own import and list reader with a
// diagnostics sink, so its verdicts are the library's.
#include <iostream>
#include <new>
#include <string>

#include "common/quoted.h"
#include "inspect/inspect_commands.h"
#include "inspect/inspect_json.h"
#include "inspect/inspect_options.h"
#include "support/file_io.h"
#include "support/tool_main.h"

using namespace kxc_tools;

extern const unsigned char kSampleKernel[];
extern const unsigned long kSampleKernel_size;

namespace {

// Reads the kernel file (or takes the sample) and inspects it.
int inspectKernelFile(const InspectOptions& options) {
  KernelInput input;
  std::string error;
  if (options.kernelFile) {
    input.identity.resize(1);
    if (!readWholeFile(*options.kernelFile, input.bytes, &error, kMaxKernelFileBytes, 0,
                       &input.identity[0], kElfMagic) ||
        (input.bytes.empty() &&
         (error = kx_compiler::escaped(*options.kernelFile) + " is empty", true))) {
      std::cerr << "kxc-inspect: " << error << '\n';
      if (options.json) printUnreadableJson(*options.kernelFile, error, JsonInput::kKernel);
      return 1;
    }
    input.data = input.bytes.data();
    input.size = input.bytes.size();
    input.name = *options.kernelFile;
  } else {
    input.data = kSampleKernel;
    input.size = kSampleKernel_size;
    input.name = "the embedded sample kernel";
    input.embedded = true;
    if (!options.json)
      std::cout << "No kernel file given: inspecting the sample kernel built into kxc-inspect ("
                << input.size << " bytes, examples/sample_kernel/saxpy.kx.elf)\n";
  }
  return inspectKernel(options, input);
}

int run(int argc, char** argv) {
  InspectOptions options;
  std::string error;
  if (!parseInspectOptions(argc, argv, options, &error)) {
    // --json asks for one document on every path, this one too.
    for (int i = 1; i < argc; ++i)
      if (std::string(argv[i]) == "--json") {
        printUsageErrorJson(nullptr, error);
        break;
      }
    return usageError("kxc-inspect", error);
  }
  if (options.help) {
    std::cout << kInspectUsage;
    return 0;
  }
  if (options.readList) return readLists(options);
  // A kernel's JSON document is made whole before it is written, so a run
  // out of memory still gives one: the error's.
  try {
    return inspectKernelFile(options);
  } catch (const std::bad_alloc&) {
    if (!options.json) throw;
    printUnreadableJson(options.kernelFile ? *options.kernelFile : "the embedded sample kernel",
                        "out of memory", JsonInput::kKernel);
    std::cerr << "kxc-inspect: out of memory\n";
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  return runGuarded("kxc-inspect", [&] { return run(argc, argv); });
}
