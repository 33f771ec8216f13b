// Benchmarks of the kernel compiler library, each against a baseline
// measured in the same process; the run ends with a table of ratios.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "alloc_meter.h"
#include "common/kernel_sections.h"
#include "elf/attributes.h"
#include "kernel/kernel_import.h"
#include "kx_compiler.h"
#include "support/elf_image.h"

#ifdef KXC_BENCH_WITH_LIBELF
#include <gelf.h>
#include <libelf.h>
#endif

namespace {

using kxc_test::Bytes;
using kxc_test::KernelSections;

// ---- Fixtures --------------------------------------------------------------

constexpr size_t kMiB = 1024 * 1024;

// The function-local static builds the image on the first call and hands out the same bytes
// afterwards. Its three sections of 8 MiB make the image a little over 24 MiB.
const Bytes& largeKernel() {
  static const Bytes image = [] {
    KernelSections k;
    k.text = std::string(8 * kMiB, '\x13');
    k.rodata = std::string(8 * kMiB, 'r');
    k.data = std::string(8 * kMiB, 'd');
    return kxc_test::kernelImage(k);
  }();
  return image;
}

const char* const kSixteenArgs =
    "f32p,f32p,u32,s16,u8p,s64,f32,u64p,s32p,u16,j64,f32p,u32,s8,u64,f32\n";

// The two variants share the same 2,048 bytes of text and differ only in info, which is either
// assigned or reset, so comparing their imports isolates what the signature costs.
Bytes smallKernel(bool withInfo) {
  KernelSections k;
  k.text = std::string(2048, '\x13');
  if (withInfo)
    k.info = kSixteenArgs;
  else
    k.info.reset();
  return kxc_test::kernelImage(k);
}

const Bytes& smallKernelWithInfo() {
  static const Bytes image = smallKernel(true);
  return image;
}
const Bytes& smallKernelWithoutInfo() {
  static const Bytes image = smallKernel(false);
  return image;
}

// 10,000 entries, 4 functions each, 8 arguments each.
CompileOutList* largeList() {
  // The list is built once and stays allocated until the process ends, because the write
  // benchmarks and largeListBytes all share it. It holds 40,000 functions and 320,000 argument
  // codes.
  static CompileOutList* list = [] {
    CompileOutList* l = kxNewCompileOutList(10000);
    for (uint32_t i = 0; i < l->count; ++i) {
      auto* out = static_cast<CompileOut*>(std::calloc(1, sizeof(CompileOut)));
      out->funcs = static_cast<KernelFuncList*>(std::calloc(1, sizeof(KernelFuncList)));
      out->funcs->count = 4;
      out->funcs->entries = static_cast<KernelFunc*>(std::calloc(4, sizeof(KernelFunc)));
      for (int j = 0; j < 4; ++j) {
        KernelFunc& f = out->funcs->entries[j];
        f.argCount = 8;
        f.argTypes = static_cast<ArgTypeCode*>(std::malloc(8 * sizeof(ArgTypeCode)));
        // Gives each function the eight distinct codes 0x801, 0x802, 0x804 and so on up to 0x880.
        for (int k = 0; k < 8; ++k) f.argTypes[k] = 0x800 | (uint64_t{1} << (k % 8));
      }
      l->entries[i] = out;
    }
    return l;
  }();
  return list;
}

const Bytes& largeListBytes() {
  static const Bytes bytes = [] {
    KXReadWriteStream* w = kxCreateWriteStream(nullptr);
    kxSerializeCompileOutList(w, nullptr, largeList());
    uint32_t size = 0;
    // The flushed block belongs to the caller, so its bytes are copied into the result and the
    // block is freed separately from the stream.
    void* block = kxFlushWriteStream(w, &size);
    Bytes out(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    std::free(block);
    kxFreeReadWriteStream(w);
    return out;
  }();
  return bytes;
}

// ---- Paired measurement ----------------------------------------------------
//
// Each figure times its operation and its baseline alternately inside one
// benchmark, batch by batch, so that both see the same machine; the counters
// give each one's time per operation and their ratio.

using Clock = std::chrono::steady_clock;

// `untimed` runs after each timed batch (to release what it made).
template <typename Measured, typename Baseline, typename Untimed>
void paired(benchmark::State& state, int batch, Measured measured, Baseline baseline,
            Untimed untimed) {
  double measuredNs = 0, baselineNs = 0;
  int64_t operations = 0;
  // One iteration is a whole batch of each side, so the library's own time column covers both
  // sides and the untimed calls as well. Only the counters set below separate them.
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < batch; ++i) measured();
    auto t1 = Clock::now();
    // Called twice an iteration, after each side's batch, so it has to cope with a call that finds
    // nothing to release from the other side.
    untimed();
    auto t2 = Clock::now();
    for (int i = 0; i < batch; ++i) baseline();
    auto t3 = Clock::now();
    untimed();
    measuredNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    baselineNs += std::chrono::duration<double, std::nano>(t3 - t2).count();
    // Counts calls, not iterations: with a batch of 32, ten iterations divide each total by 320.
    // Batching also spreads the cost of the two clock reads over 32 calls.
    operations += batch;
  }
  state.counters["measured_ns"] = measuredNs / operations;
  state.counters["baseline_ns"] = baselineNs / operations;
  // This is the ratio of the summed times, so a slow batch weighs by its length, unlike in an
  // average of per-batch ratios.
  state.counters["ratio"] = measuredNs / baselineNs;
}

