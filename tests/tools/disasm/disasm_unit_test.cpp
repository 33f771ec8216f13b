// The disassembler's own readings: arch strings, --mattr lists, and the
// branch, jump and call encodings whose targets the listing works out.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "decoder_process.h"
#include "riscv_arch.h"
#include "riscv_control_flow.h"

using namespace kxc_tools;

namespace {

struct ArchCase {
  const char* arch;
  unsigned xlen;  // 0: not an arch string
  const char* features;
};

class ArchStrings : public testing::TestWithParam<ArchCase> {};

TEST_P(ArchStrings, GiveWidthAndFeatures) {
  const ArchCase& c = GetParam();
  const auto arch = parseRiscvArch(c.arch);
  if (c.xlen == 0) {
    EXPECT_FALSE(arch) << c.arch;
    return;
  }
  ASSERT_TRUE(arch) << c.arch;
  EXPECT_EQ(arch->xlen, c.xlen);
  EXPECT_EQ(llvmFeatures(*arch), c.features);
}

INSTANTIATE_TEST_SUITE_P(
    Disasm, ArchStrings,
    testing::Values(
        ArchCase{"rv32i2p0_m2p0_a2p0_c2p0", 32, "+m,+a,+c"},
        ArchCase{"rv32i2p1_m2p0_a2p1_c2p0_zmmul1p0", 32, "+m,+a,+c,+zmmul"},
        ArchCase{"rv64i2p1_m2p0_a2p1_f2p2_d2p2_c2p0_zicsr2p0_zifencei2p0", 64,
                 "+m,+a,+f,+d,+c,+zicsr,+zifencei"},
        ArchCase{"rv64gc", 64, "+m,+a,+f,+d,+c"}, ArchCase{"rv64g2p0_c2p0", 64, "+m,+a,+f,+d,+c"},
        ArchCase{"RV32IMAC", 32, "+m,+a,+c"}, ArchCase{"rv32i", 32, ""},
        ArchCase{"rv32e1p9", 32, "+e"}, ArchCase{"rv64i2p0_zve32x1p0_zba", 64, "+zve32x,+zba"},
        ArchCase{"rv32i2p0_m2p0_m2p0", 32, "+m"},
        ArchCase{"rv32imac_xqova2p0", 32, "+m,+a,+c,+xqova"}, ArchCase{"", 0, ""},
        ArchCase{"rv", 0, ""}, ArchCase{"rv32", 0, ""}, ArchCase{"rv128i", 0, ""},
        ArchCase{"rv32q", 0, ""}, ArchCase{"rv32i_z", 0, ""}, ArchCase{"rv32i!m", 0, ""},
        ArchCase{"x86-64", 0, ""},
        // The psABI's grammar: base, versions, letters, then
        // multi-letter extensions each after an underscore.
        ArchCase{"rv32ec", 32, "+e,+c"}, ArchCase{"rv32e1p9_c2p0", 32, "+e,+c"},
        ArchCase{"rv32i2p1mac", 32, "+m,+a,+c"},
        ArchCase{"rv32i2p1_zve32x1p0_zicsr2p0", 32, "+zve32x,+zicsr"},
        ArchCase{"rv32imc_zba1p0_xqova_ssaia1", 32, "+m,+c,+zba,+xqova,+ssaia"},
        // Not letters of extensions: never +e, +r, +s from them.
        ArchCase{"rv32ic_reserve-x31", 0, ""}, ArchCase{"rv32ec_reserve-x31", 0, ""},
        ArchCase{"rv32i_w", 0, ""}, ArchCase{"rv32i_zfoo-1", 0, ""}, ArchCase{"rv32i_", 0, ""}));

TEST(DisasmFeatureLists, TakeSignedLowerCaseNames) {
  for (const char* good : {"+m,+c", "-c", "+zba,-a", "+experimental-v"})
    EXPECT_TRUE(isFeatureList(good)) << good;
  for (const char* bad : {"", "m", "+m,", ",+m", "+m,,+c", "+M", "+", "+m c", "+m;+c"})
    EXPECT_FALSE(isFeatureList(bad)) << bad;
}

struct FlowCase {
  std::vector<uint8_t> bytes;
  bool rv64;
  std::optional<int64_t> displacement;
};

class BranchEncodings : public testing::TestWithParam<FlowCase> {};

TEST_P(BranchEncodings, GiveTheirDisplacement) {
  const FlowCase& c = GetParam();
  EXPECT_EQ(branchDisplacement(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.rv64),
            c.displacement);
}

// Encodings from the test objects, with the displacements llvm-objdump shows.
INSTANTIATE_TEST_SUITE_P(
    Disasm, BranchEncodings,
    testing::Values(FlowCase{{0xe3, 0x97, 0xe6, 0xfc}, false, -50},           // bne a3, a4
                    FlowCase{{0x63, 0x63, 0xf5, 0x00}, false, 6},             // bltu a0, a5
                    FlowCase{{0xef, 0xf0, 0x9f, 0xf8}, true, -0x78},          // jal
                    FlowCase{{0x6f, 0x00, 0x40, 0x00}, false, 4},             // j
                    FlowCase{{0x7d, 0x3f}, false, -0x42},                     // c.jal
                    FlowCase{{0x7d, 0x3f}, true, std::nullopt},               // c.addiw on rv64
                    FlowCase{{0xa9, 0xc6}, false, 0x4a},                      // c.beqz
                    FlowCase{{0x11, 0xc7}, false, 12},                        // c.beqz
                    FlowCase{{0x13, 0x05, 0x15, 0x00}, false, std::nullopt},  // addi
                    FlowCase{{0x82, 0x80}, false, std::nullopt}));            // ret

TEST(DisasmCallEncodings, AuipcAndJalrGiveRegisterAndOffset) {
  const uint8_t auipc[] = {0x97, 0x00, 0x00, 0x00};      // auipc ra, 0
  const uint8_t auipcHigh[] = {0x97, 0xf0, 0xff, 0xff};  // auipc ra, 0xfffff
  const uint8_t jalr[] = {0xe7, 0x80, 0xc0, 0xff};       // jalr ra, -4(ra)
  const uint8_t addi[] = {0x13, 0x05, 0x15, 0x00};
  ASSERT_TRUE(decodeAuipc(auipc, 4));
  EXPECT_EQ(decodeAuipc(auipc, 4)->rd, 1u);
  EXPECT_EQ(decodeAuipc(auipcHigh, 4)->value, -4096);
  ASSERT_TRUE(decodeJalr(jalr, 4));
  EXPECT_EQ(decodeJalr(jalr, 4)->rs1, 1u);
  EXPECT_EQ(decodeJalr(jalr, 4)->offset, -4);
  EXPECT_FALSE(decodeAuipc(addi, 4));
  EXPECT_FALSE(decodeJalr(addi, 4));
  EXPECT_FALSE(decodeJalr(jalr, 2));
}

TEST(DisasmRelocationNames, FollowThePsabiNumbers) {
  EXPECT_STREQ(riscvRelocationName(18), "R_RISCV_CALL");
  EXPECT_STREQ(riscvRelocationName(19), "R_RISCV_CALL_PLT");
  EXPECT_STREQ(riscvRelocationName(44), "R_RISCV_RVC_BRANCH");
  EXPECT_STREQ(riscvRelocationName(51), "R_RISCV_RELAX");
  EXPECT_STREQ(riscvRelocationName(61), "R_RISCV_SUB_ULEB128");
  EXPECT_EQ(riscvRelocationName(12), nullptr);
  EXPECT_EQ(riscvRelocationName(62), nullptr);
}

}  // namespace

