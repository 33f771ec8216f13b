/*
 * Copies out of the kernel file model the few facts the runner needs, with each section's place,
 * so that lookups by name later need no file.
 */
#include "run/kernel_elf_facts.h"

#include "common/kernel_sections.h"

namespace kxc_run {

using namespace kxc_tools;

const SectionPlace* KernelElfFacts::section(const char* name) const {
  for (const SectionPlace& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

void takeKernelElfFacts(const KernelFile& file, KernelElfFacts& facts) {
  facts.xlen = file.elf64 ? 64 : 32;
  facts.relocatable = file.type == ET_REL;
  // The float ABI field sits one bit up, so the shift yields 0 to 3, the order of FloatAbi.
  facts.floatAbi = static_cast<FloatAbi>((file.flags & EF_RISCV_FLOAT_ABI) >> 1);
  facts.entry = file.entry;
  facts.sections.clear();
  for (const FileSection& s : file.sections) {
    if (s.index == 0) continue;
    facts.sections.push_back({s.name, s.address, s.size, (s.flags & SHF_ALLOC) != 0});
    // The declared SPU stack: .qova.stack.rv's decimal digits.
    if (s.name != kx_compiler::kSpuStackSection || s.bytes == nullptr) continue;
    uint64_t value = 0;
    bool digits = false;
    for (uint64_t at = 0; at < s.byteCount; ++at) {
      const char c = static_cast<char>(s.bytes[at]);
      if (c < '0' || c > '9') break;
      digits = true;
      value = value * 10 + static_cast<uint64_t>(c - '0');
      // Stopping here keeps value far from wrapping; 4294967296 ends the loop and is then no
      // declared stack.
      if (value > UINT32_MAX) break;
    }
    facts.hasDeclaredStack = digits && value <= UINT32_MAX;
    facts.declaredStack = value;
  }
}

}  // namespace kxc_run
