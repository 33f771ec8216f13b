// What the runner needs of a kernel's ELF file that the LinkOut does not
// carry, read in one place so that it can move to the tools' shared model of
// a kernel file.
#ifndef KXC_RUN_KERNEL_ELF_FACTS_H
#define KXC_RUN_KERNEL_ELF_FACTS_H

#include <cstdint>
#include <string>
#include <vector>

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

// Reads the header and section table of a little-endian RISC-V ELF32/ELF64
// image. Returns false with a reason when they do not read; every offset is
// checked against the image.
bool readKernelElfFacts(const uint8_t* image, uint64_t size, KernelElfFacts& facts,
                        std::string& error);

}  // namespace kxc_run

#endif