template <typename Measured, typename Baseline>
void paired(benchmark::State& state, int batch, Measured measured, Baseline baseline) {
  paired(state, batch, measured, baseline, [] {});
}

// ---- Import ------------------------------------------------------------------

void importOnce(const Bytes& image, kx_compiler::Diagnostics* diag = nullptr) {
  LinkOut* linkOut = nullptr;
  // Any status other than 1 ends the process, so a failed import can't be timed as a fast one.
  if (kx_compiler::importKernel(image.data(), image.size(), &linkOut, diag) != 1) std::abort();
  benchmark::DoNotOptimize(linkOut->localFootprint);
  // The release is part of the timed operation, which is why copyFloorLarge frees its blocks
  // inside its own timing too.
  kxFreeLinkOut(&linkOut);
}

// What the import cannot avoid: allocate and copy the image, ".text",
// ".rodata" and the local image (".data" and the two small map sections).
void copyFloorLarge() {
  const Bytes& image = largeKernel();
  const size_t part = 8 * kMiB;
  // The three parts cover bytes 64 to 64 + 24 MiB, which fit because the image holds its headers
  // besides 24 MiB of sections. Together with the whole-image copy, a call moves a little over 48
  // MiB.
  const uint8_t* src = image.data() + 64;
  void* blocks[4];
  blocks[0] = std::malloc(image.size());
  std::memcpy(blocks[0], image.data(), image.size());
  for (int i = 1; i < 4; ++i) {
    blocks[i] = std::malloc(part + 16);
    std::memcpy(blocks[i], src + (i - 1) * part, part);
  }
  benchmark::DoNotOptimize(blocks);
  for (void* b : blocks) std::free(b);
}

void BM_LargeImportVsCopyFloor(benchmark::State& state) {
  paired(
      state, 1, [] { importOnce(largeKernel()); }, copyFloorLarge);
}
BENCHMARK(BM_LargeImportVsCopyFloor)->Unit(benchmark::kMillisecond);

void BM_SmallImportVsWithoutSignature(benchmark::State& state) {
  paired(
      state, 32, [] { importOnce(smallKernelWithInfo()); },
      [] { importOnce(smallKernelWithoutInfo()); });
}
BENCHMARK(BM_SmallImportVsWithoutSignature);

void BM_SmallImportWithSinkVsWithout(benchmark::State& state) {
  paired(
      state, 32,
      [] {
        // The sink is constructed and destroyed within the timed call, so the ratio includes its
        // set-up as well as its use.
        kx_compiler::Diagnostics diag;
        importOnce(smallKernelWithInfo(), &diag);
      },
      [] { importOnce(smallKernelWithInfo()); });
}
BENCHMARK(BM_SmallImportWithSinkVsWithout);

// ---- Lists through streams ---------------------------------------------------

