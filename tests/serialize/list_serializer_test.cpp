// Compile-out lists through streams: the exact bytes, round trips, data
// handling, and reading of truncated and corrupted streams.
#include "serialize/list_serializer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "kx_compiler.h"
#include "serialize/streams.h"
#include "support/elf_image.h"
#include "support/list_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;
// An entry: no function list (nullopt), or functions with their codes.
using EntryShape = std::optional<std::vector<std::vector<ArgTypeCode>>>;
using ListShape = std::vector<EntryShape>;
using Funcs = std::vector<std::vector<ArgTypeCode>>;
// An entry with these functions.
EntryShape F(Funcs funcs) { return funcs; }

// Builds the list from C allocations, so that release() can hand all of it to the library. Zeroed
// records leave null wherever the shape has nothing: nullopt gives a null funcs, F({}) a function
// list with count 0 and null entries, and F({{}}) one function with argCount 0 and null argTypes.
CompileOutList* makeList(const ListShape& shape, void* data = nullptr) {
  CompileOutList* list = kxNewCompileOutList(static_cast<uint32_t>(shape.size()));
  for (size_t i = 0; i < shape.size(); ++i) {
    auto* out = static_cast<CompileOut*>(std::calloc(1, sizeof(CompileOut)));
    out->data = data;
    if (shape[i]) {
      out->funcs = static_cast<KernelFuncList*>(std::calloc(1, sizeof(KernelFuncList)));
      out->funcs->count = static_cast<uint32_t>(shape[i]->size());
      // An empty array stays null; calloc with a count of 0 may return a non-null pointer.
      if (!shape[i]->empty())
        out->funcs->entries =
            static_cast<KernelFunc*>(std::calloc(shape[i]->size(), sizeof(KernelFunc)));
      for (size_t j = 0; j < shape[i]->size(); ++j) {
        const auto& codes = (*shape[i])[j];
        KernelFunc& f = out->funcs->entries[j];
        f.argCount = static_cast<uint32_t>(codes.size());
        if (!codes.empty()) {
          f.argTypes = static_cast<ArgTypeCode*>(std::malloc(codes.size() * sizeof(ArgTypeCode)));
          std::memcpy(f.argTypes, codes.data(), codes.size() * sizeof(ArgTypeCode));
        }
      }
    }
    kxSetCompileOut(list, i, out);
  }
  return list;
}

// The inverse of makeList. It keeps a null funcs apart from a function list of count 0, so
// comparing shapes catches a mix-up of the two. Data pointers are not part of a shape and have to
// be checked separately.
ListShape shapeOf(const CompileOutList& list) {
  ListShape shape;
  for (uint32_t i = 0; i < list.count; ++i) {
    const CompileOut* out = list.entries[i];
    if (out->funcs == nullptr) {
      shape.push_back(std::nullopt);
      continue;
    }
    std::vector<std::vector<ArgTypeCode>> funcs;
    for (uint32_t j = 0; j < out->funcs->count; ++j) {
      const KernelFunc& f = out->funcs->entries[j];
      funcs.emplace_back(f.argTypes, f.argTypes + f.argCount);
    }
    shape.push_back(funcs);
  }
  return shape;
}

// Writes the list to a new stream and returns the flushed bytes. As a side effect, a successful
// write leaves data in each entry of the list. The flushed block is separate from the stream: it
// outlives it and is released with free. It is null when nothing was written, which gives an empty
// result.
Bytes write(CompileOutList* list, void* data = nullptr, uint32_t* result = nullptr) {
  KXReadWriteStream* w = kxCreateWriteStream(nullptr);
  uint32_t moved = kxSerializeCompileOutList(w, data, list);
  if (result) *result = moved;
  uint32_t size = 0;
  void* block = kxFlushWriteStream(w, &size);
  kxFreeReadWriteStream(w);
  Bytes out(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + (block ? size : 0));
  std::free(block);
  EXPECT_EQ(moved, out.size());
  return out;
}

// Reads one list from an exact-size copy of bytes into a caller's record.
struct ReadResult {
  uint32_t moved;
  CompileOutList list;
  ~ReadResult() {
    // The release frees the list record along with its contents, but this record is a member of
    // ReadResult. Its fields are therefore moved into a malloc block that the release can take.
    CompileOutList* owned = static_cast<CompileOutList*>(std::malloc(sizeof(CompileOutList)));
    *owned = list;
    kxFreeCompileOutList(&owned);
  }
};

