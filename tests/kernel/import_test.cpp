// Kernel import: stack sizes, local image, footprint, signature, failures.
#include <gtest/gtest.h>

#include <cstring>

#include "elf/elf_binding.h"
#include "kernel/kernel_import.h"
#include "kx_compiler.h"
#include "records/link_out.h"
#include "support/case_name.h"
#include "support/elf_image.h"

namespace {

using kxc_test::Bytes;
using kxc_test::KernelSections;

// Imports and keeps standard error; the LinkOut is released on destruction.
// Every import here is also run with a diagnostics sink, which must agree:
// "ok" for each kernel that imports, an error for each that is refused, and
// the same standard-error output.
struct Import {
  // The image goes through both entry points, the plain C call first and then the one that takes a
  // sink. The checks in here use EXPECT, not ASSERT, so a mismatch is recorded while construction
  // carries on to release the second LinkOut.
  explicit Import(const Bytes& image) {
    // gtest allows one stderr capture at a time, so this one has to be fetched before the second
    // import starts its own.
    testing::internal::CaptureStderr();
    result = _kxCreateKernelWithBinary(image.data(), image.size(), &linkOut);
    stderrText = testing::internal::GetCapturedStderr();

    LinkOut* checked = nullptr;
    testing::internal::CaptureStderr();
    int32_t again = kx_compiler::importKernel(image.data(), image.size(), &checked, &diag);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), stderrText);
    EXPECT_EQ(again, result);
    EXPECT_EQ(diag.error() == nullptr, result == 1) << "the verdict must agree with the import";
    // The second LinkOut is owned by this constructor alone. The first one stays in linkOut for
    // the test body and is released by the destructor.
    if (checked != nullptr) kxFreeLinkOut(&checked);
  }
  // The image built here is a temporary that is gone once the delegated constructor returns. Tests
  // can still read linkOut afterwards because the import keeps its own copy, which
  // BuildsTheWholeLinkOut checks.
  explicit Import(const KernelSections& k) : Import(kxc_test::kernelImage(k)) {}
  ~Import() {
    if (linkOut != nullptr) kxFreeLinkOut(&linkOut);
  }
  // Starts as neither 0 (refused) nor 1 (imported), the two results the tests expect.
  int32_t result = -1;
  LinkOut* linkOut = reinterpret_cast<LinkOut*>(uintptr_t{0x1});  // must be overwritten
  std::string stderrText;
  kx_compiler::Diagnostics diag;
};

// Reads the codes through the public info records and copies them into a vector, so the result
// does not depend on the LinkOut staying alive. A kernel has exactly one function even when its
// signature is empty, hence the fixed index 0.
std::vector<ArgTypeCode> signatureOf(const LinkOut* linkOut) {
  CompileOutInfo info;
  kxGetCompileOutInfo(&info, kxGetBinaryCompileOut(linkOut));
  EXPECT_EQ(info.funcCount, 1u);
  FuncOutInfo func;
  kxGetFuncOutInfo(&func, info.funcs, 0);
  return std::vector<ArgTypeCode>(func.argTypes, func.argTypes + func.argCount);
}

// Texts of the three stack sections and the sizes expected from them. The sizes are unsigned
// because the largest cases go beyond 2^31.
struct StackCase {
  const char* spu;
  const char* vcu;
  const char* vpu;
  uint32_t spuSize, vcuSize, vpuSize;
};

class StackSizes : public ::testing::TestWithParam<StackCase> {};

// Sections not set here keep the KernelSections defaults. The result is asserted before the size
// checks because a refused import leaves linkOut null.
TEST_P(StackSizes, GetTheirMargins) {
  const StackCase& c = GetParam();
  KernelSections k;
  k.stackRv = c.spu;
  k.stackVcu = c.vcu;
  k.stackVpu = c.vpu;
  Import im(k);
  ASSERT_EQ(im.result, 1) << im.stderrText;
  EXPECT_EQ(im.linkOut->spuStackSize, c.spuSize);
  EXPECT_EQ(im.linkOut->vcuStackSize, c.vcuSize);
  EXPECT_EQ(im.linkOut->vpuStackSize, c.vpuSize);
  EXPECT_EQ(im.stderrText, "");
}

