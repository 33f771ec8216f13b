// ULEB128 decoding and the walk of ".riscv.attributes".
#include "elf/attributes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "elf/elf_binding.h"
#include "kernel/exe_info.h"
#include "support/case_name.h"
#include "support/elf_image.h"

namespace {

using kxc_test::Bytes;
using Sorted = std::map<uint64_t, std::vector<uint64_t>>;

// Walks section as the attribute section of an image; the bytes after it
// in the image are trap, which a walk past the section's end would read.
Sorted walk(const Bytes& section, const Bytes& trap = {}) {
  kxc_test::ElfImage image;
  image.section(".riscv.attributes", section, 0x70000003);
  // An empty trap adds no section at all, so the walked section then has no planted bytes behind
  // it.
  if (!trap.empty()) image.section(".trap", trap);
  Bytes bytes = image.build();
  QOVAELF* elf = qovaELFLoad(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // EXPECT and not ASSERT, since googletest's ASSERT macros need a function that returns void.
  EXPECT_NE(elf, nullptr);
  kx_compiler::AttributeMap map = parseELFAttributes(elf);
  qovaELFFree(elf);
  // Copied into an ordered map so that results compare with the expected literals. This happens
  // after the handle is freed, so the parsed map must not depend on it.
  return Sorted(map.begin(), map.end());
}

struct UlebCase {
  Bytes bytes;
  uint64_t value;
  // How many bytes the decoder reports as read. For numbers too large for 64 bits this is 9 or 10,
  // depending on where decoding gives up.
  unsigned consumed;
};

class Uleb : public ::testing::TestWithParam<UlebCase> {};

TEST_P(Uleb, DecodesWithAndWithoutBound) {
  const UlebCase& c = GetParam();
  // 99 is a count that none of the cases expects, so a decoder that leaves n unset is noticed.
  unsigned n = 99;
  EXPECT_EQ(decodeULEB128(c.bytes.data(), &n), c.value);
  EXPECT_EQ(n, c.consumed);
  // With the bound at the end of the bytes, the same answer and no error.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size()]);
  // The copy fills its heap block exactly, so a memory checker such as ASan can report a read past
  // the bound.
  std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
  const char* error = nullptr;
  n = 99;
  EXPECT_EQ(decodeULEB128(exact.get(), &n, exact.get() + c.bytes.size(), &error), c.value);
  EXPECT_EQ(n, c.consumed);
  // A number that is too large is not an error: it decodes to 0 and leaves the message null. The
  // message is for a number cut by the bound.
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(decodeULEB128(c.bytes.data(), nullptr), c.value) << "n may be null";
}

Bytes repeat(uint8_t byte, int count, Bytes tail = {}) {
  // Parentheses matter: braces would make a list of two bytes, count and byte, not count copies of
  // byte.
  Bytes b(count, byte);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// Seven bits per byte, lowest first: E5 8E 26 is 101 + (14 << 7) + (38 << 14) = 624485. Nine bytes
// supply 63 bits, so a tenth can add just bit 63: 0x01 completes the largest value, while 0x02
// does not fit and gives 0. That 0x02 is left unread (9 consumed), but a tenth byte with bit 7 set
// is counted (10 consumed). Callers that walk on from the count depend on this difference.
INSTANTIATE_TEST_SUITE_P(
    Cases, Uleb,
    ::testing::Values(UlebCase{{0x00}, 0, 1}, UlebCase{{0x7F}, 127, 1},
                      UlebCase{{0x80, 0x01}, 128, 2}, UlebCase{{0xE5, 0x8E, 0x26}, 624485, 3},
                      UlebCase{{0x80, 0x80, 0x80, 0x10}, 0x2000000, 4},
                      UlebCase{repeat(0xFF, 9, {0x01}), ~uint64_t{0}, 10},
                      UlebCase{repeat(0xFF, 8, {0x7F}), 0x7FFFFFFFFFFFFFFF, 9},
                      UlebCase{repeat(0xFF, 9, {0x02}), 0, 9},    // too large: tenth not counted
                      UlebCase{repeat(0x80, 9, {0x81}), 0, 10},   // tenth has bit 7 set
                      UlebCase{repeat(0x80, 10, {0x01}), 0, 10},  // nothing after the tenth
                      UlebCase{{0x80, 0x00}, 0, 2}),
    [](const auto& info) {
      // These cases carry no name of their own, so one is made from the index and the bytes in
      // hex.
      return kxc_test::caseName(info.index, kxc_test::hexName(info.param.bytes));
    });

TEST(UlebBound, StopsAtEndWithAMessage) {
  // Every prefix of a 4-byte number, bounded by its own end.
  const uint8_t bytes[] = {0x80, 0x80, 0x80, 0x10};
  // The first three bytes all have the continuation bit, so sizes 0 to 3 are all unfinished
  // numbers. At size 0 the bound equals the start: nothing can be read, yet the message is still
  // due.
  for (unsigned size = 0; size < 4; ++size) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size + 1]);
    std::memcpy(exact.get(), bytes, size);
    unsigned n = 99;
    const char* error = nullptr;
    EXPECT_EQ(decodeULEB128(exact.get(), &n, exact.get() + size, &error), 0u);
    // The count covers the bytes up to the bound, so a caller that advances by n lands on the end
    // and not beyond it.
    EXPECT_EQ(n, size);
    EXPECT_NE(error, nullptr);
    n = 99;
    EXPECT_EQ(decodeULEB128(exact.get(), &n, exact.get() + size, nullptr), 0u) << "null error";
    EXPECT_EQ(n, size);
  }
  // A bound that cuts the tenth byte.
  Bytes nine(9, 0xFF);
  unsigned n = 0;
  const char* error = nullptr;
  // Same value and count as nine FF followed by 02 in the table above, but there the number is too
  // large and here it is cut. The message is what tells the two apart.
  EXPECT_EQ(decodeULEB128(nine.data(), &n, nine.data() + 9, &error), 0u);
  EXPECT_EQ(n, 9u);
  EXPECT_NE(error, nullptr);
}

