// Every allocation of each operation fails in turn, in both of SQLite's
// modes: only the N-th allocation (transient), and every allocation from
// the N-th on (persistent), for N = 1, 2, ... until the operation runs
// without a failure. Each time the interface must give its failure result
// or a full success, leave the caller's pointers as documented, let no
// exception out, and leak nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "elf/elf_binding.h"
#include "kernel/kernel_import.h"
#include "kernel/signature.h"
#include "kx_compiler.h"
#include "serialize/list_serializer.h"
#include "serialize/streams.h"
#include "support/elf_image.h"
#include "support/failing_alloc.h"

namespace {

using kxc_test::Bytes;
using kxc_test::FailureMode;

struct FailurePoints {
  uint64_t transient = 0;
  uint64_t persistent = 0;
};

const char* modeName(FailureMode mode) {
  return mode == FailureMode::kTransient ? "transient" : "persistent";
}

// Runs op once per failure point and mode; op returns true when its results
// are as the interface promises, given kxc_test::allocationFailed(). prepare,
// if given, runs before arming, without failures; op is to release what it
// built, so the blocks left live balance those that op releases.
FailurePoints failEachAllocation(const char* name, const std::function<bool()>& op,
                                 const std::function<void()>& prepare = nullptr) {
  FailurePoints points;
  for (FailureMode mode : {FailureMode::kTransient, FailureMode::kPersistent}) {
    for (uint64_t n = 1;; ++n) {
      int64_t prepared = 0;
      if (prepare) {
        kxc_test::armAllocationFailure(0);
        prepare();
        prepared = kxc_test::liveAllocations();
      }
      kxc_test::armAllocationFailure(n, mode);
      bool resultsOk = false;
      bool threw = false;
      try {
        resultsOk = op();
      } catch (...) {
        threw = true;
      }
      bool failed = kxc_test::allocationFailed();
      int64_t live = kxc_test::liveAllocations();
      kxc_test::disarmAllocationFailure();
      EXPECT_FALSE(threw) << name << ": an exception left the interface, " << modeName(mode)
                          << " failure at allocation " << n;
      if (!threw && !resultsOk)
        ADD_FAILURE() << name << ": wrong result, " << modeName(mode) << " failure at allocation "
                      << n;
      EXPECT_EQ(live, -prepared) << name << ": blocks leaked, " << modeName(mode)
                                 << " failure at allocation " << n;
      if (!failed) {
        (mode == FailureMode::kTransient ? points.transient : points.persistent) = n - 1;
        break;
      }
      if (n > 10000) {
        ADD_FAILURE() << name << ": no end to allocations";
        break;
      }
    }
  }
  auto count = [](uint64_t n) { return std::to_string(n) + (n == 1 ? " point" : " points"); };
  std::cout << "[ alloc    ] " << name << ": failure at " << count(points.transient)
            << " transient, " << count(points.persistent) << " persistent\n";
  EXPECT_EQ(points.transient, points.persistent) << name;
  return points;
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
  uint64_t points =
      failEachAllocation("import", [&] {
        LinkOut* out = reinterpret_cast<LinkOut*>(uintptr_t{1});
        int32_t r = _kxCreateKernelWithBinary(image.data(), image.size(), &out);
        bool failed = kxc_test::allocationFailed();
        bool ok = failed ? (r == 0 && out == nullptr) : (r == 1 && out != nullptr);
        if (r == 1) {
          ok = ok && out->spuStackSize == 6912 && out->compileOuts->entries[0]->funcs->count == 1;
          kxFreeLinkOut(&out);
        }
        return ok;
      }).transient;
  EXPECT_GE(points, 10u);
}

// The sink's entries as text, errors and warnings in order.
std::string describe(const kx_compiler::Diagnostics& diag) {
  std::string text;
  if (const kx_compiler::Diagnostic* e = diag.error())
    text += kx_compiler::formatDiagnostic(*e) + "\n";
  for (const kx_compiler::Diagnostic* w : diag.warnings())
    text += kx_compiler::formatDiagnostic(*w) + "\n";
  return text;
}

// Images whose import with a sink builds messages on the way: warnings on
// success, one error on each kind of refusal.
struct SinkCase {
  const char* name;
  Bytes image;
};

std::vector<SinkCase> sinkCases() {
  auto with = [](auto change) {
    kxc_test::KernelSections k;
    change(k);
    return kxc_test::kernelImage(k);
  };
  return {
      {"sample kernel", kxc_test::sampleKernel()},
      {"unknown type words, no attributes", with([](kxc_test::KernelSections& k) {
         k.info = "f32p,x9,u32,qq\n";
         k.attributes.reset();
       })},
      {"no signature", with([](kxc_test::KernelSections& k) { k.info.reset(); })},
      {"cut-off attribute", with([](kxc_test::KernelSections& k) {
         k.attributes = Bytes{0x7A, 0x26, 0x7B};
       })},
      {"width above 2^31",
       with([](kxc_test::KernelSections& k) { k.info = "u8,q1,u99999999999"; })},
      {"missing stack", with([](kxc_test::KernelSections& k) { k.stackVcu.reset(); })},
      {"stack size above 2^31",
       with([](kxc_test::KernelSections& k) { k.stackRv = "99999999999\n"; })},
      {"not ELF", kxc_test::bytesOf("not an ELF image at all")},
  };
}

// With a sink attached (the tools' path) a message that cannot be built is
// lost, never thrown: the import still releases everything and nulls the
// out-pointer, and a run without failures says what a plain run says.
TEST_F(AllocationFailure, KernelImportWithASink) {
  for (const SinkCase& c : sinkCases()) {
    kx_compiler::Diagnostics reference;
    LinkOut* first = nullptr;
    const int32_t expected =
        kx_compiler::importKernel(c.image.data(), c.image.size(), &first, &reference);
    kxFreeLinkOut(&first);
    const std::string messages = describe(reference);
    ASSERT_TRUE(expected == 1 || !messages.empty()) << c.name << ": a refusal says nothing";
    const std::string name = std::string("import with a sink, ") + c.name;
    failEachAllocation(name.c_str(), [&] {
      kx_compiler::Diagnostics diag;
      LinkOut* out = reinterpret_cast<LinkOut*>(uintptr_t{1});
      int32_t r = kx_compiler::importKernel(c.image.data(), c.image.size(), &out, &diag);
      bool ok = r == 0 ? out == nullptr : (r == expected && out != nullptr);
      if (!kxc_test::allocationFailed()) {
        ok = ok && r == expected;
        try {  // the comparison allocates too: a failure there skips it
          ok = ok && describe(diag) == messages;
        } catch (const std::bad_alloc&) {
        }
      }
      if (r == 1) kxFreeLinkOut(&out);
      return ok;
    });
  }
}

TEST_F(AllocationFailure, SignatureParsingWithASink) {
  struct Case {
    const char* name;
    const char* text;
    bool parses;
  } cases[] = {{"unknown type words", "f32p,x9,u32,qq,j64\n", true},
               {"width above 2^31", "u8,q1,u99999999999", false}};
  for (const Case& c : cases) {
    const std::string text = c.text;
    const std::string name = std::string("signature with a sink, ") + c.name;
    failEachAllocation(name.c_str(), [&] {
      kx_compiler::Diagnostics diag;
      KernelFuncList* list = parseKernelSignature(text.data(), text.size(), &diag);
      if (!kxc_test::allocationFailed() && (diag.error() != nullptr) == c.parses) return false;
      if (list == nullptr) return !c.parses || kxc_test::allocationFailed();
      bool ok = c.parses && list->entries[0].argCount == 5;
      std::free(list->entries[0].argTypes);
      std::free(list->entries);
      std::free(list);
      return ok;
    });
  }
}

// A sink keeps every entry or says how many it lost, so that a tool never
// prints a report short of a warning as if it were whole.
TEST_F(AllocationFailure, DiagnosticsCountWhatTheyLose) {
  failEachAllocation("diagnostics", [&] {
    kx_compiler::Diagnostics diag;
    // Short texts, kept inside the strings: only the sink's growth allocates.
    for (int i = 0; i < 40; ++i) diag.warning("section .text", "warned");
    return kxc_test::allocationFailed() == (diag.lost() != 0);
  });
}

TEST_F(AllocationFailure, ExeInfoAndVersion) {
  Bytes image = kxc_test::sampleKernel();
  uint32_t size = static_cast<uint32_t>(image.size());
  failEachAllocation("exe info", [&] {
    uint64_t flags = _kxGetExeInfo(image.data(), size);
    return kxc_test::allocationFailed() ? flags == ~uint64_t{0} : flags == 0x26;
  });
  failEachAllocation("binary version", [&] {
    int32_t version = _kxGetBinaryVersion(image.data(), size);
    return kxc_test::allocationFailed() ? version == 0 : version == 2;
  });
}

TEST_F(AllocationFailure, SignatureParsing) {
  const std::string text = "f32p,u32,s16,j64\n";
  uint64_t points =
      failEachAllocation("signature", [&] {
        KernelFuncList* list = parseKernelSignature(text.data(), text.size());
        if (list == nullptr) return kxc_test::allocationFailed();
        bool ok = list->entries[0].argCount == 4 && list->entries[0].argTypes[3] == 0x400000000800;
        std::free(list->entries[0].argTypes);
        std::free(list->entries);
        std::free(list);
        return ok;
      }).transient;
  EXPECT_EQ(points, 3u);
}

TEST_F(AllocationFailure, ListCreation) {
  uint64_t points = failEachAllocation("list creation", [&] {
                      CompileOutList* list = kxNewCompileOutList(3);
                      if (list == nullptr) return kxc_test::allocationFailed();
                      bool ok = list->count == 3 && list->entries[2] == nullptr;
                      kxFreeCompileOutList(&list);
                      return ok;
                    }).transient;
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
  failEachAllocation("stream writing", [&] {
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

// A pointer record read through the stream alone (no allocation hook): a
// block that cannot be had fails the stream for good, with the payload
// unread and the pointer null.
TEST_F(AllocationFailure, StreamRecordBlock) {
  const uint8_t bytes[] = {0x01, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0x00,
                           0x04, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00};
  failEachAllocation("stream record block", [&] {
    kx_compiler::ReadStream r(bytes, sizeof bytes);
    void* block = &r;
    const uint32_t moved = r.serialize(&block, 2, true);
    uint32_t value = 9;
    const uint32_t after = r.serialize(&value, 4, false);
    if (kxc_test::allocationFailed())
      return moved == 5 && block == nullptr && r.hasFailed() && after == 0 && value == 9 &&
             r.position() == 5;
    const bool ok = moved == 7 && block != nullptr && after == 9 && value == 7;
    std::free(block);
    return ok;
  });
}

TEST_F(AllocationFailure, StreamReading) {
  SampleList sample;
  uint64_t points =
      failEachAllocation("stream reading", [&] {
        KXReadWriteStream* r =
            kxCreateReadStream(sample.bytes.data(), static_cast<uint32_t>(sample.bytes.size()));
        if (r == nullptr) return kxc_test::allocationFailed();
        CompileOutList list = {9, nullptr};
        uint32_t read = kxSerializeCompileOutList(r, nullptr, &list);
        kxFreeReadWriteStream(r);
        if (read == 0)
          return kxc_test::allocationFailed() && list.count == 0 && list.entries == nullptr;
        bool ok =
            read == 192 && list.count == 1 && list.entries[0]->funcs->entries[0].argCount == 4;
        kxFreeCompileOut(&list.entries[0]);
        std::free(list.entries);
        return ok;
      }).transient;
  EXPECT_EQ(points, 1u + 5u);  // the stream, then entries, entry, function list, functions, codes
}

TEST_F(AllocationFailure, WritingAfterACompleteList) {
  SampleList sample;
  KXReadWriteStream* w = nullptr;
  failEachAllocation(
      "stream writing after a list",
      [&] {
        uint32_t written = kxSerializeCompileOutList(w, nullptr, sample.linkOut->compileOuts);
        uint32_t size = 12345;
        void* block = kxFlushWriteStream(w, &size);
        kxFreeReadWriteStream(w);
        w = nullptr;
        bool ok;
        if (block == nullptr) {
          ok = kxc_test::allocationFailed() && size == 12345;
        } else {
          // A refused second list leaves exactly the first in the stream.
          const uint32_t expected = written == 0 ? 192 : 384;
          ok = (written == 0 || written == 192) && size == expected &&
               std::memcmp(block, sample.bytes.data(), 192) == 0 &&
               (expected == 192 ||
                std::memcmp(static_cast<uint8_t*>(block) + 192, sample.bytes.data(), 192) == 0);
          ok = ok && (written != 0 || kxc_test::allocationFailed());
        }
        std::free(block);
        return ok;
      },
      [&] {
        w = kxCreateWriteStream(nullptr);
        kxSerializeCompileOutList(w, nullptr, sample.linkOut->compileOuts);
      });
}

TEST_F(AllocationFailure, ReadingTruncatedStreams) {
  SampleList sample;
  for (size_t cut : {size_t{1}, size_t{3}, size_t{100}}) {
    Bytes bytes(sample.bytes.begin(), sample.bytes.end() - static_cast<std::ptrdiff_t>(cut));
    const std::string name = "stream reading, cut by " + std::to_string(cut);
    failEachAllocation(name.c_str(), [&] {
      KXReadWriteStream* r = kxCreateReadStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
      if (r == nullptr) return kxc_test::allocationFailed();
      CompileOutList list = {9, reinterpret_cast<CompileOut**>(uintptr_t{8})};
      uint32_t read = kxSerializeCompileOutList(r, nullptr, &list);
      // The same failed stream, read again: the record is emptied again.
      CompileOutList again = {9, reinterpret_cast<CompileOut**>(uintptr_t{8})};
      uint32_t second = kxSerializeCompileOutList(r, nullptr, &again);
      kxFreeReadWriteStream(r);
      return read == 0 && list.count == 0 && list.entries == nullptr && second == 0 &&
             again.count == 0 && again.entries == nullptr;
    });
  }
}

TEST_F(AllocationFailure, LinkOutElfHandle) {
  SampleList sample;
  failEachAllocation("kxGetLinkOutELF", [&] {
    QOVAELF* elf = kxGetLinkOutELF(sample.linkOut);
    if (elf == nullptr) return kxc_test::allocationFailed();
    bool ok = qovaELFGetSection(elf, ".text").size == kxGetLinkOutInstrBuf(sample.linkOut).size;
    qovaELFFree(elf);
    return ok;
  });
}

// The first error in a sink as text, "" when there is none.
std::string firstError(const kx_compiler::Diagnostics& diag) {
  return diag.error() ? kx_compiler::formatDiagnostic(*diag.error()) : "";
}

// Reading with a sink attached (the tools' path): a rejection's message that
// cannot be built is lost, never thrown, and the read still empties the
// record and releases what it built.
TEST_F(AllocationFailure, StreamReadingWithASink) {
  SampleList sample;
  for (size_t cut : {size_t{0}, size_t{3}, size_t{100}}) {
    Bytes bytes(sample.bytes.begin(), sample.bytes.end() - static_cast<std::ptrdiff_t>(cut));
    kx_compiler::Diagnostics reference;
    {
      KXReadWriteStream* r = kxCreateReadStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
      CompileOutList list = {0, nullptr};
      if (kx_compiler::serializeCompileOutList(r, nullptr, &list, &reference) != 0) {
        for (uint32_t i = 0; i < list.count; ++i) kxFreeCompileOut(&list.entries[i]);
        std::free(list.entries);
      }
      kxFreeReadWriteStream(r);
    }
    const std::string expected = firstError(reference);
    ASSERT_EQ(expected.empty(), cut == 0) << "cut by " << cut;
    const std::string name = "stream reading with a sink, cut by " + std::to_string(cut);
    failEachAllocation(name.c_str(), [&] {
      KXReadWriteStream* r = kxCreateReadStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
      if (r == nullptr) return kxc_test::allocationFailed();
      kx_compiler::Diagnostics diag;
      CompileOutList list = {9, reinterpret_cast<CompileOut**>(uintptr_t{8})};
      const uint32_t read = kx_compiler::serializeCompileOutList(r, nullptr, &list, &diag);
      kxFreeReadWriteStream(r);
      const bool failed = kxc_test::allocationFailed();
      bool ok = read == 0 ? list.count == 0 && list.entries == nullptr
                          : cut == 0 && read == 192 && list.count == 1;
      if (read != 0) {
        kxFreeCompileOut(&list.entries[0]);
        std::free(list.entries);
      }
      if (!failed) {
        try {  // the comparison allocates too: a failure there skips it
          ok = ok && firstError(diag) == expected;
        } catch (const std::bad_alloc&) {
        }
      }
      return ok;
    });
  }
}

// A list the write stream cannot take, refused with a sink attached while
// memory runs out: the refusal's message may be lost, the stream keeps the
// list before it, and nothing escapes.
TEST_F(AllocationFailure, RefusedListWithASink) {
  SampleList sample;
  KXReadWriteStream* w = nullptr;
  failEachAllocation(
      "refused list with a sink",
      [&] {
        kx_compiler::Diagnostics diag;
        const uint32_t written =
            kx_compiler::serializeCompileOutList(w, nullptr, sample.linkOut->compileOuts, &diag);
        const uint32_t size = w->getSize();
        const bool failed = kxc_test::allocationFailed();
        kxFreeReadWriteStream(w);
        w = nullptr;
        if (written != 0) return written == 192 && size == 384;
        return failed && size == 192;
      },
      [&] {
        w = kxCreateWriteStream(nullptr);
        kxSerializeCompileOutList(w, nullptr, sample.linkOut->compileOuts);
      });
}

}  // namespace
