// The two readings of a kernel's ".riscv.attributes": the psABI one, which
// shows what the section holds, and the library's own walk, which decides
// the exe-info flags and the binary version. Where their kernel tags
// differ, the library's reading is the verdict.
#ifndef KXC_TOOLS_ATTRIBUTE_READINGS_H
#define KXC_TOOLS_ATTRIBUTE_READINGS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "elf/attributes.h"
#include "facts/riscv_attributes.h"
#include "model/kernel_file.h"

namespace kxc_tools {

struct AttributeReadings {
  bool present = false;  // the image has the section, with bytes
  uint64_t offset = 0;   // where its bytes start in the image
  uint64_t size = 0;     // its byte count
  RiscvAttributeReading psabi;
  kx_compiler::AttributeMap library;  // a summary of the library's walk (foldAttributeValue):
                                      // the same flags and version as the whole map
  KernelTagValues psabiKernelTags;    // tags 116-123 as the psABI reading finds them
  KernelTagValues libraryKernelTags;  // tags 116-123 of the library's walk
  bool agree() const { return psabiKernelTags == libraryKernelTags; }
};

// Both readings of the image's ".riscv.attributes", found in its listing
// (none when listing is null).
AttributeReadings readAttributeSection(const KernelFile* listing, const uint8_t* image,
                                       uint64_t size);

// Tag_RISCV_arch of the psABI reading, when the section has one.
std::optional<std::string> archString(const AttributeReadings& readings);

// The library's walk of a section as a summary that gives the same flags and
// version as its whole map, and the kernel tags' values (bounded).
void walkLibrarySummary(const uint8_t* data, uint64_t size, kx_compiler::AttributeMap& summary,
                        KernelTagValues& kernelTags);

// "122: 0x26; 123: 0x0" for the values of each tag (the first eight of
// each, then "and N more"), or "none".
std::string describeKernelTags(const KernelTagValues& tags);

// Where the readings differ: "the library's walk reads the kernel tags as
// ..., the psABI reading as ...; the library's reading decides".
std::string describeDisagreement(const AttributeReadings& readings);

}  // namespace kxc_tools

#endif