struct ListTarget {
  // Sizing the buffer calls largeListBytes, which builds the list and its serialized form before
  // timing starts. Filling it with ones writes to its pages up front, so the first timed copy
  // doesn't pay for their page faults.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(largeListBytes().size(), 1);
};

void memcpyListBytes(ListTarget& t) {
  std::memcpy(t.bytes.data(), largeListBytes().data(), t.bytes.size());
  // Makes the compiler assume the copied bytes are read, so that it can't drop the memcpy as a
  // dead store.
  benchmark::ClobberMemory();
}

// The stream is freed without a flush, so the time covers creating it, serializing into it and
// releasing it, but not handing the result over as a block.
void writeList() {
  KXReadWriteStream* w = kxCreateWriteStream(nullptr);
  benchmark::DoNotOptimize(kxSerializeCompileOutList(w, nullptr, largeList()));
  kxFreeReadWriteStream(w);
}

// What writing cannot avoid: visit every block of the list and copy its
// bytes into one buffer (no framing, no checks).
void walkAndCopyList(ListTarget& t) {
  const CompileOutList* list = largeList();
  uint8_t* out = t.bytes.data();
  // Copies without a bounds check, so t.bytes must hold everything put below: 80,004 bytes before
  // the loop and 608 per entry, 6,160,004 in all.
  auto put = [&](const void* p, size_t n) {
    std::memcpy(out, p, n);
    out += n;
  };
  put(&list->count, 4);
  put(list->entries, list->count * 8);
  for (uint32_t i = 0; i < list->count; ++i) {
    const CompileOut* e = list->entries[i];
    // An entry takes 16 + 16 + 64 bytes, then 128 for each of its 4 functions, whose codes are
    // copied once as an array and once singly. These literal sizes have to follow the struct
    // layouts if those change.
    put(e, 16);
    put(e->funcs, 16);
    put(e->funcs->entries, e->funcs->count * 16);
    for (uint32_t j = 0; j < e->funcs->count; ++j) {
      const KernelFunc& f = e->funcs->entries[j];
      put(f.argTypes, f.argCount * 8);
      for (uint32_t k = 0; k < f.argCount; ++k) put(&f.argTypes[k], 8);
    }
  }
  benchmark::DoNotOptimize(out);
  benchmark::ClobberMemory();
}

void BM_ListWriteVsMemcpy(benchmark::State& state) {
  ListTarget t;
  paired(state, 1, writeList, [&] { memcpyListBytes(t); });
}
BENCHMARK(BM_ListWriteVsMemcpy)->Unit(benchmark::kMicrosecond);

void BM_ListWriteVsWalkFloor(benchmark::State& state) {
  ListTarget t;
  paired(state, 1, writeList, [&] { walkAndCopyList(t); });
}
BENCHMARK(BM_ListWriteVsWalkFloor)->Unit(benchmark::kMicrosecond);

// Reading, timed without the release of the list (the caller's work).
struct ListReader {
  // Carries the list from the timed read to the untimed release. Each read overwrites it, so a
  // release has to come between two reads or the earlier list leaks.
  CompileOutList* pending = nullptr;
  void read() {
    const Bytes& bytes = largeListBytes();
    KXReadWriteStream* r = kxCreateReadStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Reading starts from an empty list that the serializer fills. The same function serves both
    // directions, and the stream it is given decides which.
    pending = kxNewCompileOutList(0);
    benchmark::DoNotOptimize(kxSerializeCompileOutList(r, nullptr, pending));
    kxFreeReadWriteStream(r);
  }
  void release() {
    // paired calls this again after the baseline, when no new list has been read. That second call
    // does nothing only as long as kxFreeCompileOutList clears the pointer whose address it gets.
    if (pending != nullptr) kxFreeCompileOutList(&pending);
  }
};

void BM_ListReadVsMemcpy(benchmark::State& state) {
  ListTarget t;
  ListReader reader;
  paired(
      state, 1, [&] { reader.read(); }, [&] { memcpyListBytes(t); }, [&] { reader.release(); });
}
BENCHMARK(BM_ListReadVsMemcpy)->Unit(benchmark::kMicrosecond);

