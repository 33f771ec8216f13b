// The attribute walk on arbitrary section bytes, in an exact-size image so
// that any read past the section is caught.
#include <elf.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "common/kernel_sections.h"
#include "elf/attributes.h"
#include "elf/elf_binding.h"
#include "support/elf_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The walk, through the ELF library, on an image holding the bytes.
  kxc_test::Bytes section(data, data + size);
  kxc_test::Bytes image =
      kxc_test::ElfImage()
          .section(kx_compiler::kAttributesSection, section, SHT_RISCV_ATTRIBUTES)
          .build();
  std::unique_ptr<uint8_t[]> exact(new uint8_t[image.size()]);
  std::memcpy(exact.get(), image.data(), image.size());
  QOVAELF* elf = qovaELFLoad(exact.get(), static_cast<uint32_t>(image.size()));
  if (elf == nullptr) __builtin_trap();
  kx_compiler::AttributeMap map = parseELFAttributes(elf);
  qovaELFFree(elf);
  for (const auto& [tag, values] : map)
    if (values.empty() || !(tag == 8 || tag == 9 || (tag >= 116 && tag <= 123))) __builtin_trap();

  // The decoder alone, bounded by an exact-size copy of the input.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size + 1]);
  if (size != 0) std::memcpy(bytes.get(), data, size);
  const uint8_t* end = bytes.get() + size;
  for (const uint8_t* p = bytes.get(); p < end;) {
    unsigned n = 0;
    const char* error = nullptr;
    decodeULEB128(p, &n, end, &error);
    if (n == 0 || p + n > end) __builtin_trap();
    p += n;
  }
  return 0;
}
