// LinkOut accessors and release.
#include "records/link_out.h"

#include <gtest/gtest.h>

#include <cstring>

#include "elf/elf_binding.h"
#include "kx_compiler.h"
#include "support/elf_image.h"

namespace {

TEST(LinkOut, InfoWritesEverythingButTheKeptField) {
  kxc_test::Bytes image = kxc_test::kernelImage();
  LinkOut* linkOut = nullptr;
  ASSERT_EQ(_kxCreateKernelWithBinary(image.data(), image.size(), &linkOut), 1);
  LinkOutInfo info;
  // The 0xFF fill separates written fields from skipped ones: callerKept still reads as all ones
  // because the call leaves it alone, while a field set to zero reads 0.
  std::memset(&info, 0xFF, sizeof info);
  kxGetLinkOutInfo(&info, linkOut);
  EXPECT_EQ(info.callerKept, ~uint64_t{0});
  EXPECT_EQ(info.instrSize, 8u);
  EXPECT_EQ(info.vpuStackSize, 1204u);
  EXPECT_EQ(info.localFootprint, 164u);
  EXPECT_EQ(info.vcuStackSize, 1280u);
  EXPECT_EQ(info.spuStackSize, 5632u);
  EXPECT_EQ(info.asyncCopyReserve, 8u);
  EXPECT_EQ(info.reserved, 0u);
  EXPECT_EQ(info.reserved0 | info.reserved1 | info.reserved2 | info.reserved4 | info.reserved6 |
                info.reserved7 | info.reserved8,
            0u);
  EXPECT_EQ(info.reserved3 | info.reserved5, 0u);
  kxFreeLinkOut(&linkOut);
  EXPECT_EQ(linkOut, nullptr);
  kxFreeLinkOut(&linkOut);  // a location holding null: nothing, like free(NULL)
  EXPECT_EQ(linkOut, nullptr);
}

TEST(LinkOut, BinaryCompileOutIsSlotZero) {
  // A null LinkOut, one without a list and a list with count 0 all lack a slot zero, and each
  // gives null.
  EXPECT_EQ(kxGetBinaryCompileOut(nullptr), nullptr);
  LinkOut bare = {};
  EXPECT_EQ(kxGetBinaryCompileOut(&bare), nullptr);
  CompileOutList emptyList = {0, nullptr};
  bare.compileOuts = &emptyList;
  EXPECT_EQ(kxGetBinaryCompileOut(&bare), nullptr);

  kxc_test::Bytes image = kxc_test::kernelImage();
  LinkOut* linkOut = nullptr;
  ASSERT_EQ(_kxCreateKernelWithBinary(image.data(), image.size(), &linkOut), 1);
  // The result is the list's own entry, not a copy, so it goes with the LinkOut and is not
  // released separately.
  EXPECT_EQ(kxGetBinaryCompileOut(linkOut), linkOut->compileOuts->entries[0]);
  kxFreeLinkOut(&linkOut);
}

TEST(LinkOut, EachElfHandleIsNewAndReleasedOnItsOwn) {
  kxc_test::Bytes image = kxc_test::kernelImage();
  LinkOut* linkOut = nullptr;
  ASSERT_EQ(_kxCreateKernelWithBinary(image.data(), image.size(), &linkOut), 1);
  QOVAELF* a = kxGetLinkOutELF(linkOut);
  QOVAELF* b = kxGetLinkOutELF(linkOut);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // b is read after a is freed, so the handles cannot share anything that the release destroys.
  // Both are freed before the LinkOut, whose image their sections point into.
  qovaELFFree(a);
  QOVAELFSection text = qovaELFGetSection(b, ".text");
  EXPECT_EQ(text.size, 8u);
  EXPECT_GE(text.data, linkOut->image->elf);  // the handle reads the LinkOut's copy
  EXPECT_LT(text.data, linkOut->image->elf + linkOut->image->elfSize);
  qovaELFFree(b);
  kxFreeLinkOut(&linkOut);
}

TEST(LinkOut, ReleaseOfAPartlyBuiltLinkOut) {
  // What the import's failure path hands to the release: no list, an image
  // record with some buffers.
  auto* linkOut = static_cast<LinkOut*>(std::calloc(1, sizeof(LinkOut)));
  // The LinkOut comes from calloc, its image from new and the buffer from malloc, so the release
  // has to pair each with its own deallocator and accept the null compileOuts.
  linkOut->image = new LinkOutImage();
  linkOut->image->elf = static_cast<uint8_t*>(std::malloc(16));
  kx_compiler::releaseLinkOut(linkOut);
}

}  // namespace
