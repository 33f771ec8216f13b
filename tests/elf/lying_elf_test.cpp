// The import against an ELF library that reports impossible section sizes:
// every size it adds or aligns above 32 bits fails the import with its
// "[K+X Error] " line, and nothing wraps into a small block that a copy
// then overruns. Runs with LD_LIBRARY_PATH at the lying library.
#include <gtest/gtest.h>

#include <string>

#include "kx_compiler.h"
#include "support/lying_elf_client.h"

namespace {

using kxc_test::setter;

const uint8_t kAnyImage[16] = {0x7F, 'E', 'L', 'F'};

struct Honest {
  const char* name;
  uint64_t size;
};
const Honest kHonestSizes[] = {{".text", 8},          {".rodata", 4},          {".data", 3},
                               {".qova.map.data", 5}, {".qova.map.rodata", 2}, {".bss", 40},
                               {".heap", 100}};

TEST(LyingElfLibrary, HonestSizesImport) {
  ASSERT_NE(setter(), nullptr) << "run with LD_LIBRARY_PATH at the lying ELF library";
  LinkOut* out = nullptr;
  ASSERT_EQ(_kxCreateKernelWithBinary(kAnyImage, sizeof kAnyImage, &out), 1);
  LinkOutInfo info;
  kxGetLinkOutInfo(&info, out);
  EXPECT_EQ(info.localFootprint, 164u);
  EXPECT_EQ(kxGetLinkOutLocal(out).size, 18u);
  kxFreeLinkOut(&out);
}

TEST(LyingElfLibrary, EverySizeAboveThirtyTwoBitsFailsTheImport) {
  ASSERT_NE(setter(), nullptr) << "run with LD_LIBRARY_PATH at the lying ELF library";
  const uint64_t kLies[] = {uint64_t{1} << 32, (uint64_t{1} << 32) + 8, ~uint64_t{0} - 7,
                            ~uint64_t{0}};
  for (const Honest& section : kHonestSizes) {
    for (uint64_t lie : kLies) {
      ASSERT_EQ(setter()(section.name, lie), 1);
      LinkOut* out = reinterpret_cast<LinkOut*>(uintptr_t{16});
      testing::internal::CaptureStderr();
      int32_t result = _kxCreateKernelWithBinary(kAnyImage, sizeof kAnyImage, &out);
      std::string err = testing::internal::GetCapturedStderr();
      setter()(section.name, section.size);
      EXPECT_EQ(result, 0) << section.name << " of " << lie << " bytes";
      EXPECT_EQ(out, nullptr) << section.name << " of " << lie << " bytes";
      EXPECT_EQ(err, "[K+X Error] " + std::string(section.name) + " size : " + std::to_string(lie) +
                         " does not fit in 32 bits\n");
      if (result == 1) kxFreeLinkOut(&out);
    }
  }
}

}  // namespace
