// Why an image cannot be opened as ELF, told from its header and section
// table; used only to explain a refusal, never to decide one.
#ifndef KXC_ELF_ELF_EXPLAIN_H
#define KXC_ELF_ELF_EXPLAIN_H

#include <cstdint>
#include <optional>
#include <string>

namespace kx_compiler {

struct ElfProblem {
  std::string message;
  std::optional<uint64_t> offset;  // of the field at fault
};

// The first problem found in the image, or nullopt when its header and
// section table look well formed.
std::optional<ElfProblem> explainElfImage(const uint8_t* image, uint64_t size);

}  // namespace kx_compiler

#endif
