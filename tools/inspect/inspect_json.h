// kxc-inspect's JSON report (format 1; the README shows its shape).
#ifndef KXC_TOOLS_INSPECT_JSON_H
#define KXC_TOOLS_INSPECT_JSON_H

#include <functional>
#include <optional>
#include <string>

#include "common/diagnostics.h"
#include "facts/attribute_readings.h"
#include "facts/kernel_facts.h"
#include "kx_compiler.h"
#include "support/json_writer.h"

namespace kxc_tools {

// What --save-list did: the list's bytes reached file, or error says why.
struct SaveListOutcome {
  std::string file;
  bool written = false;
  uint32_t bytes = 0;
  std::string error;
};

// The whole --json document of a kernel: file is null for the embedded
// sample; saved is what --save-list did, if it was asked.
// The document is made whole in memory and written; then more writes keys
// of other jobs (",\"instructions\":..." of the disassembly) straight to
// standard output, as they are made, before the object closes.
void printKernelJson(const KernelFacts& facts, const std::string* file,
                     const std::optional<SaveListOutcome>& saved,
                     const std::function<void(std::ostream&)>& more = {});

// The --json document for a file that could not be read at all: the
// verdict "error" and the reason, the kernel's parts (or, for a stream,
// "lists") null.
enum class JsonInput { kKernel, kStream };
void printUnreadableJson(const std::string& file, const std::string& reason, JsonInput input);

// The --json document of a usage error (a bad command line, an entry that
// cannot be found, a missing disassembler): the verdict "error" with the
// context "usage", the kernel's parts null. file is null when not known.
void printUsageErrorJson(const std::string* file, const std::string& reason);

// "source": the file, or the embedded sample, and its size.
void jsonSource(JsonWriter& j, const std::string* file, uint64_t bytes);

// "verdict", "error" (with the library's own output) and "warnings".
void jsonVerdict(JsonWriter& j, const kx_compiler::Diagnostics& diag,
                 const std::string& libraryOutput);

// The functions of a CompileOut, as an array.
void jsonCompileOut(JsonWriter& j, const CompileOut* out);

// "linkout" and "signature".
void jsonLinkOut(JsonWriter& j, const LinkOut* linkOut);

// "exe_info": the flag word, the names of its bits and its unknown bits.
void jsonExeInfo(JsonWriter& j, uint64_t flags);

// "riscv_attributes": the psABI reading and the library's kernel tags.
void jsonAttributeReadings(JsonWriter& j, const AttributeReadings& readings);

}  // namespace kxc_tools

#endif
