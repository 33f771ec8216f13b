// glibc's own allocator behind the replacements; the test is single-threaded
// while armed, but the counters are atomics so other threads stay safe.
#include "failing_alloc.h"

#include <atomic>
#include <cstddef>
#include <new>

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {

std::atomic<bool> gArmed{false};
std::atomic<uint64_t> gFailAt{0};
std::atomic<uint64_t> gAttempts{0};
std::atomic<int64_t> gLive{0};
std::atomic<bool> gFailed{false};

// True when this allocation is the one to fail.
bool failThisOne() {
  if (!gArmed.load(std::memory_order_relaxed)) return false;
  uint64_t n = gAttempts.fetch_add(1) + 1;
  if (n == gFailAt.load()) {
    gFailed = true;
    return true;
  }
  return false;
}

void counted(void* p) {
  if (p != nullptr && gArmed.load(std::memory_order_relaxed)) ++gLive;
}

}  // namespace

namespace kxc_test {

void armAllocationFailure(uint64_t failAt) {
  gFailAt = failAt;
  gAttempts = 0;
  gLive = 0;
  gFailed = false;
  gArmed = true;
}
void disarmAllocationFailure() { gArmed = false; }
uint64_t allocationsAttempted() { return gAttempts; }
int64_t liveAllocations() { return gLive; }
bool allocationFailed() { return gFailed; }

}  // namespace kxc_test

extern "C" void* malloc(size_t size) {
  if (failThisOne()) return nullptr;
  void* p = __libc_malloc(size);
  counted(p);
  return p;
}

extern "C" void* calloc(size_t count, size_t size) {
  if (failThisOne()) return nullptr;
  void* p = __libc_calloc(count, size);
  counted(p);
  return p;
}

extern "C" void* realloc(void* old, size_t size) {
  if (failThisOne()) return nullptr;
  void* p = __libc_realloc(old, size);
  if (old == nullptr) counted(p);
  return p;
}

extern "C" void free(void* p) {
  if (p != nullptr && gArmed.load(std::memory_order_relaxed)) --gLive;
  __libc_free(p);
}

void* operator new(size_t size) {
  void* p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return malloc(size == 0 ? 1 : size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
