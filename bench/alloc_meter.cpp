// Replaces malloc, calloc, realloc and free in the benchmark executable;
// glibc's own allocator does the work.
#include "alloc_meter.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {

// Constant initialization sets these three before any constructor runs, so the replaced malloc can
// read them however early the process first allocates.
std::atomic<bool> gOn{false};
std::atomic<int64_t> gLive{0};
std::atomic<int64_t> gPeak{0};

void grew(void* p) {
  if (p == nullptr || !gOn.load(std::memory_order_relaxed)) return;
  int64_t live = gLive += static_cast<int64_t>(malloc_usable_size(p));
  // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
  // has recorded one at least as large.
  int64_t peak = gPeak.load();
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
}

void shrank(void* p) {
  if (p != nullptr && gOn.load(std::memory_order_relaxed))
    gLive -= static_cast<int64_t>(malloc_usable_size(p));
}

}  // namespace

namespace kxc_bench {

void startMetering() {
  gLive = 0;
  gPeak = 0;
  gOn = true;
}
void stopMetering() { gOn = false; }
uint64_t peakBytes() { return static_cast<uint64_t>(gPeak.load()); }

}  // namespace kxc_bench

extern "C" void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  grew(p);
  return p;
}

extern "C" void* calloc(size_t count, size_t size) {
  void* p = __libc_calloc(count, size);
  grew(p);
  return p;
}

extern "C" void* realloc(void* old, size_t size) {
  // Subtracted before the call, because a successful realloc may release the old block and its
  // usable size could then no longer be read.
  shrank(old);
  void* p = __libc_realloc(old, size);
  grew(p != nullptr ? p : old);
  return p;
}

extern "C" void free(void* p) {
  shrank(p);
  __libc_free(p);
}
