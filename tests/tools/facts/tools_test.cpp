// The tools' own readers and writers: the psABI reading of an attribute
// section, the section kxc-pack composes (read back by the library's walk),
// flag names, and the checks on raw compiler output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "elf/attributes.h"
#include "facts/attribute_readings.h"
#include "facts/kernel_checks.h"
#include "facts/riscv_attributes.h"
#include "pack/elf_writer.h"
#include "pack/pack_attributes.h"
#include "support/case_name.h"
#include "support/elf_image.h"
#include "support/exe_flag_names.h"
#include "support/psabi_readers.h"

using namespace kxc_tools;

namespace {

using kxc_test::Bytes;

using kxc_test::fromHex;

// .riscv.attributes as clang 14 writes it for each target.
struct CompilerSection {
  const char* target;
  const char* hex;
  const char* arch;
};
const CompilerSection kClang[] = {
    {"rv32i", "411b0000007269736376000111000000041005727633326932703000", "rv32i2p0"},
    {"rv32imac",
     "412a000000726973637600012000000004100572763332693270305f6d3270305f613270305f6332703000",
     "rv32i2p0_m2p0_a2p0_c2p0"},
    {"rv32gcv",
     "4158000000726973637600014e00000004100572763332693270305f6d3270305f613270305f663270305f6432"
     "70305f633270305f763170305f7a766c313238623170305f7a766c3332623170305f7a766c36346231703000",
     "rv32i2p0_m2p0_a2p0_f2p0_d2p0_c2p0_v1p0_zvl128b1p0_zvl32b1p0_zvl64b1p0"},
    {"rv64gc",
     "4134000000726973637600012a00000004100572763634693270305f6d3270305f613270305f663270305f6432"
     "70305f6332703000",
     "rv64i2p0_m2p0_a2p0_f2p0_d2p0_c2p0"},
};

class ClangAttributes : public ::testing::TestWithParam<CompilerSection> {};

TEST_P(ClangAttributes, ReadAsThePsabiLaysThemOut) {
  Bytes section = fromHex(GetParam().hex);
  RiscvAttributeReading r = readRiscvAttributes(section.data(), section.size());
  EXPECT_TRUE(r.formatOk);
  EXPECT_TRUE(r.problems.empty());
  EXPECT_EQ(r.vendors, std::vector<std::string>{"riscv"});
  ASSERT_EQ(r.attributes.size(), 2u);
  EXPECT_EQ(describeRiscvAttribute(r.attributes[0]), "Tag_RISCV_stack_align 16");
  EXPECT_EQ(describeRiscvAttribute(r.attributes[1]),
            std::string("Tag_RISCV_arch \"") + GetParam().arch + "\"");
  EXPECT_EQ(r.attributes.back().offset + r.attributes.back().size, section.size());
}

// Every way of asking, on every compiler's section: the library's walk reads
// exactly the tags asked, the compiler's attributes stay, and the lengths
// still add up for a psABI reader.
TEST_P(ClangAttributes, KeepTheirAttributesWhenKernelTagsAreAdded) {
  const Bytes section = fromHex(GetParam().hex);
  const KernelTags asks[] = {
      {0x26, 0x2001000}, {0x26, std::nullopt}, {std::nullopt, 0x2500000}, {0xFFFFFFFF00000002, 0}};
  for (const KernelTags& tags : asks) {
    std::string error;
    auto composed = composeAttributeSection(section.data(), section.size(), tags, &error);
    ASSERT_TRUE(composed) << error;
    kx_compiler::AttributeMap map =
        kx_compiler::walkAttributeSection(composed->data(), composed->size());
    kx_compiler::AttributeMap expected;
    if (tags.flags) {
      expected[122] = {*tags.flags & 0xFFFFFFFF};
      expected[123] = {*tags.flags >> 32};
    }
    if (tags.versionCode) expected[121] = {*tags.versionCode};
    EXPECT_EQ(map, expected);
    RiscvAttributeReading r = readRiscvAttributes(composed->data(), composed->size());
    EXPECT_TRUE(r.problems.empty()) << r.problems.front();
    ASSERT_GE(r.attributes.size(), 2u);
    EXPECT_EQ(r.attributes[1].text, GetParam().arch);
    EXPECT_EQ(r.attributes.size(), 2 + expected.size());
    EXPECT_EQ(r.attributes.back().offset + r.attributes.back().size, composed->size());
    EXPECT_EQ(kxc_test::readWithPsabiReaders(*composed).problem, "");

    // Composing again replaces the kernel tags instead of adding to them.
    KernelTags other{0x2, 0x2000000};
    auto again = composeAttributeSection(composed->data(), composed->size(), other, &error);
    ASSERT_TRUE(again) << error;
    kx_compiler::AttributeMap second =
        kx_compiler::walkAttributeSection(again->data(), again->size());
    EXPECT_EQ(second, (kx_compiler::AttributeMap{{122, {2}}, {123, {0}}, {121, {0x2000000}}}));
    EXPECT_EQ(kxc_test::readWithPsabiReaders(*again).problem, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Clang14, ClangAttributes, ::testing::ValuesIn(kClang),
                         [](const auto& info) { return std::string(info.param.target); });

TEST(ComposeAttributes, WithoutASectionGivesTheUsualShape) {
  std::string error;
  auto composed =
      composeAttributeSection(nullptr, 0, KernelTags{0x3 | (uint64_t{1} << 32), 0x2000000}, &error);
  ASSERT_TRUE(composed) << error;
  // The head, a closing item for the walk that the head leaves in a string,
  // then 122, 123 and 121, the odd ones padded to end in a zero byte.
  EXPECT_EQ(*composed, fromHex("411c000000726973637600011200000"
                               "07d00"
                               "7a037b8100798080809000"));
  EXPECT_EQ(kxc_test::readWithPsabiReaders(*composed).problem, "");
}

// A file scope with no attributes before the kernel tags: the library's
// walk takes the tags as the string of an item that begins in the header.
const char kTagsRightAfterTheHeader[] =
    "4113000000726973637600010900000"
    "07a057b00";

AttributeReadings readingsOf(const Bytes& image) {
  std::optional<KernelFile> listing = readKernelFile(image.data(), image.size());
  return readAttributeSection(listing ? &*listing : nullptr, image.data(), image.size());
}

TEST(AttributeReadings, SayWhereTheLibraryReadsKernelTagsDifferently) {
  Bytes image = kxc_test::ElfImage()
                    .section(".riscv.attributes", fromHex(kTagsRightAfterTheHeader), 0x70000003)
                    .build();
  AttributeReadings r = readingsOf(image);
  ASSERT_TRUE(r.present);
  EXPECT_FALSE(r.agree());
  EXPECT_EQ(describeKernelTags(r.psabiKernelTags), "122: 0x5; 123: 0x0");
  EXPECT_EQ(describeKernelTags(r.libraryKernelTags), "none");

  Bytes clang =
      kxc_test::ElfImage().section(".riscv.attributes", fromHex(kClang[0].hex), 0x70000003).build();
  EXPECT_TRUE(readingsOf(clang).agree());
}

TEST(ComposeAttributes, ClosesWhatTheWalkLeavesOpen) {
  // The same empty file scope: kxc-pack writes what the library then reads.
  Bytes empty = fromHex(
      "410f000000"
      "726973637600"
      "0105000000");
  ASSERT_EQ(empty.size(), 16u);
  std::string error;
  auto composed =
      composeAttributeSection(empty.data(), empty.size(), KernelTags{0x26, 0x2001000}, &error);
  ASSERT_TRUE(composed) << error;
  EXPECT_EQ(kx_compiler::walkAttributeSection(composed->data(), composed->size()),
            (kx_compiler::AttributeMap{{122, {0x26}}, {123, {0}}, {121, {0x2001000}}}));
  RiscvAttributeReading r = readRiscvAttributes(composed->data(), composed->size());
  EXPECT_TRUE(r.problems.empty());
  ASSERT_EQ(r.attributes.size(), 4u);
  EXPECT_EQ(describeRiscvAttribute(r.attributes[0]), "kxc-pack's closing item (tag 125) \"\"");
  EXPECT_EQ(kxc_test::readWithPsabiReaders(*composed).problem, "");
}

TEST(ComposeAttributes, RefusesASectionThatIsNotPsabi) {
  const Bytes notPsabi = {0x7A, 0x01};
  std::string error;
  EXPECT_FALSE(composeAttributeSection(notPsabi.data(), notPsabi.size(), KernelTags{1, 1}, &error));
  EXPECT_NE(error.find("does not follow the psABI format"), std::string::npos) << error;
}

TEST(PsabiReading, EveryPrefixStaysInsideTheSection) {
  const Bytes full = fromHex(kClang[1].hex);
  for (size_t size = 0; size < full.size(); ++size) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size + 1]);
    std::memcpy(exact.get(), full.data(), size);
    RiscvAttributeReading r = readRiscvAttributes(exact.get(), size);
    if (size > 1) {  // "A" alone is a whole section
      EXPECT_FALSE(r.problems.empty()) << "prefix of " << size;
    }
  }
}

