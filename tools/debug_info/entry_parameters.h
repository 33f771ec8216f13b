// The parameters of a kernel's entry function as its debug information
// (DWARF 4 or 5) describes them, each with the type word its C type gives.
#ifndef KXC_TOOLS_DEBUG_INFO_ENTRY_PARAMETERS_H
#define KXC_TOOLS_DEBUG_INFO_ENTRY_PARAMETERS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entry_symbols.h"
#include "model/kernel_file.h"

namespace kxc_tools {

// At most this many parameters of the entry are read; the rest are counted.
inline constexpr size_t kMaxParameters = 256;

struct EntryParameter {
  uint32_t index = 0;
  std::string name;              // empty for an unnamed parameter; at most kMaxNameBytes
  std::string cType;             // as C spells it: "const float *", "uint32_t"; kMaxCTypeBytes
  size_t nameBytesOmitted = 0;   // cut from the name
  size_t cTypeBytesOmitted = 0;  // cut from the spelling
  std::string word;              // the type word the C type gives; empty when none does
  std::string noWordReason;      // why none does ("double", "a structure passed by value")
  std::string note;              // how a pointer's word was chosen when its pointee has none
  std::string promotedTo;        // in a K&R definition, what callers pass instead: "double"
};

struct EntryParameters {
  std::string entry;          // the function's name
  std::string chosenBy;       // "named by --entry" or "the global function at offset 0 of .text"
  uint32_t pointerBytes = 4;  // 4 on rv32, 8 on rv64 (the ELF class)
  std::vector<EntryParameter> parameters;
  size_t parametersOmitted = 0;  // beyond kMaxParameters, not read
  bool prototyped = true;        // false for a K&R definition in C
  bool variadic = false;         // takes "..." after its parameters
};

enum class DebugInfoStatus {
  kRead,         // parameters read
  kNoDebugInfo,  // the image has no .debug_info
  kUnavailable,  // the tool was built without libdw
  kNeedEntry,    // --entry names a function the debug information does not describe
  kNoEntry,      // no function starts at offset 0 of .text: --entry NAME would choose one
  kUnreadable,   // the debug information cannot be read or lacks the entry's description
};

struct DebugInfoReading {
  DebugInfoStatus status = DebugInfoStatus::kNoDebugInfo;
  std::string message;                          // for every status but kRead
  std::string context = "section .debug_info";  // what the message is about
  EntryParameters entry;
};

// The entry as chooseEntry takes it, and of several names at its address
// the first one the debug information describes (else the first by name).
EntryChoice chooseEntryWithDebugInfo(const KernelFile& file,
                                     const std::optional<std::string>& entryName);

// What to install when the tools were built without libdw.
extern const char kDebugInfoUnavailable[];

// True when the tools were built with libdw.
bool debugInfoSupported();

// Reads the parameters of the entry function of file: entryName when
// given, else the global function at offset 0 of .text. Relocatable objects
// are read with their relocations applied (libdwfl's offline mode).
DebugInfoReading readEntryParameters(const KernelFile& file,
                                     const std::optional<std::string>& entryName);

// The same for an entry already chosen.
DebugInfoReading readEntryParameters(const KernelFile& file, const EntryChoice& choice);

// The same for an image without a model yet: reads one first.
DebugInfoReading readEntryParameters(const uint8_t* image, size_t size,
                                     const std::optional<std::string>& entryName);

}  // namespace kxc_tools

#endif
