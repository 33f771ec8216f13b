// The write stream when memory runs out while it grows: a doubling that
// cannot be allocated falls back to the exact size needed, and a grow that
// is refused leaves bytes, length and capacity as they were, so that later
// writes and lists still go in and flush returns every byte written. The
// allocation shim makes chosen allocations fail and counts the attempts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kx_compiler.h"
#include "serialize/streams.h"
#include "support/failing_alloc.h"
#include "support/stream_bytes.h"

namespace {

using kx_compiler::WriteStream;
using kxc_test::FailureMode;
using Bytes = std::vector<uint8_t>;

Bytes pattern(uint32_t n, uint8_t seed) {
  Bytes b(n);
  for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

using kxc_test::flushed;

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// A stream holding `length` bytes in a block of exactly that capacity (one
// write into an empty stream allocates what it needs).
struct GrowCase {
  const char* name;
  uint32_t length;  // bytes (and capacity) before the write
  uint32_t write;   // bytes of the write that must grow
  FailureMode mode;
  bool accepted;
  uint64_t attempts;  // allocations the write tries
};

class WriteStreamGrowth : public ::testing::TestWithParam<GrowCase> {};

TEST_P(WriteStreamGrowth, FallsBackToTheExactSizeOnce) {
  const GrowCase& c = GetParam();
  WriteStream w(nullptr);
  Bytes expected = pattern(c.length, 1);
  ASSERT_EQ(w.write(c.length, expected.data()), c.length);
  const Bytes more = pattern(c.write, 90);
  kxc_test::armAllocationFailure(1, c.mode);
  const uint32_t written = w.write(c.write, more.data());
  const uint64_t attempts = kxc_test::allocationsAttempted();
  kxc_test::disarmAllocationFailure();
  EXPECT_EQ(written, c.accepted ? c.write : 0u);
  EXPECT_EQ(attempts, c.attempts) << "the first allocation is the doubling";
  if (c.accepted) append(expected, more);
  EXPECT_EQ(w.getSize(), expected.size());
  EXPECT_EQ(flushed(w), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteStreamGrowth,
    ::testing::Values(
        // 16 + 4: doubling to 32 fails, the exact 20 bytes are taken.
        GrowCase{"doubling_fails", 16, 4, FailureMode::kTransient, true, 2},
        GrowCase{"doubling_and_exact_fail", 16, 4, FailureMode::kPersistent, false, 2},
        // 16 + 16: doubling is exactly what is needed, so there is no second try.
        GrowCase{"doubling_is_exact", 16, 16, FailureMode::kTransient, false, 1},
        // 16 + 40: more than doubling; the one allocation is the exact size.
        GrowCase{"more_than_doubling", 16, 40, FailureMode::kTransient, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteStreamGrowth, AfterTheFallbackTheCapacityIsTheExactSize) {
  WriteStream w(nullptr);
  Bytes expected = pattern(16, 1);
  w.write(16, expected.data());
  const Bytes four = pattern(4, 50);
  kxc_test::armAllocationFailure(1, FailureMode::kTransient);
  ASSERT_EQ(w.write(4, four.data()), 4u);  // 32 refused, 20 taken
  ASSERT_EQ(kxc_test::allocationsAttempted(), 2u);
  const uint8_t one = 0xEE;
  EXPECT_EQ(w.write(1, &one), 1u);
  const uint64_t attempts = kxc_test::allocationsAttempted();
  kxc_test::disarmAllocationFailure();
  EXPECT_EQ(attempts, 3u) << "byte 21 does not fit in a block of 20: the stream grows again";
  append(expected, four);
  expected.push_back(one);
  EXPECT_EQ(flushed(w), expected);
}

TEST(WriteStreamGrowth, ARefusedGrowLeavesBytesLengthAndCapacity) {
  WriteStream w(nullptr);
  Bytes expected = pattern(16, 1);
  w.write(16, expected.data());
  const uint8_t one = 0x33;
  w.write(1, &one);  // 17 bytes in a block of 32
  expected.push_back(one);
  const void* before = w.getPtr();

  const Bytes big = pattern(100, 7);
  const Bytes fifteen = pattern(15, 40);
  // Only plain values are kept while memory is out; the checks follow.
  kxc_test::armAllocationFailure(1, FailureMode::kPersistent);
  const uint32_t refusedWrite = w.write(100, big.data());
  const bool refusedReserve = !w.reserve(100);
  const bool failed = w.hasFailed();
  const uint32_t sizeAfter = w.getSize();
  const void* pointerAfter = w.getPtr();
  const bool bytesKept = std::memcmp(w.getPtr(), expected.data(), expected.size()) == 0;
  // The capacity is still 32: 15 bytes fit without memory, the 16th does not.
  const uint64_t attemptsBefore = kxc_test::allocationsAttempted();
  const uint32_t fitting = w.write(15, fifteen.data());
  const uint64_t attemptsAfter = kxc_test::allocationsAttempted();
  const uint32_t pastCapacity = w.write(1, &one);
  kxc_test::disarmAllocationFailure();
  EXPECT_EQ(refusedWrite, 0u);
  EXPECT_TRUE(refusedReserve);
  EXPECT_FALSE(failed) << "a write stream never fails";
  EXPECT_EQ(sizeAfter, 17u);
  EXPECT_EQ(pointerAfter, before);
  EXPECT_TRUE(bytesKept);
  EXPECT_EQ(fitting, 15u);
  EXPECT_EQ(attemptsAfter, attemptsBefore) << "15 more bytes fit in the block of 32";
  EXPECT_EQ(pastCapacity, 0u) << "byte 33 needs memory";
  append(expected, fifteen);

  EXPECT_EQ(w.write(1, &one), 1u) << "with memory back, writes go in again";
  expected.push_back(one);
  EXPECT_EQ(w.getSize(), expected.size());
  EXPECT_EQ(flushed(w), expected);
}

// 2^32 - 1 bytes in all is allowed (and tried), 2^32 is refused untried.
TEST(WriteStreamGrowth, TheLimitIsFourGibibytesLessOne) {
  kxc_test::failAllocationsOfAtLeast(uint64_t{1} << 31);
  WriteStream w(nullptr);
  const uint8_t one = 1;
  ASSERT_EQ(w.write(1, &one), 1u);
  struct Case {
    uint64_t extra;
    uint64_t attempts;
  } cases[] = {{UINT32_MAX - 1u, 1}, {UINT32_MAX, 0}, {uint64_t{UINT32_MAX} + 1, 0}};
  for (const Case& c : cases) {
    kxc_test::armAllocationFailure(0);
    EXPECT_FALSE(w.reserve(c.extra)) << c.extra;
    EXPECT_EQ(kxc_test::allocationsAttempted(), c.attempts) << 1 + c.extra << " bytes in all";
    kxc_test::disarmAllocationFailure();
  }
  kxc_test::failAllocationsOfAtLeast(0);
  EXPECT_EQ(w.getSize(), 1u);
  EXPECT_EQ(flushed(w), Bytes{1});
}

// A list of one function with n argument codes.
struct OneFunctionList {
  explicit OneFunctionList(uint32_t n) : codes(n, 0x821) {
    func.argCount = n;
    func.argTypes = codes.data();
    funcs.count = 1;
    funcs.entries = &func;
    entry.data = nullptr;
    entry.funcs = &funcs;
    slot = &entry;
    list.count = 1;
    list.entries = &slot;
  }
  std::vector<ArgTypeCode> codes;
  KernelFunc func;
  KernelFuncList funcs;
  CompileOut entry;
  CompileOut* slot;
  CompileOutList list;
};

TEST(WriteStreamGrowth, ListsAfterARefusedListStillGoIn) {
  OneFunctionList small(2), big(500);
  KXReadWriteStream* w = kxCreateWriteStream(nullptr);
  ASSERT_NE(w, nullptr);
  const uint32_t once = kxSerializeCompileOutList(w, nullptr, &small.list);
  ASSERT_GT(once, 0u);
  uint32_t size = 0;
  void* first = kxFlushWriteStream(w, &size);
  ASSERT_EQ(size, once);
  const Bytes smallBytes(static_cast<uint8_t*>(first), static_cast<uint8_t*>(first) + size);
  std::free(first);

  kxc_test::armAllocationFailure(1, FailureMode::kPersistent);
  const uint32_t refused = kxSerializeCompileOutList(w, nullptr, &big.list);
  kxc_test::disarmAllocationFailure();
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(big.entry.data, nullptr) << "a refused list is not touched";

  EXPECT_EQ(kxSerializeCompileOutList(w, nullptr, &small.list), once) << "later lists go in";
  void* block = kxFlushWriteStream(w, &size);
  ASSERT_NE(block, nullptr);
  Bytes twice = smallBytes;
  append(twice, smallBytes);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size), twice);
  std::free(block);
  kxFreeReadWriteStream(w);
}

}  // namespace