TEST(PsabiReading, KernelTagsAreNumbersAndOtherOddTagsStrings) {
  // 'A', riscv, file scope: 121 (odd, a kernel tag) as a number, 7 (odd) as
  // a string, 122 as a number.
  const Bytes section = fromHex(
      "411a000000726973637600011000000079808080100741420"
      "07a05");
  RiscvAttributeReading r = readRiscvAttributes(section.data(), section.size());
  ASSERT_EQ(r.attributes.size(), 3u) << (r.problems.empty() ? "" : r.problems.front());
  EXPECT_EQ(describeRiscvAttribute(r.attributes[0]), "kernel version code (tag 121) 0x2000000");
  EXPECT_EQ(describeRiscvAttribute(r.attributes[1]), "tag 7 \"AB\"");
  EXPECT_EQ(describeRiscvAttribute(r.attributes[2]),
            "kernel exe-info flags, low word (tag 122) 0x5");
}

// A "riscv" subsection of the given sub-subsections (scope tag, attribute
// bytes in hex), lengths worked out here.
Bytes riscvSection(const std::vector<std::pair<uint8_t, std::string>>& scopes) {
  Bytes body = {'r', 'i', 's', 'c', 'v', 0};
  for (const auto& [scope, hex] : scopes) {
    const Bytes attributes = fromHex(hex);
    const uint32_t length = static_cast<uint32_t>(5 + attributes.size());
    body.push_back(scope);
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(length >> (8 * i)));
    body.insert(body.end(), attributes.begin(), attributes.end());
  }
  const uint32_t length = static_cast<uint32_t>(4 + body.size());
  Bytes section = {'A'};
  for (int i = 0; i < 4; ++i) section.push_back(static_cast<uint8_t>(length >> (8 * i)));
  section.insert(section.end(), body.begin(), body.end());
  return section;
}

