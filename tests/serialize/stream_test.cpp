// Read and write streams: record framing, growth, flush, and the reader's
// rejection of records that are cut off or disagree with the caller.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "serialize/read_cursor.h"
#include "serialize/streams.h"
#include "support/stream_bytes.h"

namespace {

using kx_compiler::ReadCursor;
using kx_compiler::ReadStream;
using kx_compiler::WriteStream;
using Bytes = std::vector<uint8_t>;

using kxc_test::flushed;

// A stream over an exact-size heap copy, so that ASan sees any over-read.
struct Reader {
  explicit Reader(const Bytes& bytes)
      : copy(new uint8_t[bytes.size() + 1]),
        stream(copy.get(), static_cast<uint32_t>(bytes.size())) {
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  }
  // Must stay declared before stream: members are initialized in declaration order, and stream is
  // built from copy.get().
  std::unique_ptr<uint8_t[]> copy;
  ReadStream stream;
};

TEST(WriteStream, NewStreamIsEmpty) {
  WriteStream w(nullptr);
  EXPECT_FALSE(w.isReadStream());
  EXPECT_FALSE(w.isMapping());
  EXPECT_EQ(w.getPtr(), nullptr);
  EXPECT_EQ(w.getSize(), 0u);
  // The odd value shows that flushing an empty stream returns null and leaves the caller's size
  // alone, rather than setting it to 0.
  uint32_t size = 77;
  EXPECT_EQ(w.flush(&size), nullptr);
  EXPECT_EQ(size, 77u);
}

TEST(WriteStream, RecordsHaveTheirExactBytes) {
  WriteStream w(nullptr);
  uint32_t seven = 7;
  // A value record is one tag byte, a four-byte little-endian size and the payload: 1 + 4 + 4 = 9.
  // With size 0 the tag stands alone, hence the 1 below.
  EXPECT_EQ(w.serialize(&seven, 4, false), 9u);
  EXPECT_EQ(w.serialize(&seven, 0, false), 1u);
  void* nothing = nullptr;
  EXPECT_EQ(w.serialize(&nothing, 0, true), 1u);
  uint8_t block[16];
  for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(0xA0 + i);
  void* pointer = block;
  EXPECT_EQ(w.serialize(&pointer, 16, true), 21u);
  // Tag bit 0 marks a pointer and bit 1 an empty record, so 0x00 is a value, 0x02 an empty value,
  // 0x03 a null pointer and 0x01 a pointer whose block of 0x10 bytes follows its size.
  Bytes expected = {0x00, 0x04, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00,
                    0x00, 0x02, 0x03, 0x01, 0x10, 0x00, 0x00, 0x00};
  expected.insert(expected.end(), block, block + 16);
  EXPECT_EQ(flushed(w), expected);
  EXPECT_EQ(w.getSize(), expected.size());
  EXPECT_EQ(std::memcmp(w.getPtr(), expected.data(), expected.size()), 0);
}

TEST(WriteStream, FlushCopiesEverythingEachTime) {
  WriteStream w(nullptr);
  uint8_t a[3] = {1, 2, 3}, b[2] = {4, 5};
  EXPECT_EQ(w.write(3, a), 3u);
  EXPECT_EQ(flushed(w), (Bytes{1, 2, 3}));
  EXPECT_EQ(w.padding(b, 2), 2u);
  EXPECT_EQ(flushed(w), (Bytes{1, 2, 3, 4, 5}));
}

TEST(WriteStream, GrowsAcrossManyWrites) {
  WriteStream w(nullptr);
  Bytes expected;
  for (uint32_t i = 0; i < 5000; ++i) {
    uint8_t byte = static_cast<uint8_t>(i * 7);
    w.write(1, &byte);
    expected.push_back(byte);
  }
  EXPECT_EQ(flushed(w), expected);
}

int gHookCalls = 0;
void* countingMalloc(size_t size) {
  ++gHookCalls;
  return std::malloc(size);
}
void* failingMalloc(size_t) { return nullptr; }

TEST(WriteStream, FlushUsesTheAllocationHook) {
  // The counter is a global shared with the hook, so it is cleared first; one call is then
  // expected for the write and the flush together.
  gHookCalls = 0;
  WriteStream w(countingMalloc);
  uint8_t byte = 9;
  w.write(1, &byte);
  EXPECT_EQ(flushed(w), Bytes{9});
  EXPECT_EQ(gHookCalls, 1);

  WriteStream failing(failingMalloc);
  failing.write(1, &byte);
  uint32_t size = 5;
  EXPECT_EQ(failing.flush(&size), nullptr);
  EXPECT_EQ(size, 5u);
}

TEST(WriteStream, AWritePastFourGigabytesIsRefusedAndChangesNothing) {
  WriteStream w(nullptr);
  uint8_t byte = 1;
  // One byte is held first, so the request below brings the total to 1 + 4294967295 = 2^32, which
  // would wrap to 0 in a uint32_t.
  w.write(1, &byte);
  EXPECT_FALSE(w.reserve(UINT32_MAX));  // one byte too many: nothing is allocated
  // A refused reserve does not put the stream in the failed state, which is why the write below
  // can succeed.
  EXPECT_FALSE(w.hasFailed());
  EXPECT_EQ(w.getSize(), 1u);
  uint8_t two = 2;
  EXPECT_EQ(w.write(1, &two), 1u) << "later writes still go in";
  EXPECT_EQ(flushed(w), (Bytes{1, 2}));
}

TEST(ReadStream, ANullBufferHoldsNoBytes) {
  ReadStream r(nullptr, 100);
  EXPECT_EQ(r.getSize(), 0u);
  uint32_t value = 5;
  EXPECT_EQ(r.serialize(&value, 4, false), 0u);
  EXPECT_EQ(r.read(4, &value), 0u);
  EXPECT_EQ(value, 5u);
  EXPECT_TRUE(r.hasFailed());
}

TEST(ReadStream, ReadsBackWhatWasWritten) {
  WriteStream w(nullptr);
  uint32_t seven = 7;
  w.serialize(&seven, 4, false);
  w.serialize(&seven, 0, false);
  void* nothing = nullptr;
  w.serialize(&nothing, 0, true);
  uint8_t block[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  void* pointer = block;
  w.serialize(&pointer, 16, true);
  Bytes bytes = flushed(w);

  Reader r(bytes);
  EXPECT_TRUE(r.stream.isReadStream());
  uint32_t value = 0;
  EXPECT_EQ(r.stream.serialize(&value, 4, false), 9u);
  EXPECT_EQ(value, 7u);
  uint32_t untouched = 55;
  EXPECT_EQ(r.stream.serialize(&untouched, 0, false), 1u);
  EXPECT_EQ(untouched, 55u);
  void* p = &value;
  EXPECT_EQ(r.stream.serialize(&p, 0, true), 1u);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(r.stream.serialize(&p, 16, true), 21u);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p, block, 16), 0);
  // Without mapping, the reader allocates the block and hands it to the caller, who frees it.
  std::free(p);
  EXPECT_EQ(r.stream.getSize(), bytes.size());
  EXPECT_EQ(r.stream.getPtr(), r.copy.get());
  EXPECT_FALSE(r.stream.hasFailed());
}