std::unique_ptr<ReadResult> read(const Bytes& bytes, void* data = nullptr) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + 1]);
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  KXReadWriteStream* r = kxCreateReadStream(copy.get(), static_cast<uint32_t>(bytes.size()));
  auto result = std::make_unique<ReadResult>();
  // Success overwrites this count of 7 and failure has to clear it; otherwise the destructor would
  // release seven entries that do not exist.
  result->list = {7, nullptr};
  result->moved = kxSerializeCompileOutList(r, data, &result->list);
  // The stream and the copied bytes are gone once this function returns, so the list must not
  // point into them.
  kxFreeReadWriteStream(r);
  return result;
}

void release(CompileOutList* list) { kxFreeCompileOutList(&list); }

TEST(ListSerializer, EmptyListIsTenBytes) {
  CompileOutList* list = kxNewCompileOutList(0);
  // The count record is tag 0, size 4 and a payload of 0. The final 3 sets both the pointer bit
  // and the empty bit: it stands for the absent entries array and has no size or payload, so the
  // total is 1 + 4 + 4 + 1 = 10.
  EXPECT_EQ(write(list), (Bytes{0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}));
  release(list);
  auto r = read({0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03});
  EXPECT_EQ(r->moved, 10u);
  EXPECT_EQ(r->list.count, 0u);
  EXPECT_EQ(r->list.entries, nullptr);
}

TEST(ListSerializer, KernelShapedListHasTheDocumentedRecords) {
  CompileOutList* list = makeList({F({{0x480, 0x821}})});
  uint32_t moved = 0;
  Bytes bytes = write(list, nullptr, &moved);
  ASSERT_EQ(bytes.size(), 150u);
  EXPECT_EQ(moved, 150u);
  // A record is a 1-byte tag, a 4-byte size and the payload, so the next one starts at offset + 5
  // + size: 0 + 9 = 9, 9 + 13 = 22, up to 137 + 13 = 150. In order they hold the list count, the
  // slot array, the CompileOut, the KernelFuncList, the function count, the function array, the
  // argument count, the argument array and the two codes.
  struct Record {
    size_t offset;
    uint8_t tag;
    uint32_t size;
  } records[] = {{0, 0, 4},   {9, 1, 8},  {22, 1, 16},  {43, 1, 16}, {64, 0, 4},
                 {73, 1, 16}, {94, 0, 4}, {103, 1, 16}, {124, 0, 8}, {137, 0, 8}};
  for (const Record& r : records) {
    EXPECT_EQ(bytes[r.offset], r.tag) << "at " << r.offset;
    uint32_t size;
    std::memcpy(&size, &bytes[r.offset + 1], 4);
    EXPECT_EQ(size, r.size) << "at " << r.offset;
  }
  uint64_t code0, code1;
  std::memcpy(&code0, &bytes[129], 8);
  std::memcpy(&code1, &bytes[142], 8);
  EXPECT_EQ(code0, 0x480u);
  EXPECT_EQ(code1, 0x821u);
  // Counts: list 1, functions 1, arguments 2.
  EXPECT_EQ(bytes[5], 1);
  EXPECT_EQ(bytes[69], 1);
  EXPECT_EQ(bytes[99], 2);
  release(list);
}

struct ShapeCase {
  const char* name;
  ListShape shape;
  size_t size;
};

class RoundTrip : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(RoundTrip, ReadsBackTheSameList) {
  // Different addresses for the two directions show that a read stores the caller's pointer and
  // not the one in the stream.
  static char dataWritten, dataRead;
  CompileOutList* list = makeList(GetParam().shape);
  Bytes bytes = write(list, &dataWritten);
  EXPECT_EQ(bytes.size(), GetParam().size);
  for (uint32_t i = 0; i < list->count; ++i) EXPECT_EQ(list->entries[i]->data, &dataWritten);
  auto r = read(bytes, &dataRead);
  EXPECT_EQ(r->moved, bytes.size());
  EXPECT_EQ(shapeOf(r->list), GetParam().shape);
  for (uint32_t i = 0; i < r->list.count; ++i) {
    EXPECT_EQ(r->list.entries[i]->data, &dataRead);
    const KernelFuncList* funcs = r->list.entries[i]->funcs;
    if (funcs != nullptr && funcs->count == 0) {
      EXPECT_EQ(funcs->entries, nullptr);
    }
    for (uint32_t j = 0; funcs && j < funcs->count; ++j) {
      if (funcs->entries[j].argCount == 0) {
        EXPECT_EQ(funcs->entries[j].argTypes, nullptr);
      }
    }
  }
  release(list);
}

