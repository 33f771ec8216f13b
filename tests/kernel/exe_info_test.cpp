// Exe-info flags, binary version and the console report.
#include "kernel/exe_info.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "support/elf_image.h"

namespace {

using kx_compiler::AttributeMap;
using kxc_test::Bytes;

// One attribute map and the exact flag word expected from it; the map is built directly, so these
// cases need no ELF image.
struct FlagCase {
  // Becomes the suffix of the gtest case name, so it must be unique in its suite and hold letters,
  // digits and underscores.
  const char* name;
  AttributeMap map;
  uint64_t flags;
};

class ExeInfoFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(ExeInfoFlags, FromTheMap) {
  AttributeMap map = GetParam().map;
  EXPECT_EQ(getKXExeInfo(map), GetParam().flags);
}

// An empty map gives all ones; otherwise bit 1 is set and tags 116 to 119 add bits 2 to 5 by
// presence, whatever their values. When tags 122 and 123 are both there, the word is instead the
// OR of 122's values plus the OR of 123's shifted up by 32: {1, 4} and {2} give 0x200000005. That
// form ignores tag 116, and one of the pair alone counts as mere presence.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExeInfoFlags,
    ::testing::Values(
        FlagCase{"empty", {}, ~uint64_t{0}}, FlagCase{"tag8_only", {{8, {1}}}, 0x2},
        FlagCase{"tag116", {{116, {12345}}}, 0x6}, FlagCase{"tag117", {{117, {0}}}, 0xA},
        FlagCase{"tag118", {{118, {0}}}, 0x12}, FlagCase{"tag119", {{119, {0}}}, 0x22},
        FlagCase{"tags116_to_119", {{116, {0}}, {117, {0}}, {118, {0}}, {119, {0}}}, 0x3E},
        FlagCase{"tag122_alone_is_presence_form", {{122, {5}}}, 0x2},
        FlagCase{"tag123_alone_is_presence_form", {{123, {5}}, {117, {1}}}, 0xA},
        FlagCase{"word_form_ors_values", {{122, {1, 4}}, {123, {2}}}, 0x200000005},
        FlagCase{"low_half_not_masked", {{122, {0x100000000}}, {123, {0}}}, 0x100000000},
        FlagCase{"high_half_loses_top_bits", {{122, {0}}, {123, {0x100000001}}}, 0x100000000},
        FlagCase{"word_form_zero", {{122, {0}}, {123, {0}}, {116, {1}}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

Bytes imageWithAttributes(const std::optional<Bytes>& attributes) {
  kxc_test::KernelSections k;
  // Assigned even when it is nullopt, since the default sections carry attributes of their own.
  k.attributes = attributes;
  return kxc_test::kernelImage(k);
}

// Attribute bytes with tag 121 holding the given values (each one byte
// group short of the full code, so encode properly).
Bytes versionTags(std::initializer_list<uint64_t> values) {
  Bytes out;
  for (uint64_t v : values) {
    // 0x79 is tag 121, written again before each value so that one tag collects several.
    out.push_back(0x79);
    // Seven bits at a time, lowest first, with the top bit set while more follow: 0x2001000
    // becomes 80 A0 80 10. The do-while still writes one byte for zero.
    do {
      uint8_t byte = v & 0x7F;
      v >>= 7;
      out.push_back(byte | (v ? 0x80 : 0));
    } while (v);
  }
  return out;
}

struct VersionCase {
  const char* name;
  std::optional<Bytes> attributes;
  int32_t version;
};

class BinaryVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(BinaryVersion, FromTheImage) {
  Bytes image = imageWithAttributes(GetParam().attributes);
  EXPECT_EQ(_kxGetBinaryVersion(image.data(), static_cast<uint32_t>(image.size())),
            GetParam().version);
}

// Without tag 121 a map holding another tag counts as version 1. With several codes the smallest
// decides, in whatever order they come: 0x2001000 with 0x2000000 gives 1. Codes outside the known
// set give 0, as a lack of attributes does.
INSTANTIATE_TEST_SUITE_P(
    Cases, BinaryVersion,
    ::testing::Values(VersionCase{"no_attributes", std::nullopt, 0},
                      VersionCase{"empty_map", Bytes{0x04, 0x00}, 0},
                      VersionCase{"no_tag_121", Bytes{0x08, 0x01}, 1},
                      VersionCase{"v1", versionTags({0x2000000}), 1},
                      VersionCase{"smallest_decides", versionTags({0x2001000, 0x2000000}), 1},
                      VersionCase{"v2_2001000", versionTags({0x2001000}), 2},
                      VersionCase{"v2_2002000", versionTags({0x2002000}), 2},
                      VersionCase{"v2_2002010", versionTags({0x2002010}), 2},
                      VersionCase{"v2_pair", versionTags({0x2500000, 0x2002000}), 2},
                      VersionCase{"v2_2500000", versionTags({0x2500000}), 2},
                      VersionCase{"unknown_code", versionTags({0x2003000}), 0},
                      VersionCase{"zero_code", versionTags({0}), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The two queries report failure differently: all ones for the flags, since 0 is a valid flag
// word, but 0 for the version.
TEST(ExeInfo, FromImages) {
  Bytes sample = kxc_test::kernelImage();
  EXPECT_EQ(_kxGetExeInfo(sample.data(), static_cast<uint32_t>(sample.size())), 0x26u);
  Bytes none = imageWithAttributes(std::nullopt);
  EXPECT_EQ(_kxGetExeInfo(none.data(), static_cast<uint32_t>(none.size())), ~uint64_t{0});
  Bytes garbage(100, 0xAB);
  EXPECT_EQ(_kxGetExeInfo(garbage.data(), 100), ~uint64_t{0});
  EXPECT_EQ(_kxGetBinaryVersion(garbage.data(), 100), 0);
  EXPECT_EQ(_kxGetExeInfo(nullptr, 0), ~uint64_t{0});
  Bytes real = kxc_test::sampleKernel();
  EXPECT_EQ(_kxGetExeInfo(real.data(), static_cast<uint32_t>(real.size())), 0x26u);
  EXPECT_EQ(_kxGetBinaryVersion(real.data(), static_cast<uint32_t>(real.size())), 2);
}

std::string printed(uint64_t flags) {
  std::ostringstream captured;
  // The stream buffer is swapped back before captured is destroyed, or std::cout would keep a
  // dangling pointer.
  std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
  _kxPrintExeInfo(flags);
  std::cout.rdbuf(saved);
  return captured.str();
}

TEST(PrintExeInfo, Lines) {
  EXPECT_EQ(printed(0), "[K+X] kxExeInfoFlag is 0\n");
  EXPECT_EQ(printed(0x26),
            "[K+X] kxExeInfoFlag is 26\n"
            "[K+X] Found KX_EXFB_HAS_ASYNC_COPY\n"
            "[K+X] Found KX_EXFB_HAS_EDMA\n"
            "[K+X] Found KX_EXFB_HAS_HSE_WAKE\n");
  // Bits 8 and 9 have no name yet are not reported as unknown; the unknown part starts at bit 10.
  EXPECT_EQ(printed(0x300), "[K+X] kxExeInfoFlag is 300\n");
  EXPECT_EQ(printed(0x400),
            "[K+X] kxExeInfoFlag is 400\n"
            "[K+X] Found Unknown Exe Info: 400\n");
  // The unknown remainder is masked with ~0x3FF and comes first, then the names in alphabetical
  // rather than bit order.
  EXPECT_EQ(printed(~uint64_t{0}),
            "[K+X] kxExeInfoFlag is ffffffffffffffff\n"
            "[K+X] Found Unknown Exe Info: fffffffffffffc00\n"
            "[K+X] Found KX_EXFB_G\n"
            "[K+X] Found KX_EXFB_HAS_ASYNC_COPY\n"
            "[K+X] Found KX_EXFB_HAS_EDMA\n"
            "[K+X] Found KX_EXFB_HAS_HSE_SET_WAIT\n"
            "[K+X] Found KX_EXFB_HAS_HSE_WAIT\n"
            "[K+X] Found KX_EXFB_HAS_HSE_WAKE\n"
            "[K+X] Found KX_EXFB_QOVA25\n"
            "[K+X] Found KX_EXFB_USE_OSG_BUFFER\n");
}

TEST(PrintExeInfo, RestoresTheCallersFormatFlags) {
  std::ostringstream captured;
  std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
  std::ios_base::fmtflags before = std::cout.flags();
  // Flags unlike the defaults, so that a call which merely reset the stream to decimal would be
  // caught.
  std::cout << std::oct << std::uppercase << std::showbase;
  std::ios_base::fmtflags callers = std::cout.flags();
  _kxPrintExeInfo(0x2A);
  std::ios_base::fmtflags after = std::cout.flags();
  // Shows the restored state in use: octal with a base prefix prints 8 as 010.
  std::cout << 8;
  // Flags and buffer are put back before the checks, so failure messages and later tests get an
  // unchanged console.
  std::cout.flags(before);
  std::cout.rdbuf(saved);
  EXPECT_EQ(after, callers);
  // Only the base changes during the call; the caller's other flags apply.
  EXPECT_EQ(captured.str(),
            "[K+X] kxExeInfoFlag is 0X2A\n"
            "[K+X] Found KX_EXFB_HAS_ASYNC_COPY\n"
            "[K+X] Found KX_EXFB_HAS_HSE_SET_WAIT\n"
            "[K+X] Found KX_EXFB_HAS_HSE_WAKE\n"
            "010");
}

}  // namespace
