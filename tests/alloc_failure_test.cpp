// Every allocation of each operation fails in turn (N = 1, 2, ... until the
// operation runs without a failure): the interface must give its failure
// result, leave the caller's pointers as documented, and leak nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>

#include "elf/elf_binding.h"
#include "kernel/signature.h"
#include "kx_compiler.h"
#include "support/elf_image.h"
#include "support/failing_alloc.h"

namespace {

using kxc_test::Bytes;

// Runs op with allocation N failing, for N = 1, 2, ...; op returns true
// when its results are as the interface promises for that run. Returns the
// number of failure points exercised.
uint64_t failEachAllocation(const char* name, const std::function<bool(bool failed)>& op) {
  for (uint64_t n = 1;; ++n) {
    kxc_test::armAllocationFailure(n);
    bool resultsOk = op(false);
    bool failed = kxc_test::allocationFailed();
    int64_t live = kxc_test::liveAllocations();
    kxc_test::disarmAllocationFailure();
    // op saw no failure flag while armed; judge it now that we know.
    if (!resultsOk) ADD_FAILURE() << name << ": wrong result with allocation " << n << " failing";
    EXPECT_EQ(live, 0) << name << ": blocks leaked with allocation " << n << " failing";
    if (!failed) {
      std::cout << "[ alloc    ] " << name << ": " << n - 1 << " failure points\n";
      return n - 1;
    }
    if (n > 10000) {
      ADD_FAILURE() << name << ": no end to allocations";
      return n;
    }
  }
}

class AllocationFailure : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Open the ELF library and resolve all four functions, and touch the
    // console streams, before counting starts: those allocations stay.
    Bytes image = kxc_test::kernelImage();
    QOVAELF* elf = qovaELFLoad(image.data(), static_cast<uint32_t>(image.size()));
    qovaELFGetSection(elf, ".text");
    qovaELFGetSectionSize(elf, ".bss");
    qovaELFFree(elf);
    std::cerr << "";
    std::cout << "";
  }
};

TEST_F(AllocationFailure, KernelImport) {
  Bytes image = kxc_test::sampleKernel();
  uint64_t points = failEachAllocation("import", [&](bool) {
    LinkOut* out = reinterpret_cast<LinkOut*>(uintptr_t{1});
    int32_t r = _kxCreateKernelWithBinary(image.data(), image.size(), &out);
    bool failed = kxc_test::allocationFailed();
    bool ok = failed ? (r == 0 && out == nullptr) : (r == 1 && out != nullptr);
    if (r == 1) {
      ok = ok && out->spuStackSize == 6912 && out->compileOuts->entries[0]->funcs->count == 1;
      kxFreeLinkOut(&out);
    }
    return ok;
  });
  EXPECT_GE(points, 10u);
}

TEST_F(AllocationFailure, ExeInfoAndVersion) {
  Bytes image = kxc_test::sampleKernel();
  uint32_t size = static_cast<uint32_t>(image.size());
  failEachAllocation("exe info", [&](bool) {
    uint64_t flags = _kxGetExeInfo(image.data(), size);
    return kxc_test::allocationFailed() ? flags == ~uint64_t{0} : flags == 0x26;
  });
  failEachAllocation("binary version", [&](bool) {
    int32_t version = _kxGetBinaryVersion(image.data(), size);
    return kxc_test::allocationFailed() ? version == 0 : version == 2;
  });
}

TEST_F(AllocationFailure, SignatureParsing) {
  const std::string text = "f32p,u32,s16,j64\n";
  uint64_t points = failEachAllocation("signature", [&](bool) {
    KernelFuncList* list = parseKernelSignature(text.data(), text.size());
    if (list == nullptr) return kxc_test::allocationFailed();
    bool ok = list->entries[0].argCount == 4 && list->entries[0].argTypes[3] == 0x400000000800;
    std::free(list->entries[0].argTypes);
    std::free(list->entries);
    std::free(list);
    return ok;
  });
  EXPECT_EQ(points, 3u);
}

TEST_F(AllocationFailure, ListCreation) {
  uint64_t points = failEachAllocation("list creation", [&](bool) {
    CompileOutList* list = kxNewCompileOutList(3);
    if (list == nullptr) return kxc_test::allocationFailed();
    bool ok = list->count == 3 && list->entries[2] == nullptr;
    kxFreeCompileOutList(&list);
    return ok;
  });
  EXPECT_EQ(points, 2u);
}

// The list of the sample kernel, and its serialized bytes.
struct SampleList {
  SampleList() {
    Bytes image = kxc_test::sampleKernel();
    _kxCreateKernelWithBinary(image.data(), image.size(), &linkOut);
    KXReadWriteStream* w = kxCreateWriteStream(nullptr);
    kxSerializeCompileOutList(w, nullptr, linkOut->compileOuts);
    uint32_t size = 0;
    void* block = kxFlushWriteStream(w, &size);
    bytes.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    std::free(block);
    kxFreeReadWriteStream(w);
  }
  ~SampleList() { kxFreeLinkOut(&linkOut); }
  LinkOut* linkOut = nullptr;
  Bytes bytes;
};

TEST_F(AllocationFailure, StreamWriting) {
  SampleList sample;
  ASSERT_EQ(sample.bytes.size(), 192u);
  failEachAllocation("stream writing", [&](bool) {
    KXReadWriteStream* w = kxCreateWriteStream(nullptr);
    if (w == nullptr) return kxc_test::allocationFailed();
    uint32_t written = kxSerializeCompileOutList(w, nullptr, sample.linkOut->compileOuts);
    uint32_t size = 12345;
    void* block = kxFlushWriteStream(w, &size);
    kxFreeReadWriteStream(w);
    bool ok;
    if (written == 0) {
      ok = kxc_test::allocationFailed() && block == nullptr && size == 12345;
    } else if (block == nullptr) {
      ok = kxc_test::allocationFailed() && written == 192 && size == 12345;
    } else {
      ok = written == 192 && size == 192 && std::memcmp(block, sample.bytes.data(), 192) == 0;
    }
    std::free(block);
    return ok;
  });
}

TEST_F(AllocationFailure, StreamReading) {
  SampleList sample;
  uint64_t points = failEachAllocation("stream reading", [&](bool) {
    KXReadWriteStream* r =
        kxCreateReadStream(sample.bytes.data(), static_cast<uint32_t>(sample.bytes.size()));
    if (r == nullptr) return kxc_test::allocationFailed();
    CompileOutList list = {9, nullptr};
    uint32_t read = kxSerializeCompileOutList(r, nullptr, &list);
    kxFreeReadWriteStream(r);
    if (read == 0)
      return kxc_test::allocationFailed() && list.count == 0 && list.entries == nullptr;
    bool ok = read == 192 && list.count == 1 && list.entries[0]->funcs->entries[0].argCount == 4;
    kxFreeCompileOut(&list.entries[0]);
    std::free(list.entries);
    return ok;
  });
  EXPECT_EQ(points, 1u + 5u);  // the stream, then entries, entry, function list, functions, codes
}

}  // namespace