// The expected sizes fit one rule: add a fifth, then go to the next higher multiple, 128 for SPU
// and VCU and 4 for VPU; SPU also gains 4352 before that step. For 1000 this gives 1200, so VCU is
// 1280, VPU 1204, and SPU 1200 + 4352 = 5552, then 5632. An exact multiple moves up too: VCU 640
// becomes 768, which is 6 * 128, and ends at 896. Leading zeros do not make a text octal or too
// long.
INSTANTIATE_TEST_SUITE_P(
    Cases, StackSizes,
    ::testing::Values(StackCase{"1000\n", "1000\n", "1000\n", 5632, 1280, 1204},
                      StackCase{"0", "0", "0", 4480, 128, 4},
                      StackCase{"4096", "512", "640", 9344, 640, 772},
                      StackCase{"2000", "300", "77", 6784, 384, 96},
                      StackCase{"7", "640", "10", 4480, 896, 16},  // already multiples still gain
                      StackCase{"0064", "00064\n", "064", 4480, 128, 80},
                      StackCase{"2147483647", "2147483647", "2147483647\n", 2576984832u,
                                2576980480u, 2576980380u},
                      StackCase{"000000000000000000000000000001", "0", "0", 4480, 128, 4}),
    [](const auto& info) {
      // gtest test names may not contain characters such as the newlines in these texts, so the
      // raw texts cannot serve as names directly.
      return kxc_test::caseName(
          info.index, std::string(info.param.spu) + "_" + info.param.vcu + "_" + info.param.vpu);
    });

// A nullopt text leaves its section out of the image, which differs from a section that is present
// but empty. The texts are std::string so that a case can hold a NUL byte.
struct BadStackCase {
  const char* name;
  std::optional<std::string> spu, vcu, vpu;
  std::string stderrText;
};

class BadStack : public ::testing::TestWithParam<BadStackCase> {};

// A refused import must also reset the out pointer, so linkOut has to change from its starting
// value to null.
TEST_P(BadStack, FailsWithTheUnitsLineOrSilently) {
  const BadStackCase& c = GetParam();
  KernelSections k;
  k.stackRv = c.spu;
  k.stackVcu = c.vcu;
  k.stackVpu = c.vpu;
  Import im(k);
  EXPECT_EQ(im.result, 0);
  EXPECT_EQ(im.linkOut, nullptr);
  EXPECT_EQ(im.stderrText, c.stderrText);
}

// An expected message is a unit prefix, the offending text, and the common ending.
const std::string kSpu = "[K+X Error] SPU stack size : ";
const std::string kVcu = "[K+X Error] VCU stack size : ";
const std::string kVpu = "[K+X Error] VPU stack size : ";
const std::string kNotDecimal = " is not a decimal integer\n";