// The sizes are sums of records. The list count and a one-slot array take 9 + 13 = 22; an entry
// without functions takes 21 + 1 = 22. An entry with a function list starts with 21 + 21 + 9 = 51,
// followed by 5 + 16 per function for the array, or 1 if it is empty. A function with n arguments
// adds 9 + 5 + 21n, which is 35 for one and 77 for three, and one without arguments adds 9 + 1 =
// 10.
INSTANTIATE_TEST_SUITE_P(
    Shapes, RoundTrip,
    ::testing::Values(ShapeCase{"empty", {}, 10},
                      ShapeCase{"entry_without_functions", {std::nullopt}, 9 + 13 + 22},
                      ShapeCase{"function_list_of_zero", {F({})}, 22 + 51 + 1},
                      ShapeCase{"function_without_arguments", {F({{}})}, 22 + 51 + 21 + 10},
                      ShapeCase{"kernel_shape", {F({{0x480, 0x821}})}, 150},
                      ShapeCase{
                          "mixed",
                          {std::nullopt, F({{1}, {}, {2, 3, 4}}), F({}), F({{0xFFFFFFFFFFFFFFFF}})},
                          9 + 5 + 32 + 22 + (51 + 53 + 35 + 10 + 77) + (51 + 1) + (51 + 21 + 35)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ListSerializer, WritingStoresDataAfterEachEntryAndWritesTheOldValue) {
  static char first, second;
  CompileOutList* list = makeList({F({{1}}), std::nullopt}, nullptr);
  // The first write records the null from makeList and then leaves &first in the entries, so the
  // second write records &first. All other pointers belong to the same list, so the two streams
  // differ only in the data pointer of each entry image.
  Bytes a = write(list, &first);
  Bytes b = write(list, &second);
  ASSERT_EQ(a.size(), b.size());
  // Entry records at 30 (after the count and a 2-slot entries array) and at
  // 137 (after entry 0's 107 bytes); each image follows its 5-byte header.
  size_t entryImages[] = {30 + 5, 137 + 5};
  Bytes patched = a;
  for (size_t at : entryImages) {
    void* p = &first;
    std::memcpy(&patched[at], &p, 8);
  }
  EXPECT_EQ(patched, b);
  EXPECT_EQ(list->entries[0]->data, &second);
  release(list);
}

TEST(ListSerializer, ReadingTwiceGivesIndependentLists) {
  static char one, two;
  CompileOutList* list = makeList({F({{5, 6}})});
  Bytes bytes = write(list);
  auto a = read(bytes, &one);
  auto b = read(bytes, &two);
  EXPECT_EQ(shapeOf(a->list), shapeOf(b->list));
  EXPECT_NE(a->list.entries[0], b->list.entries[0]);
  EXPECT_EQ(a->list.entries[0]->data, &one);
  EXPECT_EQ(b->list.entries[0]->data, &two);
  release(list);
}

TEST(ListSerializer, TwoListsInOneStream) {
  CompileOutList* first = makeList({F({{1, 2}})});
  CompileOutList* second = makeList({std::nullopt, F({{3}})});
  KXReadWriteStream* w = kxCreateWriteStream(nullptr);
  uint32_t a = kxSerializeCompileOutList(w, nullptr, first);
  uint32_t midSize = 0;
  // A flush returns a copy and leaves the stream's bytes in place, which is why the next flush
  // returns both lists.
  std::free(kxFlushWriteStream(w, &midSize));
  uint32_t b = kxSerializeCompileOutList(w, nullptr, second);
  uint32_t size = 0;
  void* block = kxFlushWriteStream(w, &size);
  kxFreeReadWriteStream(w);
  EXPECT_EQ(midSize, a);
  EXPECT_EQ(size, a + b);

  KXReadWriteStream* r = kxCreateReadStream(block, size);
  CompileOutList x = {0, nullptr}, y = {0, nullptr}, z = {5, nullptr};
  EXPECT_EQ(kxSerializeCompileOutList(r, nullptr, &x), a);
  EXPECT_EQ(kxSerializeCompileOutList(r, nullptr, &y), b);
  EXPECT_EQ(kxSerializeCompileOutList(r, nullptr, &z), 0u) << "nothing left";
  kxFreeReadWriteStream(r);
  std::free(block);
  EXPECT_EQ(shapeOf(x), (ListShape{F({{1, 2}})}));
  EXPECT_EQ(shapeOf(y), (ListShape{std::nullopt, F({{3}})}));
  EXPECT_EQ(z.count, 0u) << "the failed third read cleared the record";
  // x and y are local records, so their fields move into malloc blocks that the release can free.
  // The failed read left z with nothing to release.
  for (CompileOutList* read : {&x, &y}) {
    CompileOutList* owned = static_cast<CompileOutList*>(std::malloc(sizeof x));
    *owned = *read;
    release(owned);
  }
  release(first);
  release(second);
}

TEST(ListSerializer, TheListOfAnImportedKernel) {
  kxc_test::Bytes image = kxc_test::kernelImage();
  LinkOut* linkOut = nullptr;
  ASSERT_EQ(_kxCreateKernelWithBinary(image.data(), image.size(), &linkOut), 1);
  Bytes bytes = write(linkOut->compileOuts);
  // One argument more than in the 150-byte list costs 8 bytes in the argument array and 13 for its
  // code record.
  EXPECT_EQ(bytes.size(), 150u + 21u);  // three arguments
  auto r = read(bytes);
  EXPECT_EQ(shapeOf(r->list), (ListShape{F({{0x480, 0x821, 0x810}})}));
  kxFreeLinkOut(&linkOut);
}

TEST(ListSerializer, ListsThatCannotBeWrittenWriteNothing) {
  static char data;
  // Each of these leaves a count that promises more than the pointers hold. The writer has to find
  // that out before it writes a byte or stores a data pointer, even when the first entry is sound
  // and the second is not, as with the null slot.
  struct Case {
    const char* name;
    void (*breakIt)(CompileOutList*);
  } cases[] = {
      {"null slot", [](CompileOutList* l) { kxFreeCompileOut(&l->entries[1]); }},
      {"null function array",
       [](CompileOutList* l) {
         KernelFuncList* f = l->entries[0]->funcs;
         std::free(f->entries[0].argTypes);
         std::free(f->entries);
         f->entries = nullptr;
       }},
      {"null argument array",
       [](CompileOutList* l) {
         KernelFunc& f = l->entries[0]->funcs->entries[0];
         std::free(f.argTypes);
         f.argTypes = nullptr;
       }},
  };
  for (const Case& c : cases) {
    CompileOutList* list = makeList({F({{1, 2}}), F({{3}})});
    c.breakIt(list);
    KXReadWriteStream* w = kxCreateWriteStream(nullptr);
    EXPECT_EQ(kxSerializeCompileOutList(w, &data, list), 0u) << c.name;
    uint32_t size = 99;
    EXPECT_EQ(kxFlushWriteStream(w, &size), nullptr) << c.name << ": nothing was written";
    EXPECT_EQ(list->entries[0]->data, nullptr) << c.name << ": no data stored";
    kxFreeReadWriteStream(w);
    // Makes the count agree with the missing array, so that the release is not told of a function
    // that is not there.
    if (list->entries[0]->funcs->entries == nullptr) list->entries[0]->funcs->count = 0;
    release(list);
  }
  CompileOutList broken = {3, nullptr};
  KXReadWriteStream* w = kxCreateWriteStream(nullptr);
  EXPECT_EQ(kxSerializeCompileOutList(w, nullptr, &broken), 0u);
  EXPECT_EQ(kxSerializeCompileOutList(w, nullptr, nullptr), 0u);
  EXPECT_EQ(kxSerializeCompileOutList(nullptr, nullptr, &broken), 0u);
  kxFreeReadWriteStream(w);
}

// A list whose one function claims 2^29 arguments: its records would pass
// 4 GiB, so it is refused after measuring, before any argument is read.
struct OversizedList {
  // An argument takes 21 bytes, 8 in the array and 13 in its code record, so 2^29 of them need
  // about 11.3e9 bytes. argTypes has to be non-null, or the list could be refused for the missing
  // array and not for its size.
  OversizedList() {
    func.argCount = 1u << 29;
    func.argTypes = reinterpret_cast<ArgTypeCode*>(&func);  // never read
    funcs.count = 1;
    funcs.entries = &func;
    entry.data = nullptr;
    entry.funcs = &funcs;
    list.count = 1;
    list.entries = slots;
  }
  // These records point at one another inside the object, so a copy would still point into the
  // original. None of them is a heap block, so the list must not be passed to the release.
  KernelFunc func;
  KernelFuncList funcs;
  CompileOut entry;
  CompileOut* slots[1] = {&entry};
  CompileOutList list;
};

// 16,384 slots sharing one CompileOut of 16,384 functions with about
// 3.27e9 arguments each: the records would take about 1.8e19 bytes, which
// modulo 2^64 is 196,622. Refused while measuring, so no argument is read.
struct WrappingList {
  static constexpr uint32_t kCount = 16384;
  WrappingList() : funcs(kCount), slots(kCount, &entry) {
    // A function takes 30 + 21 * argCount bytes: 16 in the array, 9 for the count, 5 for the
    // argument array's header and 21 per argument. With 10,140 functions having one argument more
    // than the rest, an entry comes to exactly 2^50 + 4 bytes. Times 2^14 slots that is 2^64 +
    // 65,536, and the list count and slot array add 9 + 5 + 131,072, which leaves 196,622 after
    // wrapping. A sum without an overflow check would accept that.
    for (uint32_t j = 0; j < kCount; ++j) {
      funcs[j].argCount = j < 10140 ? 3272356034u : 3272356033u;
      funcs[j].argTypes = &unread;
    }
    funcList.count = kCount;
    funcList.entries = funcs.data();
    entry.data = nullptr;
    entry.funcs = &funcList;
    list.count = kCount;
    list.entries = slots.data();
  }
  ArgTypeCode unread = 0;
  std::vector<KernelFunc> funcs;
  KernelFuncList funcList;
  CompileOut entry;
  std::vector<CompileOut*> slots;
  CompileOutList list;
};

TEST(StreamEntryPoints, ARefusedListLeavesTheWriteStreamAsItWas) {
  OversizedList oversized;
  WrappingList wrapping;
  struct Case {
    const char* name;
    CompileOutList* big;
    CompileOut* entry;
  } cases[] = {
      {"2^29 arguments", &oversized.list, &oversized.entry},
      {"a size that wraps 2^64", &wrapping.list, &wrapping.entry},
  };
  CompileOutList* small = makeList({F({{0x809}})});
  const Bytes once = write(small);
  for (const Case& c : cases) {
    KXReadWriteStream* w = kxCreateWriteStream(nullptr);
    // The small list goes in first, so the stream holds bytes that a refusal could damage.
    ASSERT_EQ(kxSerializeCompileOutList(w, nullptr, small), once.size());
    kx_compiler::Diagnostics diag;
    // The internal function is called for its diagnostic, which the C entry point has no parameter
    // for; the same list then goes through the entry point too.
    EXPECT_EQ(kx_compiler::serializeCompileOutList(w, nullptr, c.big, &diag), 0u) << c.name;
    ASSERT_NE(diag.error(), nullptr) << c.name;
    EXPECT_EQ(kx_compiler::formatDiagnostic(*diag.error()),
              "error: write stream: cannot take a list of more than 4294967295 bytes (4 GiB - 1)")
        << c.name;
    EXPECT_EQ(kxSerializeCompileOutList(w, nullptr, c.big), 0u) << c.name;
    EXPECT_EQ(c.entry->data, nullptr) << c.name << ": a refused list is not touched";
    ASSERT_EQ(kxSerializeCompileOutList(w, nullptr, small), once.size())
        << c.name << ": later lists go in";
    uint32_t size = 0;
    void* block = kxFlushWriteStream(w, &size);
    ASSERT_NE(block, nullptr);
    Bytes twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size), twice)
        << c.name << ": exactly the two small lists";
    std::free(block);
    kxFreeReadWriteStream(w);
  }
  release(small);
}