// What reading cannot avoid: one zero-filled block per pointer record with
// its payload copied in (10,000 x (CompileOut, function list, function
// array, 4 argument arrays), and the entries array). The blocks are released
// in kxFreeCompileOutList's order, so that each side allocates on the heap
// the other's release leaves: freeing the large entries array last lets
// glibc merge the small freed blocks there (untimed) instead of in the next
// large allocation.
struct AllocationFloor {
  // Slot 0 is the entries array, and each entry then owns seven slots in a row, making 70,001.
  // release depends on allocate filling them in exactly this order.
  std::vector<void*> blocks = std::vector<void*>(1 + 10000 * 7, nullptr);
  void allocate() {
    const Bytes& bytes = largeListBytes();
    size_t n = 0, at = 0;
    auto take = [&](size_t size) {
      void* b = std::calloc(size, 1);
      // The remainder keeps the source range inside the buffer: the start is at most bytes.size()
      // - size - 1. This needs a buffer larger than the biggest request, the 80,000 bytes of the
      // entries array.
      std::memcpy(b, bytes.data() + (at % (bytes.size() - size)), size);
      at += size + 5;
      blocks[n++] = b;
    };
    take(10000 * 8);
    // Seven blocks of 16 + 16 + 64 + 4 x 64 = 352 bytes per entry; with the entries array, one
    // call allocates and fills 3,600,000 bytes.
    for (int i = 0; i < 10000; ++i) {
      take(16);
      take(16);
      take(64);
      for (int j = 0; j < 4; ++j) take(64);
    }
    benchmark::DoNotOptimize(blocks.data());
  }
  void release() {
    for (size_t i = 0; i < 10000; ++i) {
      // Entry 2, for example, starts at slot 15 and ends at slot 21.
      void** entry = &blocks[1 + 7 * i];  // CompileOut, list, functions, 4 codes
      for (int j = 3; j < 7; ++j) std::free(entry[j]);
      for (int j = 2; j >= 0; --j) std::free(entry[j]);
    }
    std::free(blocks[0]);
    // Cleared so that a release without an allocate before it passes only nulls to free, which
    // ignores them.
    for (void*& b : blocks) b = nullptr;
  }
};

void BM_ListReadVsAllocationFloor(benchmark::State& state) {
  ListReader reader;
  AllocationFloor floor;
  paired(
      state, 1, [&] { reader.read(); }, [&] { floor.allocate(); },
      [&] {
        // Both releases run after either side's batch, and the one with nothing pending has no
        // effect. The two sides' blocks are therefore never live together, and each starts from
        // the heap the other left.
        reader.release();
        floor.release();
      });
}
BENCHMARK(BM_ListReadVsAllocationFloor)->Unit(benchmark::kMicrosecond);

// The same with each side's release timed too: read and kxFreeCompileOutList
// against allocating, filling and freeing the floor's blocks.
void BM_ListReadAndReleaseVsAllocationFloor(benchmark::State& state) {
  ListReader reader;
  AllocationFloor floor;
  // Each side releases its own blocks inside its timed call, so nothing is left over and the
  // overload without an untimed step is enough.
  paired(
      state, 1,
      [&] {
        reader.read();
        reader.release();
      },
      [&] {
        floor.allocate();
        floor.release();
      });
}
BENCHMARK(BM_ListReadAndReleaseVsAllocationFloor)->Unit(benchmark::kMicrosecond);

// ---- The ELF access library --------------------------------------------------

struct HostElf {
  // Opens the library at run time and aborts if it can't be loaded. The handle is never closed,
  // which keeps the function pointers valid for the rest of the process.
  HostElf() {
    void* lib = dlopen("libqova_clc_30_qova_elf.so", RTLD_NOW);
    if (lib == nullptr) std::abort();
    load = reinterpret_cast<decltype(load)>(dlsym(lib, "qovaELFLoad"));
    release = reinterpret_cast<decltype(release)>(dlsym(lib, "qovaELFFree"));
    section = reinterpret_cast<decltype(section)>(dlsym(lib, "qovaELFGetSection"));
  }
  // Returned by value across the library boundary, so the order and types of these fields, like
  // the signatures below, have to match the library's. The casts from dlsym leave the compiler
  // unable to check that.
  struct Section {
    const uint8_t* data;
    uint64_t size;
  };
  QOVAELF* (*load)(const void*, uint32_t);
  void (*release)(QOVAELF*);
  Section (*section)(QOVAELF*, const char*);
};