namespace {

TEST(DisasmArchNames, GiveBaseAndLettersWithoutVersions) {
  const std::pair<const char*, const char*> cases[] = {{"rv32i2p0", "rv32i"},
                                                       {"rv32i2p1_m2p0_zmmul1p0", "rv32im"},
                                                       {"rv64gc", "rv64gc"},
                                                       {"rv32e1p9_c2p0", "rv32ec"},
                                                       {"rv64g2p0_c2p0_zicsr", "rv64gc"}};
  for (const auto& [arch, name] : cases) EXPECT_EQ(shortArchName(*parseRiscvArch(arch)), name);
}

// A decoder of 2-byte units that dies at the offsets given, as a crash in
// LLVM would, in one of three ways.
struct CrashCase {
  uint64_t units;
  std::set<uint64_t> crashAt;  // unit numbers
  int how;                     // 0 SIGSEGV, 1 abort, 2 exit status 5
};

class DecoderCrashes : public testing::TestWithParam<CrashCase> {};

#if defined(__SANITIZE_ADDRESS__)
#define KXC_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KXC_ADDRESS_SANITIZER 1
#endif
#endif

TEST_P(DecoderCrashes, LeaveTheListingOrderedAndComplete) {
#ifdef KXC_ADDRESS_SANITIZER
  // The sanitizer's own handler catches the child's deadly signal and
  // reports it as a failure of the whole program.
  GTEST_SKIP() << "a crashing child is the sanitizer's to report";
#endif
  const CrashCase& c = GetParam();
  const uint64_t end = c.units * 2;
  DecoderProcess decoder(
      [&](uint64_t offset, DecodedUnit& unit) {
        if (c.crashAt.count(offset / 2)) {
          if (c.how == 0) raise(SIGSEGV);
          if (c.how == 1) abort();
          _exit(5);
        }
        unit.size = 2;
        unit.kind = DecodedUnit::kInstruction;
        unit.text = "unit " + std::to_string(offset);
      },
      end, true);
  std::set<uint64_t> died;
  DecodedUnit unit;
  std::string death;
  for (uint64_t offset = 0; offset < end; offset += 2) {
    if (!decoder.next(offset, unit, &death)) {
      died.insert(offset / 2);
      EXPECT_EQ(death, c.how == 0 ? "signal 11" : c.how == 1 ? "signal 6" : "exit status 5");
      continue;
    }
    ASSERT_EQ(unit.size, 2u);
    ASSERT_EQ(unit.text, "unit " + std::to_string(offset));
  }
  EXPECT_EQ(died, c.crashAt);
  EXPECT_EQ(decoder.unisolated(), "");
}

INSTANTIATE_TEST_SUITE_P(Disasm, DecoderCrashes,
                         testing::Values(CrashCase{1, {0}, 0}, CrashCase{8, {}, 0},
                                         CrashCase{8, {3}, 0}, CrashCase{8, {3, 4}, 1},
                                         CrashCase{8, {0, 7}, 2},
                                         // Deep in a chunk the child had not sent yet, and twice.
                                         CrashCase{200000, {70000, 70001, 150000}, 0}));

// Without a child (the fuzz target's way) the units come from this process.
TEST(DecoderInProcess, DecodesInOrder) {
  std::vector<uint64_t> asked;
  DecoderProcess decoder(
      [&](uint64_t offset, DecodedUnit& unit) {
        asked.push_back(offset);
        unit.size = 4;
        unit.kind = DecodedUnit::kInstruction;
      },
      12, false);
  DecodedUnit unit;
  std::string death;
  for (uint64_t offset = 0; offset < 12; offset += unit.size)
    ASSERT_TRUE(decoder.next(offset, unit, &death));
  EXPECT_EQ(asked, (std::vector<uint64_t>{0, 4, 8}));
}

}  // namespace