TEST(StreamEntryPoints, EveryReadOnAFailedStreamEmptiesTheRecord) {
  CompileOutList* list = makeList({F({{0x809, 0x821}})});
  Bytes bytes = write(list);
  release(list);
  bytes.resize(bytes.size() - 3);  // cut inside the last code
  KXReadWriteStream* r = kxCreateReadStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  CompileOut* sentinel = reinterpret_cast<CompileOut*>(uintptr_t{8});
  // The first read meets the cut. The later ones find a stream that has already failed, and they
  // have to clear the record as well.
  for (int attempt = 0; attempt < 3; ++attempt) {
    CompileOutList into = {5, &sentinel};
    EXPECT_EQ(kxSerializeCompileOutList(r, nullptr, &into), 0u) << "read " << attempt;
    EXPECT_EQ(into.count, 0u) << "read " << attempt;
    EXPECT_EQ(into.entries, nullptr) << "read " << attempt;
  }
  kxFreeReadWriteStream(r);
}

TEST(StreamEntryPoints, AReadStreamOverNullWithASizeHoldsNoList) {
  KXReadWriteStream* r = kxCreateReadStream(nullptr, 150);
  ASSERT_NE(r, nullptr);
  CompileOutList into = {5, nullptr};
  EXPECT_EQ(kxSerializeCompileOutList(r, nullptr, &into), 0u);
  EXPECT_EQ(into.count, 0u);
  EXPECT_EQ(into.entries, nullptr);
  kxFreeReadWriteStream(r);
}

