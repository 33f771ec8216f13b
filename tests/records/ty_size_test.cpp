/*
 * Compares the byte size that kxGetTySize gives for an argument type code with the size its table
 * row expects. One test body serves every row, so a new code needs only a new row.
 */
#include <gtest/gtest.h>

#include "kx_compiler.h"
#include "support/case_name.h"

namespace {

struct SizeCase {
  ArgTypeCode code;
  uint32_t size;
};

class TySize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TySize, OfCode) {
  EXPECT_EQ(kxGetTySize(GetParam().code), GetParam().size) << std::hex << GetParam().code;
}

// A size is the base times its multipliers: 0x7C00040 has base 0x40 (8 bytes) and all five
// multipliers, 8 * 2 * 4 * 4 * 8 * 16 = 32768. A multiplier without a base gives 0, as 0x400000
// shows. The fixed-4 bits ignore multipliers, so 0x2000000 | 0x40000 stays 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, TySize,
    ::testing::Values(
        SizeCase{0, 0}, SizeCase{0x809, 1}, SizeCase{0x808, 1}, SizeCase{0x811, 2},
        SizeCase{0x810, 2}, SizeCase{0x821, 4}, SizeCase{0x820, 4}, SizeCase{0x841, 8},
        SizeCase{0x840, 8}, SizeCase{0x880, 4}, SizeCase{0x409, 4}, SizeCase{0x480, 4},
        SizeCase{0x400000000800, 8}, SizeCase{0x400000000400, 4}, SizeCase{0x18000000800, 4},
        SizeCase{0x8000000880, 4}, SizeCase{0x8000000801, 0}, SizeCase{0x800, 0},
        SizeCase{0x104, 2}, SizeCase{0x2000004, 8}, SizeCase{0x400000, 0},
        SizeCase{0x10000400020, 4}, SizeCase{0x400000400020, 8}, SizeCase{0x410000000000, 4},
        SizeCase{0x800000000000, 0}, SizeCase{0xFFFFFFFFFFFFFFFF, 4},
        // The highest base bit wins; the fixed-4 bits end the scan.
        SizeCase{0x60, 8}, SizeCase{0xC0, 4}, SizeCase{0x4, 1}, SizeCase{0x100, 2},
        SizeCase{0x8000, 4}, SizeCase{0x10000, 4}, SizeCase{0x20000, 4}, SizeCase{0x40000, 4},
        SizeCase{0x40040, 4}, SizeCase{0x2000000 | 0x40000, 4},
        // Multipliers apply together to the base.
        SizeCase{0x400020, 8}, SizeCase{0x800020, 16}, SizeCase{0x1000020, 16},
        SizeCase{0x4000008, 16}, SizeCase{0x7C00040, 32768},
        // Ignored bits.
        SizeCase{0x2 | 0x200 | 0x1000 | 0x4000000000, 0}, SizeCase{0xFFFF800000000000 | 0x20, 4}),
    [](const auto& info) {
      return kxc_test::caseName(info.index, kxc_test::hexName(info.param.code));
    });

}  // namespace
