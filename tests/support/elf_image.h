// Builds small ELF images in memory for tests: named sections with bytes
// (SHT_PROGBITS) or with a size only (SHT_NOBITS), as ELF32 or ELF64.
#ifndef KXC_TESTS_ELF_IMAGE_H
#define KXC_TESTS_ELF_IMAGE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/elf_layout.h"

namespace kxc_test {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& text);

// The bytes a string of hex digit pairs spells ("7a26" is 0x7A 0x26).
Bytes fromHex(const std::string& hex);

enum class ElfClass { k32, k64 };

class ElfImage {
 public:
  explicit ElfImage(ElfClass elfClass = ElfClass::k64) : class_(elfClass) {}
  ElfImage& section(const std::string& name, const Bytes& bytes, uint32_t type = SHT_PROGBITS);
  ElfImage& section(const std::string& name, const std::string& text) {
    return section(name, bytesOf(text));
  }
  ElfImage& nobits(const std::string& name, uint64_t size);
  // A section whose bytes come last in the image, after the section table,
  // so that its last byte is the image's last byte.
  ElfImage& trailing(const std::string& name, const Bytes& bytes, uint32_t type = SHT_PROGBITS);
  Bytes build() const;

  // The layout of a built image, for tests that corrupt it.
  static constexpr const kx_compiler::ElfLayout& layout(ElfClass c) {
    return c == ElfClass::k64 ? kx_compiler::kElf64Layout : kx_compiler::kElf32Layout;
  }
  static constexpr size_t shoffOffset(ElfClass c) { return layout(c).shoff.offset; }
  static constexpr size_t shnumOffset(ElfClass c) { return layout(c).shnum.offset; }
  static constexpr size_t shstrndxOffset(ElfClass c) { return layout(c).shstrndx.offset; }

 private:
  struct Section {
    std::string name;
    uint32_t type;
    Bytes bytes;
    uint64_t size;
    bool trailing = false;
  };
  ElfClass class_;
  std::vector<Section> sections_;
};

// The sections of a kernel; a section left empty (nullopt) is not added.
struct KernelSections {
  std::optional<std::string> stackRv = "1000\n";
  std::optional<std::string> stackVcu = "1000\n";
  std::optional<std::string> stackVpu = "1000\n";
  std::optional<std::string> info = "f32p,u32,s16\n";
  std::optional<std::string> text = std::string("\x13\x00\x00\x00\x67\x80\x00\x00", 8);
  std::optional<std::string> rodata = "CONST";
  std::optional<std::string> data = "DAT";
  std::optional<std::string> mapData = "MAPDA";
  std::optional<std::string> mapRodata = "MR";
  std::optional<uint64_t> bss = 40;
  std::optional<uint64_t> heap = 100;
  // Word form 0x26 (async copy, EDMA, HSE wake), version code 0x2001000.
  std::optional<Bytes> attributes = Bytes{0x7A, 0x26, 0x7B, 0x00, 0x79, 0x80, 0xA0, 0x80, 0x10};
  ElfClass elfClass = ElfClass::k64;
};

Bytes kernelImage(const KernelSections& k = KernelSections());

// The sample kernel shipped in examples/ (real clang/lld output).
Bytes sampleKernel();

}  // namespace kxc_test

#endif