struct WalkCase {
  const char* name;
  Bytes section;
  // Values are listed per tag in the order they appear in the section, so repeats must be appended
  // and not replaced.
  Sorted expected;
};

class AttributeWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(AttributeWalk, GivesTheStoredTags) {
  EXPECT_EQ(walk(GetParam().section), GetParam().expected);
}

// Tags that are not stored must still be stepped over by their exact length, or the next item is
// misread: in skipped_item, tag 5 takes the number 7 and the string "xy" with its zero before tag
// 122 is reached. The psabi_head bytes fit the same reading, without a special case for the
// header: 00 00 and "riscv" with its zero pass as tag 0 with a number and a string. In
// overflowing_tag_is_tag_0 the 02 left unread by the decoder becomes the value of tag 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttributeWalk,
    ::testing::Values(
        WalkCase{
            "stored_items",
            {0x08, 0x01, 0x74, 0x00, 0x79, 0x80, 0x80, 0x80, 0x10, 0x79, 0x80, 0xA0, 0x80, 0x10},
            {{8, {1}}, {116, {0}}, {121, {0x2000000, 0x2001000}}}},
        WalkCase{"string_items", {0x04, 0x41, 0x42, 0x00, 0x0A, 0x00, 0x7A, 0x05}, {{122, {5}}}},
        WalkCase{"skipped_item", {0x05, 0x07, 0x78, 0x79, 0x00, 0x7A, 0x01}, {{122, {1}}}},
        WalkCase{
            "repeats_append", {0x7A, 0x01, 0x7B, 0x02, 0x7A, 0x04}, {{122, {1, 4}}, {123, {2}}}},
        WalkCase{"psabi_head",
                 {0x41, 0x1E, 0x00, 0x00, 0x00, 0x72, 0x69, 0x73, 0x63, 0x76, 0x00,
                  0x01, 0x14, 0x00, 0x00, 0x00, 0x04, 0x10, 0x05, 0x72, 0x76, 0x00,
                  0x7A, 0x03, 0x7B, 0x01, 0x79, 0x80, 0x80, 0x80, 0x10},
                 {{121, {0x2000000}}, {122, {3}}, {123, {1}}}},
        WalkCase{"all_stored_tags",
                 {0x08, 1, 0x09, 2, 0x74, 3, 0x75, 4, 0x76, 5,
                  0x77, 6, 0x78, 7, 0x79, 8, 0x7A, 9, 0x7B, 10},
                 {{8, {1}},
                  {9, {2}},
                  {116, {3}},
                  {117, {4}},
                  {118, {5}},
                  {119, {6}},
                  {120, {7}},
                  {121, {8}},
                  {122, {9}},
                  {123, {10}}}},
        WalkCase{"tag_115_and_124_skip",
                 {0x73, 0x01, 0x00, 0x7C, 0x02, 0x41, 0x00, 0x7A, 0x03},
                 {{122, {3}}}},
        WalkCase{"overflowing_tag_is_tag_0",
                 // nine FF then 02: tag 0 in 9 bytes; 02 is its value, then an empty string.
                 {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x7A, 0x07},
                 {{122, {7}}}},
        WalkCase{"overflowing_value_is_kept_as_0",
                 {0x7B, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
                 {{123, {0}}}},
        WalkCase{"multi_byte_tag", {0xFA, 0x00, 0x05}, {{122, {5}}}},  // 0xFA 0x00 is 122
        WalkCase{"empty_string_then_nothing", {0x04, 0x00}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

kx_compiler::AttributeMap summaryOf(const Bytes& section) {
  kx_compiler::AttributeMap summary;
  // The walk hands over items one at a time through a callback and a context pointer, so the
  // lambda captures nothing and gets the summary through c. The cast there must match the type of
  // the address passed last.
  kx_compiler::walkAttributeItems(
      section.data(), section.size(), nullptr,
      [](void* c, uint64_t tag, uint64_t value) {
        foldAttributeValue(*static_cast<kx_compiler::AttributeMap*>(c), tag, value);
      },
      &summary);
  return summary;
}

// A summary that keeps one value per tag gives the flags and the version of
// the whole map, which keeps every value.
TEST_P(AttributeWalk, ASummaryGivesTheFlagsAndVersionOfTheWholeMap) {
  // Runs for all WalkCase rows, the ones with repeats included, so a new row is checked against
  // the summary as well.
  const Bytes& section = GetParam().section;
  const kx_compiler::AttributeMap all =
      kx_compiler::walkAttributeSection(section.data(), section.size());
  const kx_compiler::AttributeMap summary = summaryOf(section);
  EXPECT_EQ(getKXExeInfo(summary), getKXExeInfo(all));
  EXPECT_EQ(binaryVersionOf(summary), binaryVersionOf(all));
  EXPECT_EQ(summary.size(), all.size()) << "the same tags";
}

TEST(AttributeWalk, ASummaryFoldsRepeatsAsTheFormulasReadThem) {
  // The repeats are picked to tell ways of folding apart. For tag 122, 5 and 6 give 7 by bitwise
  // or but 11 as a sum. For tag 121 the smaller value stands in the middle, so neither keeping the
  // first nor keeping the last would find it.
  const Bytes section = {0x08, 1,    0x08, 2,    0x09, 3,    0x09, 4,    0x7A, 5,    0x7A,
                         6,    0x7B, 1,    0x7B, 8,    0x79, 0x80, 0xA0, 0x80, 0x10, 0x79,
                         0x80, 0x80, 0x80, 0x10, 0x79, 0x80, 0xA0, 0x80, 0x10};
  EXPECT_EQ(Sorted(summaryOf(section).begin(), summaryOf(section).end()),
            (Sorted{{8, {1}}, {9, {3}}, {121, {0x2000000}}, {122, {7}}, {123, {9}}}));
}

TEST(AttributeWalk, MissingOrEmptySectionGivesAnEmptyMap) {
  // Three ways to have no attributes, all with the same empty result: an image without the
  // section, a section of no bytes, and a null handle.
  Bytes image = kxc_test::ElfImage().section(".text", "x").build();
  QOVAELF* elf = qovaELFLoad(image.data(), static_cast<uint32_t>(image.size()));
  EXPECT_TRUE(parseELFAttributes(elf).empty());
  qovaELFFree(elf);
  EXPECT_TRUE(walk({}).empty());
  EXPECT_TRUE(parseELFAttributes(nullptr).empty()) << "no handle: the section is missing";
}

struct CutCase {
  const char* name;
  Bytes section;
  Bytes trap;  // bytes right after the section that would complete the cut item
  Sorted expected;
};

class AttributeCut : public ::testing::TestWithParam<CutCase> {};

// The trap makes an overrun visible as a wrong map and not just as a stray read. In value_missing,
// a walk that went on would find 02 and store {123, {2}}; in value_unfinished, 82 01 would give
// 130.
TEST_P(AttributeCut, DropsTheCutItemAndReadsNothingBeyond) {
  EXPECT_EQ(walk(GetParam().section, GetParam().trap), GetParam().expected);
}

// In the string cases the trap starts with the missing zero and goes on with a whole item of a
// stored tag, so running past the end would add that tag's value.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttributeCut,
    ::testing::Values(CutCase{"value_missing", {0x7A, 0x01, 0x7B}, {0x02}, {{122, {1}}}},
                      CutCase{"value_unfinished", {0x7A, 0x01, 0x7B, 0x82}, {0x01}, {{122, {1}}}},
                      CutCase{"tag_unfinished", {0x7A, 0x01, 0xFB}, {0x00, 0x09}, {{122, {1}}}},
                      CutCase{"string_item_unterminated", {0x04, 0x41}, {0x00, 0x7A, 0x01}, {}},
                      CutCase{"skipped_item_string_unterminated",
                              {0x7A, 0x01, 0x05, 0x01, 0x41},
                              {0x00, 0x7B, 0x01},
                              {{122, {1}}}},
                      CutCase{"skipped_item_without_string", {0x05, 0x01}, {0x00, 0x7A, 0x01}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same cut items as the image's very last bytes, in an exact-size heap
// copy: a scan one byte too far is a read past the block (ASan reports it).
TEST_P(AttributeCut, ReadsNothingPastTheImageEnd) {
  const Bytes& section = GetParam().section;
  Bytes built = kxc_test::ElfImage().trailing(".riscv.attributes", section, 0x70000003).build();
  // Compares from the back to confirm that the section really ends the image. Without that, the
  // bytes behind it would belong to the image and an overrun would go unnoticed.
  ASSERT_TRUE(std::equal(section.rbegin(), section.rend(), built.rbegin()));
  std::unique_ptr<uint8_t[]> copy(new uint8_t[built.size()]);
  std::memcpy(copy.get(), built.data(), built.size());
  QOVAELF* elf = qovaELFLoad(copy.get(), static_cast<uint32_t>(built.size()));
  ASSERT_NE(elf, nullptr);
  kx_compiler::AttributeMap map = parseELFAttributes(elf);
  qovaELFFree(elf);
  EXPECT_EQ(Sorted(map.begin(), map.end()), GetParam().expected);
}

TEST(AttributeCut, EveryPrefixOfThePsabiExampleIsSafe) {
  const Bytes full = {0x41, 0x1E, 0x00, 0x00, 0x00, 0x72, 0x69, 0x73, 0x63, 0x76, 0x00,
                      0x01, 0x14, 0x00, 0x00, 0x00, 0x04, 0x10, 0x05, 0x72, 0x76, 0x00,
                      0x7A, 0x03, 0x7B, 0x01, 0x79, 0x80, 0x80, 0x80, 0x10};
  // Starts at 1 because the empty section has its own test above. At full length the trap is empty
  // and the whole example must come out.
  for (size_t size = 1; size <= full.size(); ++size) {
    Bytes prefix(full.begin(), full.begin() + size);
    Bytes trap(full.begin() + size, full.end());
    Sorted map = walk(prefix, trap);
    // Items complete at 24, 26 and 31 bytes.
    Sorted expected;
    // The first 22 bytes hold nothing that is stored. Tag 122 and its value fill bytes 22 and 23,
    // tag 123 the next two, and tag 121 with its four-byte number the last five; at 30 bytes that
    // number is still unfinished, so 121 must be missing.
    if (size >= 24) expected[122] = {3};
    if (size >= 26) expected[123] = {1};
    if (size >= 31) expected[121] = {0x2000000};
    EXPECT_EQ(map, expected) << "prefix of " << size << " bytes";
  }
}

}  // namespace
