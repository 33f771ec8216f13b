// The binding in three processes: ELF library present, lacking
// qovaELFGetSectionSize, and missing (CTest picks the suite and sets
// LD_LIBRARY_PATH).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "elf/elf_binding.h"
#include "support/elf_image.h"

namespace {

using kxc_test::Bytes;

// Exercises the forwarded ELF calls, the kernel import and the inspection queries against a
// library that is opened by the first call needing it and closed by _kxUnload. Whether it is open
// is state shared by the whole process, which elfLibraryIsOpen reports, so suites that expect
// different libraries cannot share a process. Tests build an image, load it through the binding,
// then look at both the results and the open state. Each handle is released by the test that
// obtained it.
uint32_t size32(const Bytes& b) { return static_cast<uint32_t>(b.size()); }

TEST(ElfLibraryPresent, OpensLazilyAndForwards) {
  Bytes image = kxc_test::kernelImage();
  QOVAELF* elf = qovaELFLoad(image.data(), size32(image));
  ASSERT_NE(elf, nullptr);
  EXPECT_TRUE(kx_compiler::elfLibraryIsOpen());
  EXPECT_EQ(qovaELFGetSection(elf, ".qova.stack.rv").size, 5u);
  EXPECT_EQ(qovaELFGetSectionSize(elf, ".bss"), 40u);
  qovaELFFree(elf);
}

TEST(ElfLibraryPresent, UnloadClosesAndTheNextCallReopens) {
  Bytes image = kxc_test::kernelImage();
  qovaELFFree(qovaELFLoad(image.data(), size32(image)));
  ASSERT_TRUE(kx_compiler::elfLibraryIsOpen());
  _kxUnload();
  EXPECT_FALSE(kx_compiler::elfLibraryIsOpen());
  _kxUnload();  // a closed library: nothing to do
  QOVAELF* elf = qovaELFLoad(image.data(), size32(image));
  EXPECT_NE(elf, nullptr);
  EXPECT_TRUE(kx_compiler::elfLibraryIsOpen());
  qovaELFFree(elf);
}

TEST(ElfLibraryPresent, UnloadDuringACallLeavesTheLibraryOpen) {
  Bytes image = kxc_test::kernelImage();
  qovaELFFree(qovaELFLoad(image.data(), size32(image)));
  {
    // The scope stands for a running call, so the unload inside it must neither close the library
    // nor wait for the scope to end.
    kx_compiler::ElfCallScope inFlight;  // as a forwarded call holds it
    _kxUnload();
    EXPECT_TRUE(kx_compiler::elfLibraryIsOpen());
  }
  // With the scope gone nothing is in flight, and the same call now closes the library.
  _kxUnload();
  EXPECT_FALSE(kx_compiler::elfLibraryIsOpen());
}

TEST(ElfLibraryPresent, AHandleKeptByTheCallerIsNotInFlight) {
  Bytes image = kxc_test::kernelImage();
  LinkOut* linkOut = nullptr;
  ASSERT_EQ(_kxCreateKernelWithBinary(image.data(), image.size(), &linkOut), 1);
  QOVAELF* first = kxGetLinkOutELF(linkOut);
  QOVAELF* second = kxGetLinkOutELF(linkOut);
  ASSERT_NE(first, nullptr);
  // The handles are independent, so each needs its own qovaELFFree.
  EXPECT_NE(first, second) << "each call opens a new handle";
  EXPECT_EQ(qovaELFGetSection(second, ".qova.stack.vcu").size, 5u);
  qovaELFFree(first);
  qovaELFFree(second);
  kxFreeLinkOut(&linkOut);
}

TEST(ElfLibraryWithoutSectionSize, OnlyTheMissingFunctionIsUnavailable) {
  Bytes image = kxc_test::kernelImage();
  QOVAELF* elf = qovaELFLoad(image.data(), size32(image));
  ASSERT_NE(elf, nullptr);
  EXPECT_EQ(qovaELFGetSection(elf, ".text").size, 8u);
  EXPECT_EQ(qovaELFGetSectionSize(elf, ".bss"), 0u);
  // The lookup above found 8 bytes in .text, so this 0 comes from the absent function and not from
  // an absent section.
  EXPECT_EQ(qovaELFGetSectionSize(elf, ".text"), 0u);
  qovaELFFree(elf);
}

TEST(ElfLibraryWithoutSectionSize, ImportTakesBssAndHeapAsZero) {
  Bytes image = kxc_test::kernelImage();  // local image 18 bytes, .bss 40, .heap 100
  LinkOut* linkOut = nullptr;
  ASSERT_EQ(_kxCreateKernelWithBinary(image.data(), image.size(), &linkOut), 1);
  // The 18 bytes are padded to 20, .bss adds 0, rounding up to 16 gives 32, and .heap adds 0. With
  // both sizes read it would be 20 + 40 = 60, rounded to 64, plus 100 = 164.
  EXPECT_EQ(linkOut->localFootprint, 32u);
  kxFreeLinkOut(&linkOut);
}

TEST(ElfLibraryMissing, EveryOperationGivesItsUnavailableResult) {
  Bytes image = kxc_test::kernelImage();
  for (int attempt = 0; attempt < 3; ++attempt) {  // each call tries to open it again
    EXPECT_EQ(qovaELFLoad(image.data(), size32(image)), nullptr);
    EXPECT_FALSE(kx_compiler::elfLibraryIsOpen());
  }
  QOVAELFSection s = qovaELFGetSection(nullptr, ".text");
  EXPECT_EQ(s.data, nullptr);
  EXPECT_EQ(s.size, 0u);
  EXPECT_EQ(qovaELFGetSectionSize(nullptr, ".bss"), 0u);
  qovaELFFree(nullptr);
  _kxUnload();
}

TEST(ElfLibraryMissing, ImportAndInspectionFail) {
  Bytes image = kxc_test::kernelImage();
  // Starts as a non-null pointer, so the null seen afterwards proves that the failed import wrote
  // it.
  LinkOut* linkOut = reinterpret_cast<LinkOut*>(&image);
  EXPECT_EQ(_kxCreateKernelWithBinary(image.data(), image.size(), &linkOut), 0);
  EXPECT_EQ(linkOut, nullptr);
  EXPECT_EQ(_kxGetExeInfo(image.data(), size32(image)), ~uint64_t{0});
  EXPECT_EQ(_kxGetBinaryVersion(image.data(), size32(image)), 0);
}

// LD_LIBRARY_PATH names an empty folder; the library is copied into it only
// after the first call failed to open it, and the next call opens it.
TEST(ElfLibraryAppearsLater, TheNextCallOpensIt) {
  const std::string target = std::string(KXC_ELF_LATER_DIR) + "/libqova_clc_30_qova_elf.so";
  // A copy left by an earlier run would let the first load succeed.
  std::remove(target.c_str());
  Bytes image = kxc_test::kernelImage();
  EXPECT_EQ(qovaELFLoad(image.data(), size32(image)), nullptr);
  EXPECT_FALSE(kx_compiler::elfLibraryIsOpen());
  {
    // The inner block closes both streams, so the copy is completely written before the next load
    // tries to open it.
    std::ifstream in(KXC_HOST_ELF_LIBRARY, std::ios::binary);
    std::ofstream out(target, std::ios::binary);
    ASSERT_TRUE(in && out);
    out << in.rdbuf();
  }
  QOVAELF* elf = qovaELFLoad(image.data(), size32(image));
  EXPECT_NE(elf, nullptr);
  EXPECT_TRUE(kx_compiler::elfLibraryIsOpen());
  qovaELFFree(elf);
  std::remove(target.c_str());
}

}  // namespace