TEST(StreamEntryPoints, FlushIsForWriteStreamsOnly) {
  uint8_t bytes[4] = {};
  KXReadWriteStream* r = kxCreateReadStream(bytes, 4);
  uint32_t size = 42;
  EXPECT_EQ(kxFlushWriteStream(r, &size), nullptr);
  EXPECT_EQ(kxFlushWriteStream(nullptr, &size), nullptr);
  EXPECT_EQ(size, 42u);
  kxFreeReadWriteStream(r);
  kxFreeReadWriteStream(nullptr);
}

TEST(ListReader, EveryTruncationFailsAndLeavesTheRecordEmpty) {
  CompileOutList* list = makeList({std::nullopt, F({{1}, {}, {2, 3}}), F({{4, 5, 6}})});
  Bytes bytes = write(list);
  release(list);
  // Cuts at each length short of the whole, so the end falls inside tags, sizes and payloads as
  // well as between records. A late cut also makes the reader give up entries it has already
  // built.
  for (size_t size = 0; size < bytes.size(); ++size) {
    auto r = read(Bytes(bytes.begin(), bytes.begin() + size));
    EXPECT_EQ(r->moved, 0u) << "prefix of " << size;
    EXPECT_EQ(r->list.count, 0u);
    EXPECT_EQ(r->list.entries, nullptr);
  }
}