TEST(PsabiReading, KernelTagsAreExactly116To123) {
  // 115 (odd, a string), 116 and 123 (kernel tags, numbers in hex), 124 (a
  // number, in decimal), none of it a problem.
  const Bytes section = riscvSection({{1, "7341420074057b007c05"}});
  RiscvAttributeReading r = readRiscvAttributes(section.data(), section.size());
  ASSERT_EQ(r.attributes.size(), 4u) << (r.problems.empty() ? "" : r.problems.front());
  EXPECT_TRUE(r.problems.empty()) << r.problems.front();
  EXPECT_EQ(describeRiscvAttribute(r.attributes[0]), "tag 115 \"AB\"");
  EXPECT_EQ(describeRiscvAttribute(r.attributes[1]), "kernel tag 116 (HAS_EDMA by presence) 0x5");
  EXPECT_EQ(describeRiscvAttribute(r.attributes[2]),
            "kernel exe-info flags, high word (tag 123) 0x0");
  EXPECT_EQ(describeRiscvAttribute(r.attributes[3]), "tag 124 5");
  EXPECT_EQ(describeKernelTags(r.kernelTags), "116: 0x5; 123: 0x0");
}

struct ScopeCase {
  const char* name;
  uint8_t scope;
};

class OtherScopes : public ::testing::TestWithParam<ScopeCase> {};

// A section- or symbol-scope sub-subsection is skipped with a problem line;
// the file scope after it is read.
TEST_P(OtherScopes, AreSkippedWithAProblem) {
  // The other scope: section 1, then 122 = 5 and Tag_RISCV_stack_align 16;
  // the file scope: Tag_RISCV_stack_align 16, 122 = 7.
  const Bytes section = riscvSection({{GetParam().scope, "01007a050410"}, {1, "04107a07"}});
  RiscvAttributeReading r = readRiscvAttributes(section.data(), section.size());
  EXPECT_EQ(r.problems,
            std::vector<std::string>{"offset 11: a section- or symbol-scope sub-subsection (tag " +
                                     std::to_string(GetParam().scope) + ") is skipped"});
  ASSERT_EQ(r.attributes.size(), 2u);
  EXPECT_EQ(r.attributes[0].offset, 27u);  // after the header of the second
  EXPECT_EQ(describeRiscvAttribute(r.attributes[1]),
            "kernel exe-info flags, low word (tag 122) 0x7");
  EXPECT_EQ(describeKernelTags(r.kernelTags), "122: 0x7");
}