TEST(ReadStream, MappingAimsIntoTheBuffer) {
  Bytes bytes = {0x01, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB};
  Reader r(bytes);
  r.stream.setMapping(true);
  EXPECT_TRUE(r.stream.isMapping());
  void* p = nullptr;
  // The payload stays in the buffer, so the call counts just the 5 header bytes, while position
  // also steps over the 2 payload bytes to 7. p belongs to the buffer and is not freed.
  EXPECT_EQ(r.stream.serialize(&p, 2, true), 5u);
  EXPECT_EQ(p, r.copy.get() + 5);
  EXPECT_EQ(r.stream.position(), 7u);
}

void* failingCalloc(size_t, size_t) { return nullptr; }

TEST(ReadStream, FailedAllocationFailsTheStreamForGood) {
  Bytes bytes = {0x01, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0x00, 0x04, 0, 0, 0, 1, 0, 0, 0};
  Reader r(bytes);
  r.stream.setAllocHook(failingCalloc);
  void* p = &bytes;
  EXPECT_EQ(r.stream.serialize(&p, 2, true), 5u);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(r.stream.position(), 5u) << "the payload stays unread";
  EXPECT_TRUE(r.stream.hasFailed());
  uint32_t value = 9;
  EXPECT_EQ(r.stream.serialize(&value, 4, false), 0u);
  // Eleven bytes are still unread, so this refusal comes from the failed state and not from the
  // end of the buffer.
  EXPECT_EQ(r.stream.read(1, &value), 0u);
  EXPECT_EQ(value, 9u);
}

// The records of an array of count codes, as a writer puts them: the
// pointer record (payload fill), then one value record per code (k + 1).
Bytes arrayRecords(uint32_t count, uint8_t fill) {
  WriteStream w(nullptr);
  std::vector<uint64_t> codes(count, uint64_t{fill} * 0x0101010101010101u);
  void* p = codes.data();
  w.serialize(&p, count * 8, true);
  // Changed after the block was written, so the block and the value records disagree and the final
  // array shows that the value records win.
  for (uint32_t k = 0; k < count; ++k) codes[k] = k + 1;
  w.serializeValues(codes.data(), count, 8);
  return flushed(w);
}

