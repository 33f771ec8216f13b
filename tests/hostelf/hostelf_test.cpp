// The host ELF library against built images, corrupted images and real
// toolchain output.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "qova_elf.h"
#include "support/elf_image.h"

using kxc_test::Bytes;
using kxc_test::ElfClass;
using kxc_test::ElfImage;

namespace {

// Checks that qovaELFLoad refuses malformed images and that lookups on an accepted handle return
// views into the caller's own bytes. sampleImage supplies a small image: the by-class suite reads
// and truncates it for ELF32 and ELF64, while the corruption suite patches the ELF64 form through
// putLe and header and expects a null handle. Because section data points into the image, the
// image has to outlive the handle; tests declare it first so that Handle's destructor runs before
// the bytes go away. The remaining tests cover unusual but valid images and a real kernel.
struct Handle {
  explicit Handle(const Bytes& image)
      : elf(qovaELFLoad(image.data(), static_cast<uint32_t>(image.size()))) {}
  ~Handle() { qovaELFFree(elf); }
  QOVAELF* elf;
};

// An exact-size heap copy, so that a read past the end is caught by ASan.
std::unique_ptr<uint8_t[]> exactCopy(const Bytes& image, size_t size) {
  // Size 0 still gets a one-byte block, while the loader is told 0. The caller keeps size within
  // image.size(), since the copy below reads that many bytes.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
  std::memcpy(copy.get(), image.data(), size);
  return copy;
}

Bytes sampleImage(ElfClass c) {
  return ElfImage(c)
      .section(".text", "\x01\x02\x03\x04")
      .section(".rodata", "RO")
      .section(".empty", "")
      .nobits(".bss", 4096)
      .build();
}

class HostElfByClass : public ::testing::TestWithParam<ElfClass> {};

TEST_P(HostElfByClass, FindsSectionsByExactNameInsideTheImage) {
  Bytes image = sampleImage(GetParam());
  Handle h(image);
  ASSERT_NE(h.elf, nullptr);
  QOVAELFSection text = qovaELFGetSection(h.elf, ".text");
  ASSERT_NE(text.data, nullptr);
  EXPECT_EQ(text.size, 4u);
  // Both bounds together show that the data is a view into the image passed to the loader, not a
  // copy.
  EXPECT_GE(text.data, image.data());
  EXPECT_LE(text.data + text.size, image.data() + image.size());
  EXPECT_EQ(std::memcmp(text.data, "\x01\x02\x03\x04", 4), 0);
  EXPECT_EQ(qovaELFGetSectionSize(h.elf, ".rodata"), 2u);

  QOVAELFSection empty = qovaELFGetSection(h.elf, ".empty");
  EXPECT_NE(empty.data, nullptr) << "a present empty section is not missing";
  EXPECT_EQ(empty.size, 0u);

  // Covers a prefix, a longer name, a missing dot, the empty name, another case and an absent
  // name; a match must be exact over the full length.
  for (const char* name : {".tex", ".text.x", "text", "", ".TEXT", ".missing"}) {
    QOVAELFSection s = qovaELFGetSection(h.elf, name);
    EXPECT_EQ(s.data, nullptr) << name;
    EXPECT_EQ(s.size, 0u) << name;
    EXPECT_EQ(qovaELFGetSectionSize(h.elf, name), 0u) << name;
  }
}

TEST_P(HostElfByClass, NobitsSectionHasASizeButNoBytes) {
  Bytes image = sampleImage(GetParam());
  Handle h(image);
  ASSERT_NE(h.elf, nullptr);
  QOVAELFSection bss = qovaELFGetSection(h.elf, ".bss");
  // The file holds no bytes for this section, so the lookup looks the same as for a missing one.
  // Only qovaELFGetSectionSize tells the two apart.
  EXPECT_EQ(bss.data, nullptr);
  EXPECT_EQ(bss.size, 0u);
  EXPECT_EQ(qovaELFGetSectionSize(h.elf, ".bss"), 4096u);
}

TEST_P(HostElfByClass, EveryTruncationIsRefusedOrReadInBounds) {
  Bytes image = sampleImage(GetParam());
  for (size_t size = 0; size < image.size(); ++size) {
    auto copy = exactCopy(image, size);
    QOVAELF* elf = qovaELFLoad(copy.get(), static_cast<uint32_t>(size));
    // The section table is at the end, so no proper prefix is well formed.
    EXPECT_EQ(elf, nullptr) << "size " << size;
    // Does nothing for the expected null, and releases the handle if a prefix was accepted after
    // all.
    qovaELFFree(elf);
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, HostElfByClass, ::testing::Values(ElfClass::k32, ElfClass::k64),
                         [](const auto& info) {
                           return info.param == ElfClass::k32 ? "Elf32" : "Elf64";
                         });

// One way to damage a valid image. apply is a plain function pointer, so the lambdas in the table
// cannot capture; they may also grow the image.
struct Corruption {
  const char* name;
  void (*apply)(Bytes& image);
};

// Writes the low byte first: value 40 with width 2 stores 0x28, 0x00. The width is at most 8, and
// the field must already lie inside the image, as nothing here checks it.
void putLe(Bytes& image, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// ELF64 header and section header fields.
constexpr const kx_compiler::ElfLayout& kLayout = ElfImage::layout(ElfClass::k64);
// These positions count from the start of the file and hold for ELF64 images only.
constexpr size_t kShoff = kLayout.shoff.offset;
constexpr size_t kShnum = kLayout.shnum.offset;
constexpr size_t kShstrndx = kLayout.shstrndx.offset;
constexpr size_t kShentsize = kLayout.shentsize.offset;
// These positions are relative to one section header, so they are added to header(image, index).
constexpr size_t kShName = kLayout.shName.offset;
constexpr size_t kShType = kLayout.shType.offset;
constexpr size_t kShOffset = kLayout.shOffset.offset;
constexpr size_t kShSize = kLayout.shSize.offset;
constexpr size_t kShLink = kLayout.shLink.offset;
// Reads the field back from its highest byte down, the reverse of putLe. It is read afresh on each
// call, so header positions have to be taken before a test overwrites this field.
size_t shoff(const Bytes& image) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | image[kShoff + i];
  return static_cast<size_t>(v);
}
// The index is not checked: with 6 sections, index 6 gives the position just past the table, which
// one corruption uses on purpose.
size_t header(const Bytes& image, int index) { return shoff(image) + kLayout.shdrSize * index; }

const Corruption kCorruptions[] = {
    {"bad magic", [](Bytes& b) { b[1] = 'X'; }},
    {"class 0", [](Bytes& b) { b[4] = 0; }},
    {"class 3", [](Bytes& b) { b[4] = 3; }},
    {"big-endian", [](Bytes& b) { b[5] = 2; }},
    {"version 0", [](Bytes& b) { b[6] = 0; }},
    {"section table past the end", [](Bytes& b) { putLe(b, kShoff, b.size() - 10, 8); }},
    {"section table offset huge", [](Bytes& b) { putLe(b, kShoff, ~uint64_t{0} - 8, 8); }},
    {"entry size too small", [](Bytes& b) { putLe(b, kShentsize, 40, 2); }},
    {"too many sections", [](Bytes& b) { putLe(b, kShnum, 200, 2); }},
    {"name table index out of range", [](Bytes& b) { putLe(b, kShstrndx, 50, 2); }},
    // A copy of the name table's header just past the table: only the
    // index check refuses it.
    {"name table index equals the count",
     [](Bytes& b) {
       const size_t past = header(b, b[kShnum]);
       const Bytes names(b.begin() + header(b, 5), b.begin() + header(b, 5) + kLayout.shdrSize);
       // The table ends the image, so there is no room for another header until the image grows.
       // Without it the loader could refuse the index for running out of bytes instead.
       if (b.size() < past + names.size()) b.resize(past + names.size());
       std::copy(names.begin(), names.end(), b.begin() + past);
       // The count is 6 and valid indexes are 0 to 5, so index 6 is the first bad one.
       putLe(b, kShstrndx, b[kShnum], 2);
     }},
    {"section bytes past the end", [](Bytes& b) { putLe(b, header(b, 1) + kShSize, b.size(), 8); }},
    // Its last byte one past the image's: the bound itself.
    {"section bytes one past the end",
     [](Bytes& b) {
       uint64_t offset = 0;
       for (int i = 7; i >= 0; --i) offset = (offset << 8) | b[header(b, 1) + kShOffset + i];
       // With an image of 1000 bytes and an offset of 64 the size becomes 937, and 64 + 937 =
       // 1001.
       putLe(b, header(b, 1) + kShSize, b.size() - offset + 1, 8);
     }},
    {"section offset wraps",
     [](Bytes& b) {
       // Offset 2^64 - 1 plus size 2 wraps to 1, which a check on the plain sum would accept.
       putLe(b, header(b, 1) + kShOffset, ~uint64_t{0}, 8);
       putLe(b, header(b, 1) + kShSize, 2, 8);
     }},
    {"name offset outside the name table",
     [](Bytes& b) { putLe(b, header(b, 1) + kShName, 5000, 4); }},
    {"name table not terminated",
     [](Bytes& b) {
       // The name table's last byte is the NUL of ".shstrtab"; cut it off.
       size_t h = header(b, 5);
       uint64_t size = b[h + kShSize];
       putLe(b, h + kShSize, size - 1, 8);
       // From size - 4 only the three bytes "tab" remain before the new end, with no NUL after
       // them.
       putLe(b, h + kShName, size - 4, 4);  // its own name now runs to the cut
     }},
    {"name table is NOBITS", [](Bytes& b) { putLe(b, header(b, 5) + kShType, 8, 4); }},
    // Extended numbering with 2^58 + 1 sections: the table's byte size wraps
    // to 64 in 64 bits, so only a bound on the count itself refuses it.
    {"extended section count wraps",
     [](Bytes& b) {
       putLe(b, header(b, 0) + kShSize, (uint64_t{1} << 58) + 1, 8);
       // A count of 0 in the file header sends the loader to section 0's sh_size for the real one.
       putLe(b, kShnum, 0, 2);
     }},
};

class HostElfCorrupt : public ::testing::TestWithParam<Corruption> {};

TEST_P(HostElfCorrupt, IsRefused) {
  Bytes image = sampleImage(ElfClass::k64);
  // The corruptions use fixed indexes 1 and 5, which would hit other sections if the fixture
  // gained or lost one.
  ASSERT_EQ(image[kShnum], 6) << "fixture layout changed";
  GetParam().apply(image);
  // The size is taken after the corruption, which may have grown the image.
  auto copy = exactCopy(image, image.size());
  QOVAELF* elf = qovaELFLoad(copy.get(), static_cast<uint32_t>(image.size()));
  EXPECT_EQ(elf, nullptr);
  qovaELFFree(elf);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostElfCorrupt, ::testing::ValuesIn(kCorruptions),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // "big-endian" becomes "big_endian". Case names must stay distinct
                           // after this.
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(HostElf, NullAndTinyInputsGiveNull) {
  EXPECT_EQ(qovaELFLoad(nullptr, 100), nullptr);
  // Magic, class, byte order and version are all valid, so the length of 16 is the only reason for
  // refusal.
  const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  EXPECT_EQ(qovaELFLoad(ident, sizeof ident), nullptr) << "shorter than an ELF header";
  qovaELFFree(nullptr);
  EXPECT_EQ(qovaELFGetSection(nullptr, ".text").data, nullptr);
  EXPECT_EQ(qovaELFGetSectionSize(nullptr, ".text"), 0u);
}

TEST(HostElf, ImageWithoutSectionTableOpensWithNoSections) {
  Bytes image = sampleImage(ElfClass::k64);
  // An offset of 0 means there is no section table. The header still counts 6 sections, and the
  // image must open regardless.
  putLe(image, kShoff, 0, 8);
  Handle h(image);
  ASSERT_NE(h.elf, nullptr);
  EXPECT_EQ(qovaELFGetSection(h.elf, ".text").data, nullptr);
}

TEST(HostElf, ExtendedSectionNumbering) {
  // Count and name-table index moved into section 0, as for huge tables.
  Bytes image = sampleImage(ElfClass::k64);
  size_t h0 = header(image, 0);
  // Both values are copied into section 0 before the header fields that hold them are overwritten
  // below.
  putLe(image, h0 + kShSize, image[kShnum], 8);     // sh_size = count
  putLe(image, h0 + kShLink, image[kShstrndx], 4);  // sh_link = name table index
  putLe(image, kShnum, 0, 2);
  // 0xFFFF is ELF's escape value saying that the name table index is in section 0's sh_link.
  putLe(image, kShstrndx, 0xFFFF, 2);
  Handle h(image);
  ASSERT_NE(h.elf, nullptr);
  EXPECT_EQ(qovaELFGetSection(h.elf, ".text").size, 4u);
}

TEST(HostElf, FirstOfTwoSectionsWithOneNameWins) {
  Bytes image = ElfImage().section(".text", "one").section(".text", "second").build();
  Handle h(image);
  // The contents differ in length, 3 against 6 bytes, so the size shows which section was found.
  EXPECT_EQ(qovaELFGetSection(h.elf, ".text").size, 3u);
}

TEST(HostElf, ReadsTheSampleKernelFromTheToolchain) {
  Bytes image = kxc_test::sampleKernel();
  ASSERT_EQ(image[4], 1) << "the sample is ELF32 RISC-V";
  Handle h(image);
  ASSERT_NE(h.elf, nullptr);
  QOVAELFSection rv = qovaELFGetSection(h.elf, ".qova.stack.rv");
  // The string is built with an explicit length because section bytes need not end in a NUL.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rv.data), rv.size), "2048\n");
  QOVAELFSection info = qovaELFGetSection(h.elf, ".qova.kernel.info");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data), info.size),
            "f32p,f32p,u32,f32\n");
  EXPECT_GT(qovaELFGetSection(h.elf, ".text").size, 0u);
  // .heap takes no space in the file, so it has a size but no data, as .bss does.
  EXPECT_EQ(qovaELFGetSection(h.elf, ".heap").data, nullptr);
  EXPECT_EQ(qovaELFGetSectionSize(h.elf, ".heap"), 512u);
  EXPECT_EQ(qovaELFGetSectionSize(h.elf, ".bss"), 64u);
  EXPECT_EQ(qovaELFGetSection(h.elf, ".riscv.attributes").size, 59u);
}

}  // namespace
