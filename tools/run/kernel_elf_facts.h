// What the runner needs of a kernel's ELF file that the LinkOut does not
// carry, taken from the tools' model of a kernel file (model/kernel_file.h),
// so that the runner and the other tools cannot disagree about the file.
#ifndef KXC_RUN_KERNEL_ELF_FACTS_H
#define KXC_RUN_KERNEL_ELF_FACTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "model/kernel_file.h"

namespace kxc_run {

enum class FloatAbi { kSoft, kSingle, kDouble, kQuad };

struct SectionPlace {
  std::string name;
  uint64_t address = 0;
  uint64_t size = 0;
  bool allocated = false;
};

struct KernelElfFacts {
  unsigned xlen = 32;  // from the ELF class
  FloatAbi floatAbi = FloatAbi::kSoft;
  bool relocatable = false;
  uint64_t entry = 0;
  // The declared SPU stack (.qova.stack.rv's decimal text), when it reads.
  bool hasDeclaredStack = false;
  uint64_t declaredStack = 0;
  std::vector<SectionPlace> sections;  // by their linked addresses

  const SectionPlace* section(const char* name) const;
};

// The facts of a file the model read.
void takeKernelElfFacts(const kxc_tools::KernelFile& file, KernelElfFacts& facts);

}  // namespace kxc_run

#endif
