// What one run of a tool knows of a kernel image, read once: the library's
// import with its diagnostics, the model of the file, both readings of the
// attribute section, the exe-info flags and the binary version. The
// report, --check, --json and kxc-pack's verify step are each a function of
// these facts.
#ifndef KXC_TOOLS_KERNEL_FACTS_H
#define KXC_TOOLS_KERNEL_FACTS_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/diagnostics.h"
#include "debug_info/debug_info_check.h"
#include "facts/attribute_readings.h"
#include "facts/target_isa.h"
#include "kx_compiler.h"
#include "memory_map/memory_map.h"
#include "model/kernel_file.h"
#include "placement/kernel_placement.h"

namespace kxc_tools {

struct LinkOutRelease {
  void operator()(LinkOut* l) const { kxFreeLinkOut(&l); }
};
using LinkOutHandle = std::unique_ptr<LinkOut, LinkOutRelease>;

struct KernelFacts {
  const uint8_t* data = nullptr;  // the image, owned by the caller
  uint64_t size = 0;
  LinkOutHandle linkOut;                 // null when the library refuses the image
  kx_compiler::Diagnostics diagnostics;  // the import's error and warnings, then the checks'
  std::string libraryOutput;             // what the import wrote to standard error
  std::optional<KernelFile> file;        // null when libelf cannot read the image
  AttributeReadings attributes;
  uint64_t exeFlags = 0;      // as _kxGetExeInfo gives them
  int32_t binaryVersion = 0;  // as _kxGetBinaryVersion gives it
  DebugInfoCheck debug;       // the entry's parameters against the signature, if any
  std::string signatureText;  // ".qova.kernel.info" as the ELF library gives it
  KernelPlacement placement;  // where the kernel is linked for the buffers (checkPlacementOf)
  EntryChoice entry;          // the function the SPU starts (none for an image not read)

  const kx_compiler::Diagnostic* error() const { return diagnostics.error(); }
};

enum class LibraryOutput {
  kPassThrough,  // the import's console lines go on to standard error, escaped
  kCapture       // they are kept in libraryOutput only
};

enum class DebugInfo {
  kCompare,  // the signature against the entry's parameters in the debug information
  kSkip      // not read (kxc-pack compares before it writes)
};

// Reads the facts of the image (which must outlive them); entry names the
// entry function whose debug information the signature is checked against;
// isa, when given, is the SPU's ISA the kernel is checked against.
KernelFacts readKernelFacts(const uint8_t* data, uint64_t size, LibraryOutput output,
                            const std::optional<std::string>& entry = std::nullopt,
                            DebugInfo debug = DebugInfo::kCompare, const IsaProfile* isa = nullptr);

// Where the kernel is linked for each buffer, against the import's layout
// and map: the placement, and each misfit as a warning.
void checkPlacementOf(KernelFacts& facts, const kxc_map::MemoryMap& map);

}  // namespace kxc_tools

#endif