TEST(ListReader, CorruptedBytesNeverCrashOrLeak) {
  CompileOutList* list = makeList({std::nullopt, F({{1}, {}, {2, 3}})});
  Bytes bytes = write(list);
  release(list);
  for (size_t at = 0; at < bytes.size(); ++at) {
    // Not every change is an error. A changed code is just another code, and the payload of an
    // argument array is overwritten anyway, so a read may succeed provided it stays within the
    // input.
    for (uint8_t change : {uint8_t{0x01}, uint8_t{0x02}, uint8_t{0x80}, uint8_t{0xFF}}) {
      Bytes corrupt = bytes;
      corrupt[at] ^= change;
      auto r = read(corrupt);
      if (r->moved == 0) {
        EXPECT_EQ(r->list.count, 0u);
        EXPECT_EQ(r->list.entries, nullptr);
      } else {
        EXPECT_LE(r->moved, corrupt.size());
      }
    }
  }
}

// The error a read of bytes reports, as text.
std::string readError(const Bytes& bytes) {
  kx_compiler::ReadStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  kx_compiler::Diagnostics diag;
  CompileOutList list = {7, nullptr};
  EXPECT_EQ(kx_compiler::serializeCompileOutList(&stream, nullptr, &list, &diag), 0u);
  EXPECT_EQ(list.entries, nullptr);
  return diag.error() == nullptr ? "" : kx_compiler::formatDiagnostic(*diag.error());
}

