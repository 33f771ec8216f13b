// The exported functions against an ELF library that throws C++ exceptions
// out of its functions: each gives its failure result, leaves the
// out-pointer null, releases every block and every handle, and lets no
// exception out; with a sink attached the import does the same. Runs with
// LD_LIBRARY_PATH at the throwing library, the allocation shim counting.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "common/diagnostics.h"
#include "elf/elf_binding.h"
#include "kernel/kernel_import.h"
#include "kx_compiler.h"
#include "support/failing_alloc.h"

namespace {

using Arm = void (*)(const char*, const char*, int);
using OpenHandles = int (*)();

struct Knobs {
  Arm arm = nullptr;
  OpenHandles openHandles = nullptr;
};

const Knobs& knobs() {
  static Knobs k = [] {
    Knobs found;
    void* lib = dlopen("libqova_clc_30_qova_elf.so", RTLD_LAZY);
    if (lib != nullptr) {
      found.arm = reinterpret_cast<Arm>(dlsym(lib, "throwingElfArm"));
      found.openHandles = reinterpret_cast<OpenHandles>(dlsym(lib, "throwingElfOpenHandles"));
    }
    return found;
  }();
  return k;
}

const uint8_t kAnyImage[16] = {0x7F, 'E', 'L', 'F'};
const char* const kKinds[] = {"std::bad_alloc", "std::runtime_error", "an int"};

struct ThrowCase {
  const char* name;
  const char* function;
  const char* section;  // null: every lookup throws
  bool importFails;     // a throw while releasing the handle changes nothing
  bool exeInfoFails;    // the exe-info query reads only .riscv.attributes
};

void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }

class ThrowingElfLibrary : public ::testing::TestWithParam<ThrowCase> {
 protected:
  static void SetUpTestSuite() {
    // Open the library and let one exception through the unwinder before
    // counting: what the loader and the unwinder keep is not a leak.
    if (knobs().arm == nullptr) return;
    LinkOut* out = nullptr;
    if (_kxCreateKernelWithBinary(kAnyImage, sizeof kAnyImage, &out) == 1) kxFreeLinkOut(&out);
    knobs().arm("qovaELFLoad", nullptr, 1);
    _kxGetExeInfo(kAnyImage, sizeof kAnyImage);
    knobs().arm(nullptr, nullptr, 0);
  }
  void SetUp() override {
    ASSERT_NE(knobs().arm, nullptr) << "run with LD_LIBRARY_PATH at the throwing ELF library";
  }
};

// Runs op with the library armed as the case says, for each kind of
// exception; op returns whether its results are the promised ones.
template <typename Op>
void eachKind(const ThrowCase& c, const char* what, Op op) {
  for (int kind = 0; kind < 3; ++kind) {
    kxc_test::armAllocationFailure(0);  // count only
    knobs().arm(c.function, c.section, kind);
    bool ok = false;
    bool escaped = false;
    try {
      ok = op();
    } catch (...) {
      escaped = true;
    }
    knobs().arm(nullptr, nullptr, 0);
    const int64_t live = kxc_test::liveAllocations();
    kxc_test::disarmAllocationFailure();
    const std::string where = std::string(what) + ", " + kKinds[kind] + " from " + c.name;
    EXPECT_FALSE(escaped) << where << ": an exception left the library";
    EXPECT_TRUE(escaped || ok) << where << ": wrong result";
    EXPECT_EQ(live, 0) << where << ": blocks leaked";
    EXPECT_EQ(knobs().openHandles(), 0) << where << ": an ELF handle was never released";
  }
}

TEST_P(ThrowingElfLibrary, TheImportFailsAndReleasesEverything) {
  const ThrowCase& c = GetParam();
  eachKind(c, "_kxCreateKernelWithBinary", [&] {
    LinkOut* out = reinterpret_cast<LinkOut*>(uintptr_t{16});
    int32_t r = _kxCreateKernelWithBinary(kAnyImage, sizeof kAnyImage, &out);
    const bool ok = c.importFails ? (r == 0 && out == nullptr)
                                  : (r == 1 && out != nullptr && out->spuStackSize == 5632);
    if (r == 1) kxFreeLinkOut(&out);
    return ok;
  });
}

TEST_P(ThrowingElfLibrary, TheImportWithASinkFailsAndReleasesEverything) {
  const ThrowCase& c = GetParam();
  eachKind(c, "importKernel with a sink", [&] {
    kx_compiler::Diagnostics diag;
    LinkOut* out = reinterpret_cast<LinkOut*>(uintptr_t{16});
    int32_t r = kx_compiler::importKernel(kAnyImage, sizeof kAnyImage, &out, &diag);
    const bool ok = c.importFails ? (r == 0 && out == nullptr && diag.error() != nullptr)
                                  : (r == 1 && out != nullptr && diag.error() == nullptr);
    if (r == 1) kxFreeLinkOut(&out);
    return ok;
  });
}

TEST_P(ThrowingElfLibrary, ExeInfoAndVersionGiveTheirFailureResults) {
  const ThrowCase& c = GetParam();
  eachKind(c, "_kxGetExeInfo", [&] {
    const uint64_t flags = _kxGetExeInfo(kAnyImage, sizeof kAnyImage);
    return flags == (c.exeInfoFails ? ~uint64_t{0} : 0x26);
  });
  eachKind(c, "_kxGetBinaryVersion", [&] {
    const int32_t version = _kxGetBinaryVersion(kAnyImage, sizeof kAnyImage);
    return version == (c.exeInfoFails ? 0 : 2);
  });
}

TEST_P(ThrowingElfLibrary, AHandleOnALinkOutIsNullOrReleased) {
  LinkOut* linkOut = nullptr;
  ASSERT_EQ(_kxCreateKernelWithBinary(kAnyImage, sizeof kAnyImage, &linkOut), 1);
  const ThrowCase& c = GetParam();
  eachKind(c, "kxGetLinkOutELF", [&] {
    QOVAELF* elf = kxGetLinkOutELF(linkOut);
    const bool loadThrows = std::string(c.function) == "qovaELFLoad";
    if (elf != nullptr) {
      knobs().arm(nullptr, nullptr, 0);
      qovaELFFree(elf);
    }
    return (elf == nullptr) == loadThrows;
  });
  kxFreeLinkOut(&linkOut);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThrowingElfLibrary,
    ::testing::Values(
        ThrowCase{"load", "qovaELFLoad", nullptr, true, true},
        ThrowCase{"first_lookup", "qovaELFGetSection", nullptr, true, true},
        ThrowCase{"signature_lookup", "qovaELFGetSection", ".qova.kernel.info", true, false},
        ThrowCase{"attribute_lookup", "qovaELFGetSection", ".riscv.attributes", true, true},
        ThrowCase{"text_lookup", "qovaELFGetSection", ".text", true, false},
        ThrowCase{"heap_size", "qovaELFGetSectionSize", ".heap", true, false},
        ThrowCase{"release", "qovaELFFree", nullptr, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
