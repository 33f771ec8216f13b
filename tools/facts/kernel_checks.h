// Warnings about what raw compiler output does that the import takes
// without a word: an attribute section without kernel tags, code and data in
// sections the import does not read, small data, relocations never applied,
// and a machine other than RISC-V. The import's result is not changed.
#ifndef KXC_TOOLS_KERNEL_CHECKS_H
#define KXC_TOOLS_KERNEL_CHECKS_H

#include <cstddef>
#include <cstdint>

#include "common/diagnostics.h"
#include "facts/attribute_readings.h"
#include "model/kernel_file.h"

namespace kxc_tools {
// Adds one warning to diag for each pitfall found in the image's listing,
// whose attribute section reads as attributes.
void checkCompilerOutput(const KernelFile& listing, const AttributeReadings& attributes,
                         kx_compiler::Diagnostics& diag);

}  // namespace kxc_tools

#endif