struct ValueArrayCase {
  const char* name;
  uint32_t count;
  Bytes bytes;
  bool mapping = false;
  bool failingAlloc = false;
  uint8_t countSize = 4;  // the size the count record before the array gives
};

// What a cursor's one-step read gives, against the stream's serialize and
// serializeValues one after the other on a copy of the same bytes; then the
// same with the count record before the array, read by readCountedValueArray
// (which takes the records or leaves everything untouched).
class ValueArray : public ::testing::TestWithParam<ValueArrayCase> {};

TEST_P(ValueArray, ReadsAsTheRecordByRecordSequence) {
  const ValueArrayCase& c = GetParam();
  for (bool counted : {false, true}) {
    SCOPED_TRACE(counted ? "after its count record" : "alone");
    Bytes bytes = c.bytes;
    if (counted) {
      // Same layout as other value records: tag 0, the size in four bytes, then the count. The
      // count is put in one byte, so cases must stay below 256.
      const uint8_t count[9] = {0, c.countSize, 0, 0, 0, static_cast<uint8_t>(c.count), 0, 0, 0};
      bytes.insert(bytes.begin(), count, count + 9);
    }
    Reader fast(bytes), slow(bytes);
    for (Reader* r : {&fast, &slow}) {
      r->stream.setMapping(c.mapping);
      if (c.failingAlloc) r->stream.setAllocHook(failingCalloc);
    }
    // A non-null address that the reads do not produce, which tells a pointer left alone from one
    // set to null.
    void* marker = &fast;
    void* got = marker;
    void* want = marker;
    uint32_t moved = 0, expected = 0, fastCount = 77, slowCount = 77;
    if (counted) {
      bool untouched = false;
      {
        ReadCursor cursor(fast.stream);
        moved = cursor.readCountedValueArray(&fastCount, &got);
        untouched = moved == 0;
      }
      if (untouched) {
        // A refused one-step read must leave position, state, count and pointer as they were,
        // because the two-step read below starts again from the same count record.
        EXPECT_EQ(fast.stream.position(), 0u);
        EXPECT_FALSE(fast.stream.hasFailed());
        EXPECT_EQ(fastCount, 77u);
        EXPECT_EQ(got, marker);
        ReadCursor cursor(fast.stream);
        moved = cursor.serialize(&fastCount, 4, false);
        moved += cursor.serializeValueArray(&got, fastCount);
      }
      expected = slow.stream.serialize(&slowCount, 4, false);
      EXPECT_EQ(fastCount, slowCount);
    } else {
      ReadCursor cursor(fast.stream);
      moved = cursor.serializeValueArray(&got, c.count);
      slowCount = c.count;
    }
    expected += slow.stream.serialize(&want, slowCount * 8, true);
    // After a failed array record want may be null, so the codes are not read; the one-step read
    // must stop at the same point.
    if (!slow.stream.hasFailed()) expected += slow.stream.serializeValues(want, slowCount, 8);
    EXPECT_EQ(moved, expected);
    EXPECT_EQ(fast.stream.position(), slow.stream.position());
    EXPECT_EQ(fast.stream.hasFailed(), slow.stream.hasFailed());
    EXPECT_EQ(got == nullptr, want == nullptr);
    if (c.mapping) {
      // The two readers hold separate copies, so mapped pointers are compared as offsets from
      // their own buffers.
      EXPECT_EQ(static_cast<uint8_t*>(got) - fast.copy.get(),
                static_cast<uint8_t*>(want) - slow.copy.get());
    } else if (!slow.stream.hasFailed() && want != nullptr) {
      EXPECT_EQ(std::memcmp(got, want, c.count * 8), 0);
    }
    if (!c.mapping) {
      // An untouched marker points at a local object and must not be freed. Mapped pointers aim
      // into a Reader's copy, which frees itself.
      std::free(got == marker ? nullptr : got);
      std::free(want == marker ? nullptr : want);
    }
  }
}

// Takes a copy, so the source stays as it was; at() throws on an offset outside the records
// instead of letting a mistaken case through.
Bytes changed(Bytes bytes, size_t at, uint8_t value) {
  bytes.at(at) = value;
  return bytes;
}

