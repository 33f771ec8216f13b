// kxc-inspect's human-readable report.
#ifndef KXC_TOOLS_INSPECT_REPORT_H
#define KXC_TOOLS_INSPECT_REPORT_H

#include <optional>
#include <string>

#include "facts/attribute_readings.h"
#include "facts/kernel_facts.h"
#include "kx_compiler.h"

namespace kxc_tools {

// The whole report of a kernel named name: the LinkOut, savedLine (where
// --save-list wrote the list), exe info, version, attributes and warnings;
// for a refused kernel, the library's error on standard error.
void printKernelReport(const KernelFacts& facts, const std::string& name,
                       const std::optional<std::string>& savedLine);

// The functions of a CompileOut and their arguments, each line indented.
void printCompileOut(const CompileOut* out, const std::string& indent);

// Buffer sizes, stacks with margins, footprint, reserve and signature.
void printLinkOut(const LinkOut* linkOut);

// What the attribute section holds as the psABI reads it, and where the
// library's own walk reads the kernel tags differently.
void printAttributeReadings(const AttributeReadings& readings);

}  // namespace kxc_tools

#endif
