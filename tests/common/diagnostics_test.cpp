// The verdicts and warnings that the library's own checks give through a
// diagnostics sink, with their exact texts.
#include "common/diagnostics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "kernel/kernel_import.h"
#include "serialize/list_serializer.h"
#include "support/elf_image.h"

namespace {

using kx_compiler::Diagnostics;
using kxc_test::Bytes;
using kxc_test::KernelSections;

// Feeds damaged and unusual inputs to the kernel import and to the list-stream reader, and
// compares the formatted diagnostics with complete expected texts. check() runs one import with a
// fresh sink and turns what the sink holds into plain strings; listError() does likewise for the
// error of a byte stream. Kernel cases change section contents before the image is built, image
// cases patch the built bytes, and the warning cases look at kernels that still import. The texts
// carry offsets, sizes and limits, so a change in wording or in the test image's layout shows up
// here as a mismatch.
struct Verdict {
  std::string error;  // "" when the kernel imports
  // Order and number count: the Warnings test compares the whole vector, not a set.
  std::vector<std::string> warnings;
};

Verdict check(const Bytes& image) {
  Diagnostics diag;
  LinkOut* linkOut = nullptr;
  // What the import prints on stderr is captured and dropped, so the sink alone is judged. The
  // capture has to be closed before the next check(), because googletest allows one stderr capture
  // at a time.
  testing::internal::CaptureStderr();
  int32_t result = kx_compiler::importKernel(image.data(), image.size(), &linkOut, &diag);
  testing::internal::GetCapturedStderr();
  if (linkOut != nullptr) kxFreeLinkOut(&linkOut);
  // The diagnostics are reached through pointers into diag, which ends with this call, so they are
  // formatted into strings that the verdict owns.
  Verdict v;
  if (const kx_compiler::Diagnostic* e = diag.error()) v.error = kx_compiler::formatDiagnostic(*e);
  for (const kx_compiler::Diagnostic* w : diag.warnings())
    v.warnings.push_back(kx_compiler::formatDiagnostic(*w));
  // The return value and the sink must agree: 1 exactly when no error was recorded. A refusal
  // without a message therefore fails here, whatever the caller compares. EXPECT does not stop the
  // function, so the verdict is still returned.
  EXPECT_EQ(result == 1, v.error.empty());
  return v;
}

struct BrokenKernel {
  // Becomes part of the test's name, so it must be unique in its suite and made of letters, digits
  // and underscores.
  const char* name;
  // Applied to the default sections, which import without an error, so the verdict comes from this
  // change.
  std::function<void(KernelSections&)> breakIt;
  std::string error;
};

class BrokenKernels : public ::testing::TestWithParam<BrokenKernel> {};

TEST_P(BrokenKernels, NameTheCheckThatRefusedThem) {
  KernelSections k;
  // The change has to precede kernelImage(), which turns the sections into bytes.
  GetParam().breakIt(k);
  EXPECT_EQ(check(kxc_test::kernelImage(k)).error, GetParam().error);
}

// Offsets count bytes from the start of the section and pieces count from 0. In
// "u8,f32p,u99999999999" piece 2 starts at 3 + 5 = 8, and its digits, which the message points at,
// start at 9. In "64\r\n" the final newline is accepted and dropped, but the \r at offset 2 stays
// and is refused. The stack size 2147483648 is one above the limit, so it tests the boundary
// itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenKernels,
    ::testing::Values(
        BrokenKernel{"missing_vcu_stack", [](KernelSections& k) { k.stackVcu.reset(); },
                     "error: section .qova.stack.vcu: is missing (the SPU, VCU and VPU stack "
                     "sizes are all required)"},
        BrokenKernel{"spu_not_decimal", [](KernelSections& k) { k.stackRv = "12a\n"; },
                     "error: section .qova.stack.rv, offset 2: SPU stack size \"12a\" is not a "
                     "decimal integer (expected digits 0-9 and an optional final newline)"},
        BrokenKernel{"vpu_crlf", [](KernelSections& k) { k.stackVpu = "64\r\n"; },
                     "error: section .qova.stack.vpu, offset 2: VPU stack size \"64\\r\" is not a "
                     "decimal integer (expected digits 0-9 and an optional final newline)"},
        BrokenKernel{"vcu_empty", [](KernelSections& k) { k.stackVcu = "\n"; },
                     "error: section .qova.stack.vcu: VCU stack size \"\" is empty (expected a "
                     "decimal number of bytes)"},
        BrokenKernel{"spu_too_large", [](KernelSections& k) { k.stackRv = "2147483648"; },
                     "error: section .qova.stack.rv: SPU stack size \"2147483648\" is above the "
                     "largest stack of 2147483647 bytes"},
        BrokenKernel{"width_too_large", [](KernelSections& k) { k.info = "u8,f32p,u99999999999"; },
                     "error: section .qova.kernel.info, piece 2, offset 9: width \"99999999999\" "
                     "does not fit in a 32-bit signed integer (above 2147483647)"},
        BrokenKernel{"bss_too_large", [](KernelSections& k) { k.bss = 0x100000000; },
                     "error: section .bss: .bss size 4294967296 does not fit in 32 bits"},
        BrokenKernel{"heap_too_large", [](KernelSections& k) { k.heap = 0x1FFFFFFFF; },
                     "error: section .heap: .heap size 8589934591 does not fit in 32 bits"},
        BrokenKernel{"footprint_too_large",
                     [](KernelSections& k) {
                       // Both sizes fit in 32 bits alone, but 4294967280 + 32 = 4294967312 is past
                       // 4294967295, so the sum is what gets refused. The expected footprint is 32
                       // bytes higher still: it counts more than these two sections.
                       k.bss = 0xFFFFFFF0;
                       k.heap = 0x20;
                     },
                     "error: local memory: local footprint 4294967344 does not fit in 32 bits"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BrokenImage {
  const char* name;
  // Unlike BrokenKernel, this patches or shortens the finished bytes, to reach faults in the ELF
  // structure that changed section contents cannot produce.
  std::function<void(Bytes&)> breakIt;
  std::string error;
};

class BrokenImages : public ::testing::TestWithParam<BrokenImage> {};

TEST_P(BrokenImages, SayWhyTheyCannotBeOpened) {
  // The expected texts depend on this default image: its length of 1184 bytes and its section
  // table at 288. A change to the default sections or to the builder's layout means new numbers
  // below.
  Bytes image = kxc_test::kernelImage();
  GetParam().breakIt(image);
  EXPECT_EQ(check(image).error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenImages,
    ::testing::Values(
        BrokenImage{"not_elf", [](Bytes& b) { b[0] = 'X'; },
                    "error: image, offset 0: not an ELF image (no \\x7fELF magic at its start)"},
        BrokenImage{"big_endian", [](Bytes& b) { b[5] = 2; },
                    "error: image, offset 5: big-endian ELF image (expected little-endian)"},
        BrokenImage{"class", [](Bytes& b) { b[4] = 7; },
                    "error: image, offset 4: unknown ELF class 7 (expected 1 for ELF32 or 2 for "
                    "ELF64)"},
        BrokenImage{"short", [](Bytes& b) { b.resize(40); },
                    "error: image: image of 40 bytes is shorter than its ELF header (64 bytes)"},
        // The magic and then the end: a cut file, not some other file.
        BrokenImage{"cut_after_the_magic", [](Bytes& b) { b.resize(8); },
                    "error: image: image of 8 bytes is shorter than the ELF identification (16 "
                    "bytes)"},
        BrokenImage{"magic_alone", [](Bytes& b) { b.resize(4); },
                    "error: image: image of 4 bytes is shorter than the ELF identification (16 "
                    "bytes)"},
        BrokenImage{"cut_in_the_magic", [](Bytes& b) { b.resize(3); },
                    "error: image, offset 0: not an ELF image (no \\x7fELF magic at its start)"},
        BrokenImage{"table_outside",
                    [](Bytes& b) {
                      // Overwrites the low two bytes of the little-endian e_shoff, giving 0xFFF0 =
                      // 65520. The upper bytes are already zero, since the table's real offset is
                      // 288. The message points at the field, 0x28 = 40, not at the table.
                      b[0x28] = 0xF0;
                      b[0x29] = 0xFF;
                    },
                    "error: image, offset 40: section table at 65520 lies outside the image of "
                    "1184 bytes"},
        // Extended numbering: e_shnum 0, the count in section 0's sh_size.
        BrokenImage{"extended_count_past_the_end",
                    [](Bytes& b) {
                      // Two bytes are enough to read the table's offset here: 288 is 0x0120,
                      // stored as 0x20, 0x01.
                      const size_t shoff = b[0x28] | b[0x29] << 8;
                      // Both bytes of e_shnum must be zero, or the count would be taken from here
                      // and not from section 0.
                      b[0x3C] = 0;
                      b[0x3D] = 0;
                      // Offset 0x20 in a 64-bit section header is sh_size. 1000 headers of 64
                      // bytes need 64000 bytes from 288 on, far beyond the 1184 that exist.
                      b[shoff + 0x20] = 0xE8;  // 1000 sections
                      b[shoff + 0x21] = 0x03;
                    },
                    "error: image, offset 288: section table of 1000 entries at 288 runs past "
                    "the end of the image"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Warnings, AcceptedKernelsStillTellWhatToKnow) {
  KernelSections k;
  // An unrecognised word is a warning, not an error. The empty piece between the two commas still
  // counts, so "x8" is piece 3; the pieces start at 0, 5, 9 and 10.
  k.info = "f32p,h32,,x8\n";
  // Tag 123 is complete once, at offset 4. The cut one at offset 6 is not counted as a repeat, so
  // the repeat warning names 122 alone.
  k.attributes = Bytes{0x7A, 0x02, 0x7A, 0x04, 0x7B, 0x00, 0x7B};  // 122 twice, 123 cut off
  Verdict v = check(kxc_test::kernelImage(k));
  EXPECT_EQ(v.error, "");
  // The order is part of the expectation: argument words in piece order, then the attributes, with
  // the cut item ahead of the repeated tag.
  EXPECT_EQ(v.warnings,
            (std::vector<std::string>{
                "warning: section .qova.kernel.info, piece 1, offset 5: type word \"h32\" is not "
                "recognised (code 0x18000000800, bit 39 set)",
                "warning: section .qova.kernel.info, piece 2, offset 9: type word \"\" is not "
                "recognised (code 0x8000000800, bit 39 set)",
                "warning: section .qova.kernel.info, piece 3, offset 10: type word \"x8\" is not "
                "recognised (code 0x8000000800, bit 39 set)",
                "warning: section .riscv.attributes, offset 6: item cut off by the end of the "
                "section (its value of tag 123 runs past the last byte); the walk stops there",
                "warning: section .riscv.attributes: tag 122 appears 2 times",
            }));

  KernelSections bare;
  bare.info.reset();
  bare.attributes.reset();
  EXPECT_EQ(check(kxc_test::kernelImage(bare)).warnings,
            (std::vector<std::string>{
                "warning: section .qova.kernel.info: is missing: the kernel takes no arguments",
                "warning: section .riscv.attributes: is missing: the exe-info flags are all "
                "ones, so the async-copy reserve is 8",
            }));
  // Unchanged kernels must stay silent, which shows that the warnings above come from the changed
  // sections.
  EXPECT_TRUE(check(kxc_test::kernelImage()).warnings.empty());
  EXPECT_TRUE(check(kxc_test::sampleKernel()).warnings.empty());
}

// The "is missing" warnings fire for an absent section only: a present one,
// empty or without kernel tags, is the tools' to explain.
struct MissingWarningCase {
  const char* name;
  std::function<void(KernelSections&)> change;
  // Whether each of the two exact texts is expected. False rules out that text alone; other
  // warnings may still be present.
  bool infoWarned, attributesWarned;
};

class MissingWarnings : public ::testing::TestWithParam<MissingWarningCase> {};

TEST_P(MissingWarnings, OnlyForAnAbsentSection) {
  const MissingWarningCase& c = GetParam();
  KernelSections k;
  c.change(k);
  Verdict v = check(kxc_test::kernelImage(k));
  // Fatal, because the warnings of a refused kernel would say nothing about these cases.
  ASSERT_EQ(v.error, "");
  // Matches whole texts. If the wording changed, the cases that expect false would still pass; the
  // two absent cases are the ones that would fail.
  auto has = [&](const std::string& text) {
    return std::find(v.warnings.begin(), v.warnings.end(), text) != v.warnings.end();
  };
  EXPECT_EQ(has("warning: section .qova.kernel.info: is missing: the kernel takes no arguments"),
            c.infoWarned);
  EXPECT_EQ(has("warning: section .riscv.attributes: is missing: the exe-info flags are all "
                "ones, so the async-copy reserve is 8"),
            c.attributesWarned);
}

// reset() leaves the section out, while "" and Bytes{} keep it with no contents. The rows come in
// such pairs to hold the two states apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingWarnings,
    ::testing::Values(
        MissingWarningCase{"both_present", [](KernelSections&) {}, false, false},
        MissingWarningCase{"info_absent", [](KernelSections& k) { k.info.reset(); }, true, false},
        MissingWarningCase{"info_empty", [](KernelSections& k) { k.info = ""; }, false, false},
        MissingWarningCase{"info_newline_only", [](KernelSections& k) { k.info = "\n"; }, false,
                           false},
        MissingWarningCase{"attributes_absent", [](KernelSections& k) { k.attributes.reset(); },
                           false, true},
        MissingWarningCase{"attributes_empty", [](KernelSections& k) { k.attributes = Bytes{}; },
                           false, false},
        // Tag 6 with a number, tag 4 with a string: walked, but no kernel tag.
        MissingWarningCase{
            "attributes_without_kernel_tags",
            [](KernelSections& k) { k.attributes = Bytes{0x06, 0x10, 0x04, 'r', 'v', 0x00}; },
            false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads bytes as a list stream with no write stream and returns the formatted error, or "" when
// none was recorded, which then fails the caller's comparison. It also requires that a failed read
// reports 0 bytes moved.
std::string listError(const Bytes& bytes) {
  KXReadWriteStream* r = kxCreateReadStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  CompileOutList list = {0, nullptr};
  Diagnostics diag;
  uint32_t moved = kx_compiler::serializeCompileOutList(r, nullptr, &list, &diag);
  kxFreeReadWriteStream(r);
  EXPECT_EQ(moved, 0u);
  return diag.error() ? kx_compiler::formatDiagnostic(*diag.error()) : "";
}

TEST(ListStreamVerdicts, NameTheFirstBadRecord) {
  // A complete value record: tag 0, stored size 4, then the count 1, all little-endian. It takes 9
  // bytes, so the faulty record that follows starts at offset 9, and one element makes 8 the size
  // expected of it.
  const Bytes countOne = {0x00, 0x04, 0, 0, 0, 1, 0, 0, 0};
  auto with = [&](Bytes tail) {
    Bytes b = countOne;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  EXPECT_EQ(listError({}),
            "error: list stream, offset 0: truncated: the stream ends where a value record of 4 "
            "bytes begins");
  // The tails vary one part of the record at a time. Tag 0x01 has the pointer bit alone and is
  // accepted; 0x03 adds the empty bit, 0x00 lacks the pointer bit, and 0x41 (65) has a further
  // bit.
  EXPECT_EQ(listError(with({0x03})),
            "error: list stream, offset 9: empty record where 8 bytes belong");
  EXPECT_EQ(listError(with({0x00})),
            "error: list stream, offset 9: pointer bit clear where a pointer record belongs");
  EXPECT_EQ(listError(with({0x41})),
            "error: list stream, offset 9: tag 65 has bits other than the pointer and empty bits");
  EXPECT_EQ(listError(with({0x01, 0x10, 0, 0, 0})),
            "error: list stream, offset 9: stored size 16 disagrees with the 8 bytes that the "
            "counts read so far give");
  // Here the size agrees with the count, so the reader gets as far as the contents and finds 2 of
  // the 8 bytes.
  EXPECT_EQ(listError(with({0x01, 0x08, 0, 0, 0, 1, 2})),
            "error: list stream, offset 9: truncated: the record's 8 bytes run past the end (2 "
            "remain)");
  EXPECT_EQ(listError(with({0x01, 0x08})),
            "error: list stream, offset 9: truncated: the stream ends inside the record's size");
  // The count record itself is complete, but 4294967295 * 8 does not fit in 32 bits. The stream
  // ends right after it, so the count has to be refused before the array record is looked for;
  // otherwise the verdict would be a truncation.
  EXPECT_EQ(listError({0x00, 0x04, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
            "error: list stream, offset 9: count 4294967295 is too large for an array of 8-byte "
            "elements");
}

TEST(Quoting, EscapesWhatIsNotPrintable) {
  // The length is passed explicitly: 10 characters before escaping, each escape in the literal
  // counting as one.
  EXPECT_EQ(kx_compiler::quoted("a\"b\\c\n\r\t\x01\xff", 10), "\"a\\\"b\\\\c\\n\\r\\t\\x01\\xff\"");
  // The third argument limits how many characters are shown. The dots stand outside the closing
  // quote, so they cannot be taken for part of the text.
  EXPECT_EQ(kx_compiler::quoted("abcdef", 6, 3), "\"abc\"...");
}

}  // namespace