// A run of argument codes (the stream's last records) is read in batches;
// a fault in any record of the run, or a cut anywhere in it, is reported at
// that record, as record-by-record reading reports it.
TEST(ListReader, AFaultInARunOfCodesIsReportedAtItsRecord) {
  CompileOutList* list = makeList({F({{1, 2, 3, 4, 5, 6, 7, 8, 9}})});
  const Bytes bytes = write(list);
  release(list);
  // The stream ends with nine code records of 5 + 8 bytes, so record k starts at run + 13 * k.
  const size_t run = bytes.size() - 9 * 13;
  // Byte 0 of a record is the tag and bytes 1 to 4 are the size, low byte first. A 7 in byte 1
  // turns the size 8 into 7, and a 1 in byte 4 adds 2^24, giving 16777224.
  struct Fault {
    size_t at;  // within the record
    uint8_t value;
    const char* message;
  } faults[] = {
      {0, 1, "pointer bit set where a value record belongs"},
      {0, 4, "tag 4 has bits other than the pointer and empty bits"},
      {0, 2, "empty record where 8 bytes belong"},
      {1, 7, "stored size 7 disagrees with the 8 bytes that the counts read so far give"},
      {4, 1, "stored size 16777224 disagrees with the 8 bytes that the counts read so far give"},
  };
  for (size_t k = 0; k < 9; ++k) {
    const size_t record = run + 13 * k;
    const std::string where = "error: list stream, offset " + std::to_string(record) + ": ";
    for (const Fault& f : faults) {
      Bytes corrupt = bytes;
      corrupt[record + f.at] = f.value;
      EXPECT_EQ(readError(corrupt), where + f.message) << "record " << k;
    }
    // cut is how many bytes of the record remain: 0 is a clean end before it, 1 to 4 stop inside
    // the header, and from 5 on, cut - 5 bytes of payload are left.
    for (size_t cut = 0; cut < 13; ++cut) {
      const std::string message =
          cut == 0  ? "truncated: the stream ends where a value record of 8 bytes begins"
          : cut < 5 ? "truncated: the stream ends inside the record's size"
                    : "truncated: the record's 8 bytes run past the end (" +
                          std::to_string(cut - 5) + " remain)";
      EXPECT_EQ(readError(Bytes(bytes.begin(), bytes.begin() + record + cut)), where + message)
          << "record " << k << ", cut " << cut;
    }
  }
}

// The pointer record of an argument array comes before the codes that fill
// it: a fault in its header, or a cut in it, is reported at that record; its
// payload is overwritten by the codes whatever it holds.
TEST(ListReader, TheArgumentArrayRecordBeforeItsCodes) {
  const Funcs funcs = {{1, 2, 3, 4, 5, 6, 7, 8, 9}};
  CompileOutList* list = makeList({F(funcs)});
  const Bytes bytes = write(list);
  release(list);
  // Counts back over the nine code records, then this record's payload of nine 8-byte codes and
  // its 5-byte header.
  const size_t array = bytes.size() - 9 * 13 - 5 - 72;
  const std::string where = "error: list stream, offset " + std::to_string(array) + ": ";
  // Tag 3 is well formed but stands for an absent array, which contradicts the nine arguments
  // already counted. A 1 in byte 3 adds 2^16 to the size: 65536 + 72 = 65608.
  struct Fault {
    size_t at;
    uint8_t value;
    const char* message;
  } faults[] = {
      {0, 0, "pointer bit clear where a pointer record belongs"},
      {0, 3, "empty record where 72 bytes belong"},
      {0, 5, "tag 5 has bits other than the pointer and empty bits"},
      {1, 71, "stored size 71 disagrees with the 72 bytes that the counts read so far give"},
      {3, 1, "stored size 65608 disagrees with the 72 bytes that the counts read so far give"},
  };
  for (const Fault& f : faults) {
    Bytes corrupt = bytes;
    corrupt[array + f.at] = f.value;
    EXPECT_EQ(readError(corrupt), where + f.message) << "byte " << f.at;
  }
  // The last cut, 76, is one byte short of the full 77-byte record, so 71 bytes of payload remain.
  for (size_t cut : {size_t{0}, size_t{3}, size_t{5}, size_t{40}, size_t{76}}) {
    const std::string message =
        cut == 0  ? "truncated: the stream ends where a pointer record of 72 bytes begins"
        : cut < 5 ? "truncated: the stream ends inside the record's size"
                  : "truncated: the record's 72 bytes run past the end (" +
                        std::to_string(cut - 5) + " remain)";
    EXPECT_EQ(readError(Bytes(bytes.begin(), bytes.begin() + array + cut)), where + message)
        << "cut " << cut;
  }
  // Steps of 7 across 8-byte codes reach a different byte position each time, so every position
  // within a code is changed at least once.
  for (size_t at = 5; at < 5 + 72; at += 7) {
    Bytes changed = bytes;
    changed[array + at] ^= 0xA5;
    auto r = read(changed);
    EXPECT_EQ(r->moved, bytes.size()) << "payload byte " << at;
    EXPECT_EQ(shapeOf(r->list), ListShape{F(funcs)}) << "payload byte " << at;
  }
}

