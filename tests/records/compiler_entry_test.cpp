/*
 * Pins the results of entry points that do no real work: both initializers set the handle to all
 * ones, finalizing sets it to zero, and compile, link and print return 0 without output or
 * results.
 */
#include <gtest/gtest.h>

#include "kx_compiler.h"

namespace {

TEST(CompilerEntryPoints, GiveTheirFixedResults) {
  // Three starting values show that the handle is overwritten whatever it held.
  for (uint64_t before : {uint64_t{0}, uint64_t{42}, ~uint64_t{0}}) {
    uint64_t handle = before;
    EXPECT_EQ(kxInitializeCompiler(&handle), 1);
    EXPECT_EQ(handle, ~uint64_t{0});
    handle = before;
    EXPECT_EQ(kxParseOptionAndInitializeCompiler(&handle, "-O2"), 1);
    EXPECT_EQ(handle, ~uint64_t{0});
    kxFinalizeCompiler(&handle);
    EXPECT_EQ(handle, 0u);
  }
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  CompileOutList* list = nullptr;
  LinkOut* linkOut = nullptr;
  EXPECT_EQ(kxCompile(~uint64_t{0}, "kernel", 6, nullptr, &list), 0);
  EXPECT_EQ(kxLink(~uint64_t{0}, nullptr, nullptr, &linkOut), 0);
  EXPECT_EQ(kxPrintInstrBuf("\x13\0\0\0", 4), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(linkOut, nullptr);
}

}  // namespace