void hostElfOpenAndLookUp() {
  // Loaded on the first call only, so later calls time just opening the image, looking up the
  // names and releasing the handle.
  static HostElf elf;
  const Bytes& image = smallKernelWithInfo();
  QOVAELF* h = elf.load(image.data(), static_cast<uint32_t>(image.size()));
  uint64_t total = 0;
  for (const kx_compiler::KernelSection& s : kx_compiler::kKernelSections)
    total += elf.section(h, s.name).size;
  // Uses the sum of the section sizes, so the lookups have a result the compiler must keep.
  benchmark::DoNotOptimize(total);
  elf.release(h);
}

#ifdef KXC_BENCH_WITH_LIBELF
void libelfOpenAndLookUp() {
  // A separate, writable copy, because elf_memory takes a non-const char pointer.
  static Bytes image = smallKernelWithInfo();
  Elf* e = elf_memory(reinterpret_cast<char*>(image.data()), image.size());
  size_t names = 0;
  elf_getshdrstrndx(e, &names);
  uint64_t total = 0;
  for (const kx_compiler::KernelSection& s : kx_compiler::kKernelSections) {
    const char* wanted = s.name;
    // Passing null starts at the first section after the reserved index 0. The scan restarts for
    // each wanted name and stops at the first match, so the cost grows with the names times the
    // sections.
    for (Elf_Scn* scn = elf_nextscn(e, nullptr); scn != nullptr; scn = elf_nextscn(e, scn)) {
      GElf_Shdr shdr;
      gelf_getshdr(scn, &shdr);
      const char* name = elf_strptr(e, names, shdr.sh_name);
      if (name != nullptr && std::strcmp(name, wanted) == 0) {
        // Raw data comes back without translation to the host's form. If there is none, the size
        // in the section header is counted instead.
        Elf_Data* d = elf_rawdata(scn, nullptr);
        total += d ? d->d_size : shdr.sh_size;
        break;
      }
    }
  }
  benchmark::DoNotOptimize(total);
  elf_end(e);
}

void BM_HostElfVsLibelf(benchmark::State& state) {
  // libelf requires this version handshake before its other calls, so it has to come before the
  // first elf_memory.
  elf_version(EV_CURRENT);
  paired(state, 32, hostElfOpenAndLookUp, libelfOpenAndLookUp);
}
BENCHMARK(BM_HostElfVsLibelf);
#endif

// ---- Small functions, for the record -----------------------------------------

const std::vector<ArgTypeCode>& codeTable() {
  // Twelve seed codes grow to 1,024 by XORing a seed with the current size shifted left by 47. At
  // size 12 the seed 0x809 becomes 0x6000000000809; the largest size, 1023, still fits in bits 47
  // to 56.
  static const std::vector<ArgTypeCode> codes = [] {
    std::vector<ArgTypeCode> c = {0x809,     0x811,        0x821,          0x841,
                                  0x880,     0x480,        0x400000000800, 0x18000000800,
                                  0x7C00040, 0x8000000801, 0x104,          0x2000004};
    while (c.size() < 1024) c.push_back(c[c.size() % 12] ^ (uint64_t{c.size()} << 47));
    return c;
  }();
  return codes;
}

void BM_TySizeVsTrivialLoop(benchmark::State& state) {
  // Per code: 1024 codes a batch.
  paired(
      state, 1,
      [] {
        uint32_t sum = 0;
        for (ArgTypeCode c : codeTable()) sum += kxGetTySize(c);
        benchmark::DoNotOptimize(sum);
      },
      [] {
        uint32_t sum = 0;
        for (ArgTypeCode c : codeTable()) {
          // Forces each code to be materialized, which keeps the compiler from vectorizing or
          // folding the trivial loop.
          benchmark::DoNotOptimize(c);
          sum += static_cast<uint32_t>(c & 7);
        }
        benchmark::DoNotOptimize(sum);
      });
  // A batch is one pass over the table, so paired's figures are per pass. 1024 must match
  // codeTable's length; the ratio needs no change because both times shrink alike.
  state.counters["measured_ns"] = state.counters["measured_ns"] / 1024;
  state.counters["baseline_ns"] = state.counters["baseline_ns"] / 1024;
}
BENCHMARK(BM_TySizeVsTrivialLoop);