// The reader takes well-formed records in fewer steps than the documented
// sequence; whatever the bytes, it must leave exactly what reading every
// record on its own leaves: the result, the list with every code and data
// pointer, the stream's position and failure, and the first error. Each
// list is tried whole, cut at every length, and with every byte changed.
struct ReferenceCase {
  const char* name;
  ListShape shape;
};

class ListReaderAgrees : public ::testing::TestWithParam<ReferenceCase> {};

void expectReadsAgree(const Bytes& bytes, const std::string& what) {
  const kxc_test::ReadComparison c =
      kxc_test::compareListReads(bytes.data(), static_cast<uint32_t>(bytes.size()), 3);
  EXPECT_EQ(c.library, c.reference) << what;
}

TEST_P(ListReaderAgrees, WithReadingEveryRecordOnItsOwn) {
  CompileOutList* list = makeList(GetParam().shape);
  Bytes one = write(list);
  release(list);
  // Two lists back to back: the second read starts where the first ended.
  Bytes bytes = one;
  bytes.insert(bytes.end(), one.begin(), one.end());
  expectReadsAgree(bytes, "whole");
  for (size_t size = 0; size < bytes.size(); ++size)
    expectReadsAgree(Bytes(bytes.begin(), bytes.begin() + size), "cut at " + std::to_string(size));
  // Only the first list is changed. The intact second one follows it, so a reader that loses its
  // place still finds plausible records to run into, and both readers have to end up in the same
  // state.
  for (size_t at = 0; at < one.size(); ++at)
    for (uint8_t change : {uint8_t{0x01}, uint8_t{0x02}, uint8_t{0x04}, uint8_t{0x08},
                           uint8_t{0x10}, uint8_t{0x80}, uint8_t{0xFF}}) {
      Bytes corrupt = bytes;
      corrupt[at] ^= change;
      expectReadsAgree(corrupt, "byte " + std::to_string(at) + " ^ " + std::to_string(change));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListReaderAgrees,
    ::testing::Values(
        ReferenceCase{"empty", {}},
        ReferenceCase{"kernel_shaped",
                      {F({{0x801, 0x802, 0x804, 0x808, 0x810, 0x820, 0x840, 0x880}, {0x20, 0x4}})}},
        ReferenceCase{"every_kind_of_entry",
                      {std::nullopt, F({}), F({{}, {1}}), F({{1, 2, 3, 4, 5, 6, 7, 8, 9}})}},
        ReferenceCase{"many_codes", {F({std::vector<ArgTypeCode>(17, 0x1234)})}}),
    [](const auto& info) { return std::string(info.param.name); });

struct HostileCase {
  const char* name;
  Bytes bytes;
};

class ListReaderRejects : public ::testing::TestWithParam<HostileCase> {};

TEST_P(ListReaderRejects, Hostile) {
  auto r = read(GetParam().bytes);
  EXPECT_EQ(r->moved, 0u);
  EXPECT_EQ(r->list.count, 0u);
  EXPECT_EQ(r->list.entries, nullptr);
}

// In count_array_disagree the count is 2, which needs 16 bytes of slots, but the array record
// stores 8. empty_entries_for_count_1 uses the empty record, which fits only a count of 0.
// count_record_too_long gives the 4-byte count a size of 8, and tag_with_high_bits sets a bit
// besides the pointer and empty bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListReaderRejects,
    ::testing::Values(
        // A count of 2^32 - 1 entries in ten bytes: refused before allocating.
        HostileCase{"huge_count", {0x00, 0x04, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x03}},
        HostileCase{"count_array_disagree",
                    {0x00, 0x04, 0, 0, 0, 2, 0, 0, 0, 0x01, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        HostileCase{"empty_entries_for_count_1", {0x00, 0x04, 0, 0, 0, 1, 0, 0, 0, 0x03}},
        HostileCase{"count_record_too_long", {0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03}},
        HostileCase{"tag_with_high_bits", {0x10, 0x04, 0, 0, 0, 0, 0, 0, 0, 0x03}},
        HostileCase{"nothing", {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
