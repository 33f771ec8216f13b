// Each 32-bit size check of the import exactly at its limit, against the
// ELF library that reports impossible sizes: 2^32 - 1 bytes pass the check
// (a section copy then asks for that much memory, which the allocation shim
// refuses, so no copy runs), 2^32 bytes fail it with the "[K+X Error] "
// line. A size that passes one check and fails the next names the next.
// Runs with LD_LIBRARY_PATH at the lying library.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kx_compiler.h"
#include "support/failing_alloc.h"
#include "support/lying_elf_client.h"

namespace {

using kxc_test::setter;

const uint8_t kAnyImage[16] = {0x7F, 'E', 'L', 'F'};
constexpr uint64_t kLargest = 0xFFFFFFFF;

// The lying library's own sizes, put back after each case.
const std::pair<const char*, uint64_t> kHonest[] = {
    {".text", 8}, {".rodata", 4}, {".data", 3}, {".qova.map.data", 5}, {".qova.map.rodata", 2},
    {".bss", 40}, {".heap", 100}};

struct LimitCase {
  const char* name;
  std::vector<std::pair<const char*, uint64_t>> sizes;
  std::string stderrText;  // "" when every check passed and the copy's memory was refused
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class SizeChecksAtTheLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SizeChecksAtTheLimit, TakeTwoToTheThirtyTwoLessOne) {
  ASSERT_NE(setter(), nullptr) << "run with LD_LIBRARY_PATH at the lying ELF library";
  const LimitCase& c = GetParam();
  for (const auto& s : c.sizes) ASSERT_EQ(setter()(s.first, s.second), 1) << s.first;
  kxc_test::failAllocationsOfAtLeast(uint64_t{1} << 31);
  LinkOut* out = reinterpret_cast<LinkOut*>(uintptr_t{16});
  testing::internal::CaptureStderr();
  const int32_t result = _kxCreateKernelWithBinary(kAnyImage, sizeof kAnyImage, &out);
  const std::string err = testing::internal::GetCapturedStderr();
  kxc_test::failAllocationsOfAtLeast(0);
  for (const auto& s : kHonest) setter()(s.first, s.second);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(err, c.stderrText);
  if (result == 1) kxFreeLinkOut(&out);
}

std::string tooLarge(const char* what, uint64_t value) {
  return "[K+X Error] " + std::string(what) + " : " + std::to_string(value) +
         " does not fit in 32 bits\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SizeChecksAtTheLimit,
    ::testing::Values(
        LimitCase{"text_largest", {{".text", kLargest}}, ""},
        LimitCase{"rodata_largest", {{".rodata", kLargest}}, ""},
        // A local part of 2^32 - 1 passes its own check; the image (padded
        // .data, padded map data, map rodata) then does not fit.
        LimitCase{"data_largest",
                  {{".data", kLargest}},
                  tooLarge("local image size", 4294967296 + 8 + 2)},
        LimitCase{"map_data_largest",
                  {{".qova.map.data", kLargest}},
                  tooLarge("local image size", 8 + 4294967296 + 2)},
        LimitCase{"map_rodata_largest",
                  {{".qova.map.rodata", kLargest}},
                  tooLarge("local image size", 8 + 8 + kLargest)},
        // The image itself: 8 + 0 + (2^32 - 9) is the largest, one more is refused.
        LimitCase{"local_image_largest",
                  {{".data", 1}, {".qova.map.data", 0}, {".qova.map.rodata", kLargest - 8}},
                  ""},
        LimitCase{"local_image_2p32",
                  {{".data", 1}, {".qova.map.data", 0}, {".qova.map.rodata", kLargest - 7}},
                  tooLarge("local image size", 4294967296)},
        // .bss and .heap pass their checks; the footprint (20 + .bss, to 16,
        // + .heap, to 4) does not fit.
        LimitCase{"bss_largest", {{".bss", kLargest}}, tooLarge("local footprint", 4294967428)},
        LimitCase{"heap_largest", {{".heap", kLargest}}, tooLarge("local footprint", 4294967360)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