INSTANTIATE_TEST_SUITE_P(Cases, OtherScopes,
                         ::testing::Values(ScopeCase{"section", 2}, ScopeCase{"symbol", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FlagCase {
  const char* text;
  std::optional<uint64_t> flags;
};

class FlagNames : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagNames, Parse) {
  std::string error;
  EXPECT_EQ(parseExeFlags(GetParam().text, &error), GetParam().flags) << error;
  if (!GetParam().flags) {
    EXPECT_FALSE(error.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlagNames,
    ::testing::Values(FlagCase{"HAS_ASYNC_COPY,HAS_EDMA", 0x6}, FlagCase{"G", 0x1},
                      FlagCase{"KX_EXFB_USE_OSG_BUFFER", 0x80},
                      FlagCase{"HAS_HSE_SET_WAIT,HAS_HSE_WAIT,HAS_HSE_WAKE,QOVA25", 0x78},
                      FlagCase{"0x26", 0x26}, FlagCase{"0XffffFFFF00000000", 0xFFFFFFFF00000000},
                      FlagCase{"HAS_EDMA,", std::nullopt}, FlagCase{"has_edma", std::nullopt},
                      FlagCase{"", std::nullopt}, FlagCase{"0x", std::nullopt},
                      FlagCase{"0x10000000000000000", std::nullopt},
                      FlagCase{"0x2g", std::nullopt}),
    [](const auto& info) { return kxc_test::caseName(info.index, info.param.text); });

std::vector<std::string> warningsOf(const Bytes& image) {
  kx_compiler::Diagnostics diag;
  std::optional<KernelFile> listing = readKernelFile(image.data(), image.size());
  if (listing) checkCompilerOutput(*listing, readingsOf(image), diag);
  std::vector<std::string> out;
  for (const kx_compiler::Diagnostic* w : diag.warnings()) out.push_back(formatDiagnostic(*w));
  return out;
}

TEST(CompilerOutputChecks, MachineOtherThanRiscv) {
  Bytes image = kxc_test::kernelImage();
  EXPECT_TRUE(warningsOf(image).empty());
  image[18] = 62;  // e_machine: x86-64
  EXPECT_EQ(warningsOf(image),
            std::vector<std::string>{"warning: ELF header: the machine is x86-64 (62), not RISC-V "
                                     "(243): this is no kernel for the SPU"});
}

TEST(CompilerOutputChecks, CodeBesideTextIsNamed) {
  Bytes image = kxc_test::ElfImage()
                    .section(".text", "abcd")
                    .section(".text.helper", "efgh")
                    .section(".srodata", "k")
                    .build();
  EXPECT_EQ(warningsOf(image),
            (std::vector<std::string>{
                "warning: section .text: is read alone: .text.helper (4 bytes) holds code that "
                "the import leaves out of the instruction buffer; linking gathers them into .text",
                "warning: section .srodata: holds 1 byte of small constants, which the import "
                "leaves out of the constant pool (compile with -msmall-data-limit=0, or link it "
                "into .rodata)"}));
}

// Small-data sections with a name suffix, each with the advice of its kind.
TEST(CompilerOutputChecks, SmallDataWithANameSuffix) {
  Bytes image = kxc_test::ElfImage()
                    .section(".text", "abcd")
                    .section(".sdata.counter", "12345678")
                    .section(".sbss.zeros", Bytes{0, 0})
                    .section(".srodata.k", "k")
                    .build();
  const std::vector<std::string> warnings = warningsOf(image);
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "warning: section .sdata.counter: holds 8 bytes of small data, which the import "
                "leaves out of the local image and footprint (compile with -msmall-data-limit=0, "
                "or link it into .data)",
                "warning: section .sbss.zeros: holds 2 bytes of small zero-filled data, which the "
                "import leaves out of the local footprint (compile with -msmall-data-limit=0, or "
                "link it into .bss)",
                "warning: section .srodata.k: holds 1 byte of small constants, which the import "
                "leaves out of the constant pool (compile with -msmall-data-limit=0, or link it "
                "into .rodata)"}))
      << ::testing::PrintToString(warnings);
}

// Section headers 41 bytes apart (found by the fuzzer): libelf steps by 40
// and the library by 41, so the two read different tables. The writer
// refuses the input, naming the field, rather than write what libelf read.
TEST(ElfWriter, RefusesSectionHeadersOfAnotherSize) {
  FILE* f = std::fopen(KXC_HOSTILE_DATA_DIR "/shentsize41.elf", "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> image(4096);
  image.resize(std::fread(image.data(), 1, image.size(), f));
  std::fclose(f);
  ASSERT_EQ(image[0x2E], 41);
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  uint64_t written = 0;
  std::string error;
  EXPECT_FALSE(writeElfWithSections(image.data(), image.size(), "in.elf", fileno(out),
                                    {{".qova.stack.rv", 1, {'1', '6', '\n'}, 0}}, &written,
                                    &error));
  EXPECT_NE(error.find("offset 46: section header size 41 is not 40"), std::string::npos) << error;
  std::fclose(out);
}

}  // namespace