Bytes cut(Bytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// Offsets follow the record sizes. Eight codes make a block record of 5 + 64 = 69 bytes, then
// value records of 13 bytes, so offset 69 is the first code's tag and a cut at 69 + 8 * 13 - 1 =
// 172 loses the last byte. With nine codes the block takes 77 bytes; the last code starts at 181,
// and setting the high byte of its size turns 8 into 0x01000008. Changes are made before the count
// record goes in front, so they need no shift by 9.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueArray,
    ::testing::Values(
        ValueArrayCase{"eight", 8, arrayRecords(8, 0)},
        ValueArrayCase{"nine_payload_unlike_codes", 9, arrayRecords(9, 0xEE)},
        ValueArrayCase{"three", 3, arrayRecords(3, 0)},
        ValueArrayCase{"none", 0, arrayRecords(0, 0)},
        ValueArrayCase{"none_in_a_record_of_0_bytes", 0, {0x01, 0, 0, 0, 0}},
        ValueArrayCase{"records_after_it", 2, changed(arrayRecords(3, 0), 6, 16)},
        ValueArrayCase{"pointer_bit_clear", 8, changed(arrayRecords(8, 0), 0, 0)},
        ValueArrayCase{"array_size_off", 8, changed(arrayRecords(8, 0), 1, 72)},
        ValueArrayCase{"first_code_tag", 8, changed(arrayRecords(8, 0), 69, 1)},
        ValueArrayCase{"last_code_size", 9, changed(arrayRecords(9, 0), 77 + 8 * 13 + 4, 1)},
        ValueArrayCase{"cut_in_array", 8, cut(arrayRecords(8, 0), 40)},
        ValueArrayCase{"cut_in_last_code", 8, cut(arrayRecords(8, 0), 69 + 8 * 13 - 1)},
        ValueArrayCase{"mapped", 8, arrayRecords(8, 0), true},
        ValueArrayCase{"allocation_refused", 8, arrayRecords(8, 0), false, true},
        ValueArrayCase{"count_record_of_5_bytes", 8, arrayRecords(8, 0), false, false, 5}),
    [](const auto& info) { return std::string(info.param.name); });

struct RejectCase {
  const char* name;
  Bytes bytes;
  uint32_t size;
  bool isPointer;
};

class ReadStreamRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(ReadStreamRejects, AndMovesNothingAfterwards) {
  const RejectCase& c = GetParam();
  Reader r(c.bytes);
  uint8_t field[16];
  std::memset(field, 0xEE, sizeof field);
  // Aimed at field so that a failed pointer read has to store the null checked below.
  void* pointer = field;
  r.stream.serialize(c.isPointer ? static_cast<void*>(&pointer) : field, c.size, c.isPointer);
  EXPECT_TRUE(r.stream.hasFailed());
  if (c.isPointer) {
    EXPECT_EQ(pointer, nullptr);
  } else {
    for (int i = c.size; i < 16; ++i) EXPECT_EQ(field[i], 0xEE) << "wrote past the field";
  }
  uint32_t value = 0;
  EXPECT_EQ(r.stream.serialize(&value, 4, false), 0u);
}

// tag_ff asks for a pointer of size 0, which a tag of 0x03 would satisfy, so the extra bits must
// be what is refused. In huge_size the caller and the record agree on 0xFFFFFFFF with one payload
// byte present; in 32 bits 5 + 0xFFFFFFFF wraps to 4, so an end computed that way would appear to
// fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadStreamRejects,
    ::testing::Values(
        RejectCase{"empty_stream", {}, 4, false},
        RejectCase{"cut_in_size", {0x00, 0x04, 0x00}, 4, false},
        RejectCase{"cut_in_payload", {0x00, 0x04, 0x00, 0x00, 0x00, 0x07, 0x00}, 4, false},
        RejectCase{
            "value_longer_than_field", {0x00, 0x08, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 4, false},
        RejectCase{"value_shorter_than_field", {0x00, 0x02, 0, 0, 0, 1, 2}, 4, false},
        RejectCase{"pointer_where_value_expected", {0x01, 0x04, 0, 0, 0, 1, 2, 3, 4}, 4, false},
        RejectCase{"value_where_pointer_expected", {0x00, 0x04, 0, 0, 0, 1, 2, 3, 4}, 4, true},
        RejectCase{"empty_pointer_where_block_expected", {0x03}, 16, true},
        RejectCase{"empty_value_where_field_expected", {0x02}, 4, false},
        RejectCase{"unknown_tag_bits", {0x04, 0x04, 0, 0, 0, 1, 2, 3, 4}, 4, false},
        RejectCase{"tag_ff", {0xFF}, 0, true},
        RejectCase{"huge_size", {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 0xFFFFFFFF, true},
        RejectCase{"pointer_block_cut", {0x01, 0x10, 0, 0, 0, 1, 2, 3}, 16, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadStream, ReadNeverPassesTheEnd) {
  Bytes bytes = {1, 2, 3};
  Reader r(bytes);
  uint8_t out[8] = {};
  EXPECT_EQ(r.stream.read(2, out), 2u);
  // One byte is left and two are wanted: the read gives nothing instead of one byte, and position
  // stays at 2.
  EXPECT_EQ(r.stream.read(2, out), 0u);
  EXPECT_TRUE(r.stream.hasFailed());
  EXPECT_EQ(r.stream.position(), 2u);
}

}  // namespace
