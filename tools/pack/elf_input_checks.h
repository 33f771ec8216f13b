// What kxc-pack checks in its input beyond the library's explainer of ELF
// images: the program header table and every segment's file bytes lie
// inside the input, and the section name table is a string table with
// bytes there. A lying size would otherwise make libelf write gigabytes of
// fill.
#ifndef KXC_TOOLS_ELF_INPUT_CHECKS_H
#define KXC_TOOLS_ELF_INPUT_CHECKS_H

#include <libelf.h>

#include <cstddef>
#include <optional>

#include "elf/elf_explain.h"

namespace kxc_tools {

// The first problem of the image that in reads (opened with elf_memory on
// size bytes), with the offset of the field at fault, or nullopt.
std::optional<kx_compiler::ElfProblem> findLyingExtent(Elf* in, size_t size);

}  // namespace kxc_tools

#endif