// Encodes numbers of one to five bytes: v % 5 picks how many 7-bit groups x may use, and v wraps
// harmlessly as an unsigned value. The first three values, 1, 48 and 1787, encode as 01, 30 and FB
// 0D. The size is tested only between numbers, so the table always ends on a complete one.
const std::vector<uint8_t>& ulebBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b;
    for (uint64_t v = 1; b.size() < 4096; v = v * 37 + 11) {
      uint64_t x = v % (uint64_t{1} << (7 * (1 + v % 5)));
      do {
        uint8_t byte = x & 0x7F;
        x >>= 7;
        b.push_back(byte | (x ? 0x80 : 0));
      } while (x);
    }
    return b;
  }();
  return bytes;
}

size_t ulebCount() {
  size_t n = 0;
  // Only the last byte of a ULEB128 number has its high bit clear, so counting such bytes counts
  // the numbers.
  for (uint8_t b : ulebBytes()) n += (b & 0x80) == 0;
  return n;
}

void BM_DecodeUleb128VsTrivialLoop(benchmark::State& state) {
  paired(
      state, 1,
      [] {
        const uint8_t* p = ulebBytes().data();
        const uint8_t* end = p + ulebBytes().size();
        uint64_t sum = 0;
        while (p < end) {
          unsigned n = 0;
          sum += decodeULEB128(p, &n, end, nullptr);
          // n is the length of the number just decoded. Because the table ends on a complete
          // number, p arrives exactly at end.
          p += n;
        }
        benchmark::DoNotOptimize(sum);
      },
      [] {
        uint64_t sum = 0;
        for (uint8_t b : ulebBytes()) {
          benchmark::DoNotOptimize(b);
          sum += b;
        }
        benchmark::DoNotOptimize(sum);
      });
  // Per number decoded.
  const double numbers = static_cast<double>(ulebCount());
  // The baseline steps once per byte but is divided by the same count of numbers, so its figure is
  // the time to add up the bytes of an average number.
  state.counters["measured_ns"] = state.counters["measured_ns"] / numbers;
  state.counters["baseline_ns"] = state.counters["baseline_ns"] / numbers;
}
BENCHMARK(BM_DecodeUleb128VsTrivialLoop);

// ---- Ratios ------------------------------------------------------------------

// Keeps the median counters of every paired benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Figure {
    double ratio, measuredNs, baselineNs;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    // The base class still prints the usual console table; this override only adds the
    // bookkeeping.
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Plain runs pass this test as well, so a single repetition, which has no median, still
      // leaves a figure. A median reported after them overwrites theirs.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      auto get = [&](const char* name) {
        auto it = run.counters.find(name);
        return it == run.counters.end() ? 0.0 : it->second.value;
      };
      // Keyed by the bare function name, without any arguments or suffixes of the full run name,
      // so that printFigure can look up the plain string.
      figures_[run.run_name.function_name] = {get("ratio"), get("measured_ns"), get("baseline_ns")};
    }
  }
  const Figure* find(const std::string& name) const {
    auto it = figures_.find(name);
    return it == figures_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, Figure> figures_;
};

// A target of 0 marks a figure that is printed without a verdict.
void printFigure(const RatioReporter& r, const char* what, const char* benchmark, double target) {
  const RatioReporter::Figure* f = r.find(benchmark);
  // Reached when a filter on the command line left the benchmark out, or when BM_HostElfVsLibelf
  // wasn't compiled in.
  if (f == nullptr) {
    std::printf("  %-46s (not measured)\n", what);
    return;
  }
  std::printf("  %-46s %6.2f x", what, f->ratio);
  // The verdict uses the unrounded ratio: 1.304 prints as 1.30 x and is still NOT MET against 1.3.
  if (target > 0)
    std::printf("   target <= %.1f  %-7s", target, f->ratio <= target ? "met" : "NOT MET");
  else
    std::printf("   %-22s", "(for the record)");
  std::printf("  %.4g ns vs %.4g ns\n", f->measuredNs, f->baselineNs);
}

