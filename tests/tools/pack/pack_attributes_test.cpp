// The ".riscv.attributes" kxc-pack composes, read back by the project's
// psABI reader, the library's walk and other projects' psABI readers: on
// every committed compiler object, on malformed sections (refused with the
// offset), and on random valid sections.
#include "pack/pack_attributes.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "elf/attributes.h"
#include "facts/riscv_attributes.h"
#include "model/kernel_file.h"
#include "support/case_name.h"
#include "support/elf_image.h"
#include "support/file_io.h"
#include "support/psabi_readers.h"

using namespace kxc_tools;

namespace {

using kxc_test::Bytes;

using kxc_test::fromHex;

// An attribute's value as both kinds of reader give it.
struct Value {
  bool isString = false;
  uint64_t number = 0;
  std::string text;
  bool operator==(const Value& o) const {
    return isString == o.isString && number == o.number && text == o.text;
  }
};
using Content = std::map<uint64_t, Value>;

// The non-kernel, non-closing attributes of a reading; fails on a repeat.
Content compilerContent(const RiscvAttributeReading& r, std::string* repeated) {
  Content c;
  for (const RiscvAttribute& a : r.attributes) {
    if (isKernelTag(a.tag) || (a.tag == kClosingTag && a.text.empty())) continue;
    if (!c.emplace(a.tag, Value{a.isString, a.number, a.text}).second)
      *repeated += " " + std::to_string(a.tag);
  }
  return c;
}

kx_compiler::AttributeMap kernelTagsOf(const kx_compiler::AttributeMap& walk) {
  kx_compiler::AttributeMap tags;
  for (const auto& [tag, values] : walk)
    if (isKernelTag(tag)) tags[tag] = values;
  return tags;
}

kx_compiler::AttributeMap expectedTags(const KernelTags& t) {
  kx_compiler::AttributeMap m;
  if (t.flags) {
    m[122] = {*t.flags & 0xFFFFFFFF};
    m[123] = {*t.flags >> 32};
  }
  if (t.versionCode) m[121] = {*t.versionCode};
  return m;
}

// What every composed section must be: readable without a problem by the
// project's reader, holding the compiler's content once and the kernel tags
// asked, which the library's walk reads alike; composing it again with the
// same values gives the same bytes, and with other values and back, too.
void expectComposedWell(const Bytes& composed, const Content& compiler, const KernelTags& tags) {
  RiscvAttributeReading r = readRiscvAttributes(composed.data(), composed.size());
  EXPECT_TRUE(r.problems.empty()) << r.problems.front();
  std::string repeated;
  EXPECT_EQ(compilerContent(r, &repeated), compiler);
  EXPECT_EQ(repeated, "") << "repeated tags";
  kx_compiler::AttributeMap psabiKernel;
  for (const RiscvAttribute& a : r.attributes)
    if (isKernelTag(a.tag)) psabiKernel[a.tag].push_back(a.number);
  EXPECT_EQ(psabiKernel, expectedTags(tags));
  EXPECT_EQ(kernelTagsOf(kx_compiler::walkAttributeSection(composed.data(), composed.size())),
            expectedTags(tags));
  std::string error;
  auto again = composeAttributeSection(composed.data(), composed.size(), tags, &error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(*again, composed) << "composing with the same values changed the section";
  auto other = composeAttributeSection(composed.data(), composed.size(),
                                       KernelTags{0x2, std::nullopt}, &error);
  ASSERT_TRUE(other) << error;
  auto back = composeAttributeSection(other->data(), other->size(), tags, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(*back, composed) << "composing with other values and back changed the section";
}

// What llvm-readelf must print: the compiler's content and the kernel tags,
// each once, the odd kernel tags as the strings their padded numbers make.
void expectPrintedWell(const Bytes& composed, const Content& compiler, const KernelTags& tags) {
  kxc_test::PsabiReadout out = kxc_test::readWithPsabiReaders(composed);
  ASSERT_EQ(out.problem, "");
  std::map<uint64_t, std::string> printed;
  for (const auto& [tag, text] : out.attributes) {
    if (tag == kClosingTag && text.empty()) continue;
    EXPECT_TRUE(printed.emplace(tag, text).second) << "tag " << tag << " printed twice\n"
                                                   << out.llvm;
  }
  std::map<uint64_t, std::string> want;
  for (const auto& [tag, v] : compiler) want[tag] = v.isString ? v.text : std::to_string(v.number);
  for (const auto& [tag, values] : expectedTags(tags)) {
    if (tag % 2 == 0) {
      want[tag] = std::to_string(values[0]);
    } else {
      std::vector<uint8_t> bytes = *zeroEndedUleb(values[0]);
      want[tag] = std::string(bytes.begin(), bytes.end() - 1);
    }
  }
  EXPECT_EQ(printed, want) << out.llvm;
}

// ---- the committed compiler objects ----------------------------------------

const char* const kObjects[] = {
    "vadd-rv32imac.o",
    "vadd-rv32gc.o",
    "vadd-rv64gc.o",
    "vadd-sections-rv32imac.o",
    "vadd-sdata-rv32imac.o",
    "vadd-rv32imac.elf",
    "vadd-gcc-rv32imac.o",
    "vadd-gcc-unaligned-rv32imac.o",
    "vadd-gcc-rv64gc.o",
    "vadd-gcc-unaligned-rv64gc.o",
    "vadd-as-rv32imac.o",
    "vadd-as-rv64gc.o",
    "vadd-gcc-two-scopes-rv32imac.o",
    "vadd-gcc-unaligned-rv32imac.elf",
};

Bytes attributesOf(const std::string& file) {
  std::vector<unsigned char> image;
  std::string error;
  EXPECT_TRUE(readWholeFile(std::string(KXC_RISCV_DATA_DIR) + "/" + file, image, &error)) << error;
  std::optional<KernelFile> listing = readKernelFile(image.data(), image.size());
  const FileSection* s = listing ? listing->find(".riscv.attributes") : nullptr;
  if (s == nullptr) return {};
  return Bytes(image.begin() + s->offset, image.begin() + s->offset + s->size);
}

class CompilerObjects : public ::testing::TestWithParam<const char*> {};

TEST_P(CompilerObjects, ComposeSoEveryReaderAgrees) {
  const Bytes section = attributesOf(GetParam());
  ASSERT_FALSE(section.empty());
  RiscvAttributeReading input = readRiscvAttributes(section.data(), section.size());
  ASSERT_TRUE(input.problems.empty()) << input.problems.front();
  std::string repeated;
  const Content compiler = compilerContent(input, &repeated);
  ASSERT_TRUE(compiler.count(5) == 1) << "no Tag_RISCV_arch";
  ASSERT_TRUE(kxc_test::readWithPsabiReaders(section).problem.empty()) << "input not clean";
  const KernelTags asks[] = {{0x26, 0x2001000},
                             {0x26, std::nullopt},
                             {std::nullopt, 0x2500000},
                             {0xFFFFFFFF00000002, 0},
                             {uint64_t{1} << 63 | 3, (uint64_t{1} << 63) - 1}};
  for (const KernelTags& tags : asks) {
    std::string error;
    auto composed = composeAttributeSection(section.data(), section.size(), tags, &error);
    ASSERT_TRUE(composed) << error;
    expectComposedWell(*composed, compiler, tags);
    expectPrintedWell(*composed, compiler, tags);
  }
}

INSTANTIATE_TEST_SUITE_P(Committed, CompilerObjects, ::testing::ValuesIn(kObjects),
                         [](const auto& info) {
                           return kxc_test::caseName(info.index, info.param);
                         });

// ---- sections of other shapes ----------------------------------------------

struct Shape {
  const char* name;
  const char* hex;       // the existing section
  const char* expected;  // what kxc-pack writes for flags 0x26, version 0x2001000
};

// Head of a section: 'A', the "riscv" length, "riscv", the file scope and
// its length, each written out in the cases.
const Shape kShapes[] = {
    // Two file scopes with the same attribute, and one more in a second
    // "riscv" subsection: each attribute once.
    {"several file scopes",
     "411800000072697363760001070000000410010700000004101100000072697363760001070000000601",
     "41200000007269736376000116000000041006017d007a267b80007980a0809000"},
    // What an earlier kxc-pack wrote for clang: unpadded odd kernel tags,
    // which are replaced.
    {"earlier kxc-pack output",
     "4124000000726973637600011a0000000410057276333269327030007a267b007980808010",
     "4126000000726973637600011c0000000410057276333269327030007a267b80007980a0809000"},
    // Another vendor's subsection stays as it is, before "riscv".
    {"other vendor", "410b000000676e75000102031100000072697363760001070000000410",
     "410b000000676e75000102031e000000726973637600011400000004107d007a267b80007980a0809000"},
    // The arch string before tags above it: written last, so that its zero
    // byte ends the walk's item right before the kernel tags 122, 123, 121.
    {"arch before higher tags", "411d00000072697363760001130000000572763332693270300006010801",
     "4128000000726973637600011e00000006010801057276333269327030007a267b80007980a0809000"},
};

TEST(ComposeShapes, KeepEachAttributeOnce) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    Bytes section = fromHex(shape.hex);
    const KernelTags tags{0x26, 0x2001000};
    std::string error;
    auto composed = composeAttributeSection(section.data(), section.size(), tags, &error);
    ASSERT_TRUE(composed) << error;
    EXPECT_EQ(*composed, fromHex(shape.expected));
    RiscvAttributeReading r = readRiscvAttributes(composed->data(), composed->size());
    std::string repeated;
    expectComposedWell(*composed, compilerContent(r, &repeated), tags);
    if (std::string(shape.name) != "other vendor")
      expectPrintedWell(*composed, compilerContent(r, &repeated), tags);
  }
}

// The project's reader says where an odd kernel tag's number and a psABI
// reader's string part: an earlier kxc-pack's unpadded numbers.
TEST(PsabiReading, NamesOddKernelTagsThatPsabiReadersTakeOtherwise) {
  const Bytes section = fromHex(kShapes[1].hex);
  RiscvAttributeReading r = readRiscvAttributes(section.data(), section.size());
  EXPECT_EQ(r.formatProblem, "");
  EXPECT_EQ(r.problems, std::vector<std::string>{
                            "offset 32: kernel version code (tag 121) holds a number that psABI "
                            "readers take for a string running past its subsection"});
  const Bytes composed = fromHex(kShapes[1].expected);
  EXPECT_TRUE(readRiscvAttributes(composed.data(), composed.size()).problems.empty());
  // 123 with 5: psABI readers read the string "\x05" and the zero byte after.
  const Bytes early = fromHex(
      "41130000007269736376000109000000"
      "7b057a00");
  r = readRiscvAttributes(early.data(), early.size());
  EXPECT_EQ(r.problems, std::vector<std::string>{
                            "offset 16: kernel exe-info flags, high word (tag 123) holds a number "
                            "that psABI readers take for a string ending at offset 20, not 18"});
}

// The readers' check itself: what an earlier kxc-pack wrote does not pass.
TEST(PsabiReaders, FindFaultWithEarlierKxcPackOutput) {
  for (const char* hex :
       {"4124000000726973637600011a0000000410057276333269327030007a267b007980808010",
        "4127000000726973637600011d0000000410057276333269327030000601007a267b007980808010"}) {
    SCOPED_TRACE(hex);
    EXPECT_NE(kxc_test::readWithPsabiReaders(fromHex(hex)).problem, "");
  }
}

struct Refusal {
  const char* name;
  const char* hex;
  const char* message;
};

const Refusal kRefusals[] = {
    {"not psABI", "7a01", "(offset 0: the format version is not 'A')"},
    {"arch without its zero byte", "411a00000072697363760001100000000410057276333269327030",
     "(offset 18: the string of Tag_RISCV_arch has no terminating zero byte)"},
    {"subsection longer than the section", "41ff000000726973637600",
     "(offset 1: subsection length 255 does not fit the section)"},
    {"file scope longer than its subsection", "410d000000726973637600013000",
     "(offset 11: a sub-subsection header runs past its subsection)"},
    {"tag 0", "411100000072697363760001070000000000",
     "(offset 16: tag 0 is below 32 but no psABI attribute, which psABI readers cannot skip)"},
    {"section scope", "41180000007269736376000107000000041002070000000100",
     "(offset 18: a section- or symbol-scope sub-subsection (tag 2) is skipped)"},
    {"two stack alignments", "41180000007269736376000107000000041001070000000408",
     "the existing .riscv.attributes gives Tag_RISCV_stack_align two values (offset 16: "
     "Tag_RISCV_stack_align 16; offset 23: Tag_RISCV_stack_align 8)"},
    // An earlier kxc-pack closed GCC's -mno-strict-align items with a zero
    // byte, which psABI readers take for tag 0.
    {"earlier kxc-pack output for GCC",
     "4127000000726973637600011d0000000410057276333269327030000601007a267b007980808010",
     "(offset 30: tag 0 is below 32 but no psABI attribute"},
};

TEST(ComposeRefusals, NameTheOffset) {
  for (const Refusal& c : kRefusals) {
    SCOPED_TRACE(c.name);
    const Bytes section = fromHex(c.hex);
    std::string error;
    EXPECT_FALSE(
        composeAttributeSection(section.data(), section.size(), KernelTags{0x26, 1}, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// A file scope of count attributes (Tag_RISCV_stack_align 16 each time).
Bytes sectionOfAttributes(size_t count) {
  const uint32_t body = static_cast<uint32_t>(2 * count);
  Bytes s = {'A'};
  const auto le32 = [&s](uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  le32(4 + 6 + 1 + 4 + body);
  for (char c : std::string("riscv")) s.push_back(static_cast<uint8_t>(c));
  s.push_back(0);
  s.push_back(1);
  le32(1 + 4 + body);
  for (size_t i = 0; i < count; ++i) s.insert(s.end(), {4, 16});
  return s;
}

// More attributes than the reading keeps would lose the rest: refused, and
// the cap itself still composes.
TEST(ComposeRefusals, MoreAttributesThanTheReadingKeeps) {
  std::string error;
  const Bytes over = sectionOfAttributes(kKeptAttributes + 1);
  EXPECT_FALSE(composeAttributeSection(over.data(), over.size(), KernelTags{0x26, 1}, &error));
  EXPECT_EQ(error,
            "the existing .riscv.attributes holds 10001 attributes, more than the 10000 "
            "kxc-pack keeps (no compiler writes so many)");
  const Bytes at = sectionOfAttributes(kKeptAttributes);
  auto composed = composeAttributeSection(at.data(), at.size(), KernelTags{0x26, 1}, &error);
  ASSERT_TRUE(composed) << error;
  RiscvAttributeReading r = readRiscvAttributes(composed->data(), composed->size());
  std::string repeated;
  EXPECT_EQ(compilerContent(r, &repeated), (Content{{4, Value{false, 16, ""}}}));
}

TEST(ComposeRefusals, AVersionCodeAnOddTagCannotCarry) {
  std::string error;
  EXPECT_FALSE(composeAttributeSection(nullptr, 0, KernelTags{0x26, uint64_t{1} << 63}, &error));
  EXPECT_EQ(
      error,
      "kernel version code (tag 121) 0x8000000000000000 cannot be written: an odd tag's number "
      "must end in a zero byte for psABI readers, and from 2^63 up that takes more than the "
      "10 bytes the library decodes");
  EXPECT_TRUE(
      composeAttributeSection(nullptr, 0, KernelTags{0x26, (uint64_t{1} << 63) - 1}, &error));
}

struct UlebCase {
  uint64_t value;
  const char* hex;  // "" when it cannot be written
};

class ZeroEndedUleb : public ::testing::TestWithParam<UlebCase> {};

TEST_P(ZeroEndedUleb, EndsInZeroAndDecodesToTheValue) {
  std::optional<std::vector<uint8_t>> bytes = zeroEndedUleb(GetParam().value);
  if (GetParam().hex[0] == '\0') {
    EXPECT_FALSE(bytes);
    return;
  }
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, fromHex(GetParam().hex));
  unsigned n = 0;
  EXPECT_EQ(decodeULEB128(bytes->data(), &n, bytes->data() + bytes->size()), GetParam().value);
  EXPECT_EQ(n, bytes->size());
}

INSTANTIATE_TEST_SUITE_P(
    Values, ZeroEndedUleb,
    ::testing::Values(UlebCase{0, "8000"}, UlebCase{0x7F, "ff00"},
                      UlebCase{0x2001000, "80a0809000"}, UlebCase{0xFFFFFFFF, "ffffffff8f00"},
                      UlebCase{(uint64_t{1} << 63) - 1, "ffffffffffffffffff00"},
                      UlebCase{uint64_t{1} << 63, ""}, UlebCase{~uint64_t{0}, ""}));

TEST(ComposeAttributes, WithoutASectionReadsCleanly) {
  const KernelTags tags{0x26, 0x2001000};
  std::string error;
  auto composed = composeAttributeSection(nullptr, 0, tags, &error);
  ASSERT_TRUE(composed) << error;
  expectComposedWell(*composed, {}, tags);
  expectPrintedWell(*composed, {}, tags);
}

// ---- random valid sections -------------------------------------------------

struct Generated {
  Bytes section;
  Content content;
  bool otherVendor = false;
};

void uleb(Bytes& out, uint64_t v, int padding) {
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    out.push_back(v != 0 || padding > 0 ? b | 0x80 : b);
  } while (v != 0);
  for (; padding > 0; --padding) out.push_back(padding > 1 ? 0x80 : 0);
}

void le32(Bytes& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Generated generate(std::mt19937_64& rng) {
  auto below = [&](uint64_t n) { return rng() % n; };
  Generated g;
  std::vector<std::pair<uint64_t, Bytes>> items;  // tag and encoded item
  const uint64_t known[] = {4, 5, 6, 8, 10, 12};  // the tags both readers know
  const size_t count = below(7);
  for (size_t i = 0; i < count; ++i) {
    uint64_t tag = below(3) != 0 ? known[below(6)] : 32 + below(100);
    if (isKernelTag(tag) || tag == kClosingTag || g.content.count(tag)) continue;
    Value v;
    v.isString = tag % 2 == 1;
    Bytes item;
    uleb(item, tag, 0);
    if (v.isString) {
      static const char kChars[] = "rv0123456789_mafdcpxzegs";
      for (size_t n = below(tag == 5 ? 30 : 6); n > 0; --n) v.text += kChars[below(24)];
      item.insert(item.end(), v.text.begin(), v.text.end());
      item.push_back(0);
    } else {
      // llvm-readelf prints numbers as 32 bits.
      v.number = below(4) == 0 ? rng() & 0xFFFFFFFF : below(4) == 0 ? below(1 << 20) : below(40);
      if (tag == 6) v.number = below(2);  // llvm-readelf checks the value
      uleb(item, v.number, v.number < (uint64_t{1} << 56) && below(5) == 0 ? 1 + below(2) : 0);
    }
    g.content[tag] = v;
    items.emplace_back(tag, item);
    if (below(4) == 0) items.emplace_back(tag, item);  // repeated, as in a second scope
  }
  // Kernel tags of an earlier pack, which are replaced.
  if (below(3) == 0) items.push_back({122, fromHex("7a05")});
  if (below(3) == 0) items.push_back({121, fromHex("798080809000")});
  std::shuffle(items.begin(), items.end(), rng);

  g.section = {'A'};
  if (below(6) == 0) {
    g.otherVendor = true;
    g.section.insert(g.section.end(), {0, 0, 0, 0, 'g', 'n', 'u', 0, 1, 7, 0x74, 0x7b});
    le32(g.section, 1, 12);
  }
  const size_t subsections = 1 + below(2);
  size_t next = 0;
  for (size_t s = 0; s < subsections; ++s) {
    const size_t subStart = g.section.size();
    g.section.insert(g.section.end(), {0, 0, 0, 0, 'r', 'i', 's', 'c', 'v', 0});
    const size_t scopes = 1 + below(2);
    for (size_t k = 0; k < scopes; ++k) {
      const size_t scopeStart = g.section.size();
      g.section.insert(g.section.end(), {1, 0, 0, 0, 0});
      const size_t last = (s + 1 == subsections && k + 1 == scopes)
                              ? items.size()
                              : next + below(items.size() - next + 1);
      for (; next < last; ++next)
        g.section.insert(g.section.end(), items[next].second.begin(), items[next].second.end());
      le32(g.section, scopeStart + 1, static_cast<uint32_t>(g.section.size() - scopeStart));
    }
    le32(g.section, subStart, static_cast<uint32_t>(g.section.size() - subStart));
  }
  return g;
}

TEST(ComposeProperty, RandomValidSectionsKeepTheirContentAndReadAlike) {
  std::mt19937_64 rng(19);
  int printedChecks = 0;
  for (int i = 0; i < 3000; ++i) {
    Generated g = generate(rng);
    SCOPED_TRACE("case " + std::to_string(i));
    RiscvAttributeReading input = readRiscvAttributes(g.section.data(), g.section.size());
    ASSERT_EQ(input.formatProblem, "") << "the generator made an invalid section";
    KernelTags tags;
    if (rng() % 4 != 0) tags.flags = rng();
    if (!tags.flags || rng() % 2 == 0) tags.versionCode = rng() % 2 ? rng() >> 1 : 0x2001000;
    std::string error;
    auto composed = composeAttributeSection(g.section.data(), g.section.size(), tags, &error);
    ASSERT_TRUE(composed) << error;
    expectComposedWell(*composed, g.content, tags);
    if (!g.otherVendor && printedChecks < 60) {
      ++printedChecks;
      expectPrintedWell(*composed, g.content, tags);
    }
    if (HasFailure()) break;
  }
}

}  // namespace
