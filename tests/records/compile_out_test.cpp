// Compile-out lists: slots, release of the whole tree, and info records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "kx_compiler.h"

namespace {

// A CompileOut with one function per entry of argCounts, codes 1, 2, ...
CompileOut* makeCompileOut(std::initializer_list<uint32_t> argCounts, void* data = nullptr) {
  // Each block is allocated separately with malloc or calloc, to suit the release functions, which
  // free the tree piece by piece.
  auto* out = static_cast<CompileOut*>(std::malloc(sizeof(CompileOut)));
  out->data = data;
  out->funcs = static_cast<KernelFuncList*>(std::malloc(sizeof(KernelFuncList)));
  out->funcs->count = static_cast<uint32_t>(argCounts.size());
  out->funcs->entries = static_cast<KernelFunc*>(std::calloc(argCounts.size(), sizeof(KernelFunc)));
  uint32_t j = 0;
  // The codes run on from one function to the next: argCounts {2, 3} gives 1, 2 and then 3, 4, 5.
  // A code therefore shows which function and which argument it came from.
  ArgTypeCode next = 1;
  for (uint32_t n : argCounts) {
    KernelFunc& f = out->funcs->entries[j++];
    f.argCount = n;
    // A function without arguments gets a null argTypes, so the release also has to cope with
    // that.
    f.argTypes = n ? static_cast<ArgTypeCode*>(std::malloc(n * sizeof(ArgTypeCode))) : nullptr;
    for (uint32_t k = 0; k < n; ++k) f.argTypes[k] = next++;
  }
  return out;
}

TEST(CompileOutList, NewListsHaveClearedSlots) {
  CompileOutList* list = kxNewCompileOutList(3);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(kxGetCompileOutCount(list), 3u);
  for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(kxGetCompileOut(list, i), nullptr);
  kxFreeCompileOutList(&list);  // never filled, still safe to release
  EXPECT_EQ(list, nullptr);

  // A list of size 0 is a real list with null entries, so it differs from a null list, though both
  // report a count of 0.
  CompileOutList* empty = kxNewCompileOutList(0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(kxGetCompileOutCount(empty), 0u);
  EXPECT_EQ(empty->entries, nullptr);
  EXPECT_EQ(kxGetCompileOut(empty, 0), nullptr);
  kxFreeCompileOutList(&empty);
  EXPECT_EQ(kxGetCompileOutCount(nullptr), 0u);
}

TEST(CompileOutList, IndicesAreCheckedAgainstTheCountIn64Bits) {
  CompileOutList* list = kxNewCompileOutList(1);
  CompileOut* out = makeCompileOut({2});
  // 4294967296 is 2^32, which cut to 32 bits would be 0, a valid slot here. A refused set does not
  // take ownership, so out can still be stored afterwards.
  for (uint64_t bad : {uint64_t{1}, uint64_t{4294967296}, ~uint64_t{0}}) {
    kxSetCompileOut(list, bad, out);
    EXPECT_EQ(kxGetCompileOut(list, bad), nullptr) << bad;
    EXPECT_EQ(list->entries[0], nullptr) << "index " << bad << " must not wrap to 0";
  }
  kxSetCompileOut(list, 0, out);
  EXPECT_EQ(kxGetCompileOut(list, 0), out);
  for (uint64_t bad : {uint64_t{1}, uint64_t{4294967296}, ~uint64_t{0}})
    EXPECT_EQ(kxGetCompileOut(list, bad), nullptr) << bad << " must not wrap to slot 0";
  kxSetCompileOut(list, 0, nullptr);  // the list gives it up, without freeing it
  EXPECT_EQ(kxGetCompileOut(list, 0), nullptr);
  // Stored again so that releasing the list frees out. Left out of its slot, it would leak.
  kxSetCompileOut(list, 0, out);
  kxFreeCompileOutList(&list);
}

// The slots cover four shapes: functions with and without arguments, an empty slot, a CompileOut
// with null funcs, and one with zero functions. dataBlock is static and shared by two slots, so a
// release that tried to free data would be invalid.
TEST(CompileOutList, ReleasesTheWholeTreeButNotData) {
  static char dataBlock[4];
  CompileOutList* list = kxNewCompileOutList(4);
  kxSetCompileOut(list, 0, makeCompileOut({2, 0, 3}, dataBlock));
  kxSetCompileOut(list, 1, nullptr);
  // Built by hand because makeCompileOut always allocates funcs.
  auto* bare = static_cast<CompileOut*>(std::malloc(sizeof(CompileOut)));
  bare->data = dataBlock;
  bare->funcs = nullptr;
  kxSetCompileOut(list, 2, bare);
  kxSetCompileOut(list, 3, makeCompileOut({}));
  kxFreeCompileOutList(&list);  // leaks or frees of dataBlock show under the sanitizers
  EXPECT_EQ(list, nullptr);
  CompileOutList* none = nullptr;
  kxFreeCompileOutList(&none);
  EXPECT_EQ(none, nullptr);
}

// The second call passes the location that the first one cleared, so releasing twice through the
// same variable is harmless.
TEST(CompileOut, FreeClearsTheLocationAndToleratesNull) {
  CompileOut* out = makeCompileOut({1});
  kxFreeCompileOut(&out);
  EXPECT_EQ(out, nullptr);
  kxFreeCompileOut(&out);
  EXPECT_EQ(out, nullptr);
}

// Both releases take a null location, or one that holds null, as a no-op,
// as kxFreeLinkOut does.
TEST(Release, NullLocationsAndNullHoldersDoNothing) {
  kxFreeCompileOut(nullptr);
  kxFreeCompileOutList(nullptr);
  CompileOut* out = nullptr;
  kxFreeCompileOut(&out);
  EXPECT_EQ(out, nullptr);
  CompileOutList* list = nullptr;
  kxFreeCompileOutList(&list);
  EXPECT_EQ(list, nullptr);
}

// The records hold pointers into the tree, not copies, so out must stay alive until the last check
// that reads through them. The records are filled with 0xFF beforehand to expose any field left
// unwritten.
TEST(InfoRecords, FillEveryFieldAndPointIntoTheTree) {
  CompileOut* out = makeCompileOut({2, 3});
  CompileOutInfo info;
  std::memset(&info, 0xFF, sizeof info);
  kxGetCompileOutInfo(&info, out);
  EXPECT_EQ(info.funcCount, 2u);
  EXPECT_EQ(info.funcs, out->funcs->entries);
  EXPECT_EQ(info.reserved0, 0u);
  for (uint64_t r : info.reserved1) EXPECT_EQ(r, 0u);

  FuncOutInfo func;
  std::memset(&func, 0xFF, sizeof func);
  kxGetFuncOutInfo(&func, info.funcs, 1);
  EXPECT_STREQ(func.name, "kernel_entry");
  EXPECT_EQ(func.reserved0, 0u);
  EXPECT_EQ(func.reserved1, 0u);
  EXPECT_EQ(func.argCount, 3u);
  EXPECT_EQ(func.argTypes, out->funcs->entries[1].argTypes);

  ArgOutInfo arg;
  std::memset(&arg, 0xFF, sizeof arg);
  kxGetArgOutInfo(&arg, func.argTypes, 2);
  // Function 1 holds the codes 3, 4 and 5, so its argument at index 2 is 5.
  EXPECT_EQ(arg.typeCode, 5u);
  EXPECT_EQ(arg.reserved0 | arg.reserved1 | arg.reserved2 | arg.reserved3, 0u);
  kxFreeCompileOut(&out);

  // This one lives on the stack and owns nothing, so it is not released. Null funcs must read as
  // zero functions.
  CompileOut bare = {nullptr, nullptr};
  // The record still holds the values from the first call, so it is filled again to show that zero
  // and null are really written.
  std::memset(&info, 0xFF, sizeof info);
  kxGetCompileOutInfo(&info, &bare);
  EXPECT_EQ(info.funcCount, 0u);
  EXPECT_EQ(info.funcs, nullptr);
}

}  // namespace