// Peak bytes held during one large import, against what the LinkOut holds.
void printPeakMemory() {
  // Fetched before metering starts, so that building the fixture, if no benchmark has done so yet,
  // isn't counted in the peak.
  const Bytes& image = largeKernel();
  LinkOut* linkOut = nullptr;
  kxc_bench::startMetering();
  _kxCreateKernelWithBinary(image.data(), image.size(), &linkOut);
  kxc_bench::stopMetering();
  // The sizes are read through linkOut, so this has to come before it is freed. The recorded peak
  // survives stopMetering and can be read afterwards.
  uint64_t held = kxGetLinkOutELFSize(linkOut) + kxGetLinkOutInstrBuf(linkOut).size +
                  kxGetLinkOutConstPool(linkOut).size + kxGetLinkOutLocal(linkOut).size;
  kxFreeLinkOut(&linkOut);
  double ratio = static_cast<double>(kxc_bench::peakBytes()) / static_cast<double>(held);
  std::printf("  %-46s %6.2f x   target <= 1.1  %-7s  %.1f MiB peak vs %.1f MiB held\n",
              "large import: peak memory / LinkOut bytes", ratio, ratio <= 1.1 ? "met" : "NOT MET",
              kxc_bench::peakBytes() / double(kMiB), held / double(kMiB));
}

}  // namespace

int main(int argc, char** argv) {
  // One allocator policy for every benchmark: large blocks come from the
  // heap and stay mapped, so that what is compared is the copying, not
  // whichever page faults glibc's adaptive mmap threshold happens to cause.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
  // Keeps up to 512 MiB of free memory at the top of the heap instead of returning it after a
  // free, so the next iteration needn't fault the same pages in again.
  mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
  // Shared machines are noisy: by default repeat and keep the medians.
  std::vector<char*> args(argv, argv + argc);
  // The 23 characters compared are the flag's name without its value. A caller who sets the
  // repetitions also loses the aggregates-only default, and so sees every run.
  bool custom = false;
  for (int i = 1; i < argc; ++i)
    custom |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
  // Writable arrays, because the argument vector holds char pointers and string literals are
  // const.
  static char repetitions[] = "--benchmark_repetitions=9";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  if (!custom) {
    args.push_back(repetitions);
    args.push_back(aggregates);
  }
  // Passed by address because Initialize removes the flags it recognizes and lowers the count to
  // match.
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nRatios (medians; measured and baseline alternate in one benchmark):\n");
  printFigure(reporter, "large import / allocate-and-copy floor", "BM_LargeImportVsCopyFloor", 1.3);
  // Runs its own single import after all the benchmarks, so metering is never on while they are
  // timed.
  printPeakMemory();
  printFigure(reporter, "small import / same without signature", "BM_SmallImportVsWithoutSignature",
              1.1);
  printFigure(reporter, "list write / memcpy of its bytes", "BM_ListWriteVsMemcpy", 3.0);
  printFigure(reporter, "list read / memcpy of its bytes", "BM_ListReadVsMemcpy", 8.0);
  printFigure(reporter, "host ELF open + 12 lookups / libelf", "BM_HostElfVsLibelf", 1.0);
  printFigure(reporter, "list write / walking and copying the list", "BM_ListWriteVsWalkFloor", 0);
  printFigure(reporter, "list read / its allocation floor", "BM_ListReadVsAllocationFloor", 1.3);
  printFigure(reporter, "list read + release / floor + free",
              "BM_ListReadAndReleaseVsAllocationFloor", 1.3);
  printFigure(reporter, "small import with a sink / without", "BM_SmallImportWithSinkVsWithout", 0);
  printFigure(reporter, "kxGetTySize / trivial loop (per code)", "BM_TySizeVsTrivialLoop", 0);
  printFigure(reporter, "decodeULEB128 / trivial loop (per number)",
              "BM_DecodeUleb128VsTrivialLoop", 0);
  benchmark::Shutdown();
  return 0;
}