// One final newline is dropped before a text is judged and quoted: "12a\n" is reported as 12a,
// while "5\n\n" keeps one newline and fails. Only malformed text gets a message. Empty texts,
// values above 2147483647 and missing sections fail silently. The order of the checks shows too: a
// missing section is found before any text is read, so "12a" without a VPU section prints nothing,
// and of two bad texts only the SPU one is reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadStack,
    ::testing::Values(
        BadStackCase{"spu_12a", "12a", "1", "1", kSpu + "12a" + kNotDecimal},
        BadStackCase{"spu_bad_then_vcu_bad", "12a\n", "x", "1", kSpu + "12a" + kNotDecimal},
        BadStackCase{"vcu_bad", "1", "0x10", "1", kVcu + "0x10" + kNotDecimal},
        BadStackCase{"vpu_bad", "1", "1", "abc\n", kVpu + "abc" + kNotDecimal},
        BadStackCase{"plus", "+5", "1", "1", kSpu + "+5" + kNotDecimal},
        BadStackCase{"minus", "-1", "1", "1", kSpu + "-1" + kNotDecimal},
        BadStackCase{"trailing_blank", "5 ", "1", "1", kSpu + "5 " + kNotDecimal},
        BadStackCase{"crlf_keeps_cr", "5\r\n", "1", "1", kSpu + "5\r" + kNotDecimal},
        BadStackCase{"lone_cr", "5\r", "1", "1", kSpu + "5\r" + kNotDecimal},
        BadStackCase{"two_newlines", "5\n\n", "1", "1", kSpu + "5\n" + kNotDecimal},
        BadStackCase{"nul_byte", std::string("5\0", 2), "1", "1",
                     kSpu + std::string("5\0", 2) + kNotDecimal},
        BadStackCase{"empty", "", "1", "1", ""}, BadStackCase{"lone_newline", "1", "\n", "1", ""},
        BadStackCase{"above_int32", "2147483648", "1", "1", ""},
        BadStackCase{"far_above_int32", "1", "1", std::string(300, '9'), ""},
        BadStackCase{"missing_vpu_checked_before_texts", "12a", "1", std::nullopt, ""},
        BadStackCase{"missing_spu", std::nullopt, "1", "1", ""},
        BadStackCase{"missing_vcu", "1", std::nullopt, "x", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Each map section starts at a multiple of 8: "DAT" ends at 3 and is padded to 8, "MAPDA" ends at
// 13 and is padded to 16, and "MR" ends the image at 18 with no padding after it. The footprint
// goes from 18 up to 20, plus .bss 40 is 60, up to 64, plus .heap 100 is 164.
TEST(Import, LocalImageLayoutAndFootprint) {
  KernelSections k;  // .data "DAT", .qova.map.data "MAPDA", .qova.map.rodata "MR"
  Import im(k);
  ASSERT_EQ(im.result, 1);
  BufferRef local = kxGetLinkOutLocal(im.linkOut);
  const uint8_t expected[18] = {'D', 'A', 'T', 0,   0, 0, 0, 0,   'M',
                                'A', 'P', 'D', 'A', 0, 0, 0, 'M', 'R'};
  ASSERT_EQ(local.size, 18u);
  EXPECT_EQ(std::memcmp(local.ptr, expected, 18), 0);
  EXPECT_EQ(im.linkOut->localFootprint, 164u);  // .bss 40, .heap 100
}

struct FootprintCase {
  const char* name;
  std::optional<std::string> data, mapData, mapRodata;
  std::optional<uint64_t> bss, heap;
  uint32_t localSize, footprint;
};

class Footprint : public ::testing::TestWithParam<FootprintCase> {};

TEST_P(Footprint, Computed) {
  const FootprintCase& c = GetParam();
  KernelSections k;
  k.data = c.data;
  k.mapData = c.mapData;
  k.mapRodata = c.mapRodata;
  k.bss = c.bss;
  k.heap = c.heap;
  Import im(k);
  ASSERT_EQ(im.result, 1) << im.stderrText;
  EXPECT_EQ(kxGetLinkOutLocal(im.linkOut).size, c.localSize);
  EXPECT_EQ(im.linkOut->localFootprint, c.footprint);
}

// The footprint is the local size rounded up to 4, plus .bss, rounded up to 16, plus .heap,
// rounded up to 4. In map_data_padded, 9 bytes are padded to 16 and one more makes 17; that
// becomes 20, then 32, and a heap of 1 gives 33, rounded to 36.
INSTANTIATE_TEST_SUITE_P(
    Cases, Footprint,
    ::testing::Values(
        FootprintCase{"no_bss_heap", "DAT", "MAPDA", "MR", 0, 0, 18, 32},
        FootprintCase{"sections_absent", "DAT", "MAPDA", "MR", std::nullopt, std::nullopt, 18, 32},
        FootprintCase{"local_104_bss_50", std::string(104, 'd'), std::nullopt, std::nullopt, 50,
                      std::nullopt, 104, 160},
        FootprintCase{"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt, 0, 0},
        FootprintCase{"rodata_only_not_padded", std::nullopt, std::nullopt, "abc", 0, 0, 3, 16},
        FootprintCase{"map_data_padded", std::nullopt, "abcdefghi", "x", 0, 1, 17, 36},
        // The local size is aligned to 4 before .bss is added: 20 + 15, not 17 + 15.
        FootprintCase{"local_size_aligned_before_bss", std::nullopt, "abcdefghi", "x", 15, 0, 17,
                      48},
        FootprintCase{"largest_that_fits", std::nullopt, std::nullopt, std::nullopt, 0xFFFFFFF0,
                      0xC, 0, 0xFFFFFFFC},
        // 20 + 0xFFFFFFDC lands exactly on 2^32 - 16, then .heap to 2^32 - 4.
        FootprintCase{"largest_with_local_image", "DAT", "MAPDA", "MR", 0xFFFFFFDC, 0xC, 18,
                      0xFFFFFFFC}),
    [](const auto& info) { return std::string(info.param.name); });

// The sizes are 64-bit so that a case can ask for more than a 32-bit field can hold.
struct TooLargeCase {
  const char* name;
  uint64_t bss, heap;
  std::string stderrText;
};

class TooLarge : public ::testing::TestWithParam<TooLargeCase> {};

// The default data and map sections stay in place, so these cases start from a local image of 18
// bytes, counted as 20.
TEST_P(TooLarge, FailsInsteadOfWrapping) {
  KernelSections k;
  k.bss = GetParam().bss;
  k.heap = GetParam().heap;
  Import im(k);
  EXPECT_EQ(im.result, 0);
  EXPECT_EQ(im.linkOut, nullptr);
  EXPECT_EQ(im.stderrText, GetParam().stderrText);
}

// The reported number is the full sum after rounding, not its low 32 bits. For the footprint case,
// 20 + 0xFFFFFFF0 is 2^32 + 4, which rounds up to 2^32 + 16, and a heap of 0x20 makes it 2^32 + 48
// = 4294967344.
INSTANTIATE_TEST_SUITE_P(
    Cases, TooLarge,
    ::testing::Values(
        TooLargeCase{"bss", 0x100000000, 0,
                     "[K+X Error] .bss size : 4294967296 does not fit in 32 bits\n"},
        TooLargeCase{"heap", 0, 0x100000010,
                     "[K+X Error] .heap size : 4294967312 does not fit in 32 bits\n"},
        TooLargeCase{"footprint", 0xFFFFFFF0, 0x20,
                     "[K+X Error] local footprint : 4294967344 does not fit in 32 bits\n"},
        // 2^32 - 1 passes each size check and fails only as the footprint
        // (20 bytes of local image + .bss + .heap, aligned).
        TooLargeCase{"bss_largest_accepted", 0xFFFFFFFF, 0,
                     "[K+X Error] local footprint : 4294967328 does not fit in 32 bits\n"},
        TooLargeCase{"heap_largest_accepted", 0, 0xFFFFFFFF,
                     "[K+X Error] local footprint : 4294967328 does not fit in 32 bits\n"},
        TooLargeCase{"heap_2p32", 0, 0x100000000,
                     "[K+X Error] .heap size : 4294967296 does not fit in 32 bits\n"},
        TooLargeCase{"footprint_2p32", 0xFFFFFFEC, 0,
                     "[K+X Error] local footprint : 4294967296 does not fit in 32 bits\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Import, BuildsTheWholeLinkOut) {
  // 32-bit and 64-bit ELF files must import to the same results.
  for (kxc_test::ElfClass elfClass : {kxc_test::ElfClass::k32, kxc_test::ElfClass::k64}) {
    KernelSections k;
    k.elfClass = elfClass;
    // The image is kept in a variable, unlike in most tests here, because its address, size and
    // bytes are compared with the stored copy below.
    Bytes image = kxc_test::kernelImage(k);
    Import im(image);
    ASSERT_EQ(im.result, 1);
    LinkOut* l = im.linkOut;
    EXPECT_EQ(l->reserved, 0u);
    EXPECT_EQ(l->asyncCopyReserve, 8u);  // flag word 0x26 has the async-copy bit
    ASSERT_NE(l->compileOuts, nullptr);
    EXPECT_EQ(l->compileOuts->count, 1u);
    EXPECT_EQ(kxGetBinaryCompileOut(l)->data, nullptr);
    EXPECT_EQ(signatureOf(l), (std::vector<ArgTypeCode>{0x480, 0x821, 0x810}));

    BufferRef text = kxGetLinkOutInstrBuf(l);
    EXPECT_EQ(text.ptr, l->instrBuf);
    EXPECT_EQ(text.size, 8u);
    EXPECT_EQ(l->instrSize, 8u);
    EXPECT_EQ(std::memcmp(text.ptr, k.text->data(), 8), 0);
    BufferRef pool = kxGetLinkOutConstPool(l);
    // The string is built from pointer and size, so the check does not depend on a terminating NUL
    // after the pool.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pool.ptr), pool.size), "CONST");

    EXPECT_EQ(kxGetLinkOutELFSize(l), image.size());
    // A private, exact copy of the image.
    ASSERT_NE(l->image, nullptr);
    EXPECT_NE(l->image->elf, image.data());
    EXPECT_EQ(Bytes(l->image->elf, l->image->elf + l->image->elfSize), image);
    EXPECT_EQ(l->image->instrBuf, l->instrBuf);
    QOVAELF* elf = kxGetLinkOutELF(l);
    ASSERT_NE(elf, nullptr);
    // Opens the stored copy as an ELF file again. The 5 is the length of the section's contents,
    // not the stack size computed from them. The handle belongs to the test and needs its own
    // qovaELFFree.
    EXPECT_EQ(qovaELFGetSection(elf, ".qova.stack.rv").size, 5u);
    qovaELFFree(elf);
  }
}

// The three stack sections are the ones left in place, since an import without any of them is
// refused, as the missing_ cases of BadStack show.
TEST(Import, OptionalSectionsMayBeMissing) {
  KernelSections k;
  k.info.reset();
  k.attributes.reset();
  k.text.reset();
  k.rodata.reset();
  k.data.reset();
  k.mapData.reset();
  k.mapRodata.reset();
  k.bss.reset();
  k.heap.reset();
  Import im(k);
  ASSERT_EQ(im.result, 1);
  // A missing signature still gives one function, with no arguments. signatureOf checks that count
  // itself.
  EXPECT_TRUE(signatureOf(im.linkOut).empty());
  EXPECT_EQ(im.linkOut->asyncCopyReserve, 8u) << "no attributes: all flags set";
  EXPECT_EQ(kxGetLinkOutInstrBuf(im.linkOut).size, 0u);
  EXPECT_EQ(kxGetLinkOutConstPool(im.linkOut).size, 0u);
  EXPECT_EQ(kxGetLinkOutLocal(im.linkOut).size, 0u);
  EXPECT_EQ(im.linkOut->localFootprint, 0u);
}

// Bit 1 of the flags decides between a reserve of 8 and none: 0x04 leaves it clear and 0x02 sets
// it.
TEST(Import, AsyncCopyReserveFollowsTheFlags) {
  struct Case {
    Bytes attributes;
    uint32_t reserve;
  } cases[] = {
      {{0x7A, 0x04, 0x7B, 0x00}, 0},  // word form without bit 1
      {{0x7A, 0x02, 0x7B, 0x00}, 8},
      {{0x74, 0x00}, 8},  // presence form always has it
      {{0x04, 0x00}, 8},  // empty map: all ones
  };
  for (const Case& c : cases) {
    KernelSections k;
    k.attributes = c.attributes;
    Import im(k);
    ASSERT_EQ(im.result, 1);
    EXPECT_EQ(im.linkOut->asyncCopyReserve, c.reserve);
  }
}

// The width has eleven digits, more than a 32-bit integer holds. The valid first argument does not
// save the import: no partial LinkOut comes back, and nothing is printed.
TEST(Import, SignatureFailureFailsTheImport) {
  KernelSections k;
  k.info = "u8,u99999999999\n";
  Import im(k);
  EXPECT_EQ(im.result, 0);
  EXPECT_EQ(im.linkOut, nullptr);
  EXPECT_EQ(im.stderrText, "");
}

// Bad arguments are refused before the out pointer is written, whereas an image that is refused
// later sets it to null. The address 0x1234 is only compared, never followed.
TEST(Import, ArgumentChecksLeaveThePointerAlone) {
  Bytes image = kxc_test::kernelImage();
  LinkOut* untouched = reinterpret_cast<LinkOut*>(uintptr_t{0x1234});
  LinkOut* out = untouched;
  EXPECT_EQ(_kxCreateKernelWithBinary(image.data(), 0, &out), 0);
  EXPECT_EQ(out, untouched);
  EXPECT_EQ(_kxCreateKernelWithBinary(nullptr, image.size(), &out), 0);
  EXPECT_EQ(out, untouched);
  EXPECT_EQ(_kxCreateKernelWithBinary(image.data(), image.size(), nullptr), 0);
}

// The first image lacks the ELF magic number. In the second, byte 5 of the ELF header, the data
// encoding, is changed to 2 for big-endian, and the rest remains a valid kernel.
TEST(Import, UnopenableImagesFail) {
  Bytes garbage(256, 0x5A);
  Import im(garbage);
  EXPECT_EQ(im.result, 0);
  EXPECT_EQ(im.linkOut, nullptr);
  Bytes bigEndian = kxc_test::kernelImage();
  bigEndian[5] = 2;
  Import im2(bigEndian);
  EXPECT_EQ(im2.result, 0);
  EXPECT_EQ(im2.linkOut, nullptr);
}

TEST(Import, TheSampleKernel) {
  Import im(kxc_test::sampleKernel());
  ASSERT_EQ(im.result, 1) << im.stderrText;
  LinkOutInfo info;
  // Filling the record with 0xFF first makes a field that the call leaves unwritten show up as a
  // wrong value.
  std::memset(&info, 0xFF, sizeof info);
  kxGetLinkOutInfo(&info, im.linkOut);
  EXPECT_EQ(info.instrSize, 0x66u);
  // The same rules as in the tables above: 2048 with a fifth added is 2457.6, plus 4352 is 6809.6,
  // and the next multiple of 128 is 6912. The footprint goes 38, 40, 104, 112, and 624 with the
  // heap.
  EXPECT_EQ(info.spuStackSize, 6912u);   // 2048
  EXPECT_EQ(info.vcuStackSize, 896u);    // 640
  EXPECT_EQ(info.vpuStackSize, 308u);    // 256
  EXPECT_EQ(info.localFootprint, 624u);  // local 38, .bss 64, .heap 512
  EXPECT_EQ(info.asyncCopyReserve, 8u);
  EXPECT_EQ(kxGetLinkOutConstPool(im.linkOut).size, 16u);
  EXPECT_EQ(kxGetLinkOutLocal(im.linkOut).size, 38u);
  EXPECT_EQ(signatureOf(im.linkOut), (std::vector<ArgTypeCode>{0x480, 0x480, 0x821, 0x880}));
}

}  // namespace
