// The tools' readers on arbitrary bytes: the first byte says whether the
// rest is a whole image (section listing and the checks on compiler output)
// or an attribute section (the psABI reading, and the section kxc-pack
// composes from it, which the library's walk must read as asked).
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/attribute_tags.h"
#include "elf/attributes.h"
#include "facts/kernel_checks.h"
#include "facts/riscv_attributes.h"
#include "model/kernel_file.h"
#include "pack/pack_attributes.h"

using namespace kxc_tools;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool image = data[0] & 1;
  const size_t n = size - 1;
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[n + 1]);  // exact size for ASan
  if (n != 0) std::memcpy(bytes.get(), data + 1, n);
  if (image) {
    std::optional<KernelFile> listing = readKernelFile(bytes.get(), n);
    if (!listing) return 0;
    for (const FileSection& s : listing->sections) (void)s.name.size();
    kx_compiler::Diagnostics diag;
    checkCompilerOutput(*listing, readAttributeSection(&*listing, bytes.get(), n), diag);
    return 0;
  }
  RiscvAttributeReading reading = readRiscvAttributes(bytes.get(), n);
  for (const RiscvAttribute& a : reading.attributes)
    if (a.offset + a.size > n) __builtin_trap();
  std::string error;
  const KernelTags tags{0x26, 0x2001000};
  if (auto composed = composeAttributeSection(bytes.get(), n, tags, &error)) {
    kx_compiler::AttributeMap map =
        kx_compiler::walkAttributeSection(composed->data(), composed->size());
    if (map[kx_compiler::kTagFlagsLow] != std::vector<uint64_t>{0x26} ||
        map[kx_compiler::kTagFlagsHigh] != std::vector<uint64_t>{0} ||
        map[kx_compiler::kTagVersionCode] != std::vector<uint64_t>{0x2001000})
      __builtin_trap();  // what kxc-pack writes, the library reads
    if (!readRiscvAttributes(composed->data(), composed->size()).problems.empty())
      __builtin_trap();  // and the psABI reading finds nothing wrong
  }
  return 0;
}
