// The allocator behind the replacements: glibc's own, or AddressSanitizer's
// when it is built in. Only the thread that armed the failures sees them and
// is counted: another thread (a fuzzer's watchdog, the sanitizer's set-up of
// a new thread) allocates as usual. The counters are atomic so that other
// threads stay safe.
#include "failing_alloc.h"

#include <pthread.h>

#include <cstddef>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KXC_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KXC_UNDER_ASAN 1
#endif

#ifdef KXC_UNDER_ASAN
extern "C" void* __interceptor_malloc(size_t);
extern "C" void* __interceptor_calloc(size_t, size_t);
extern "C" void* __interceptor_realloc(void*, size_t);
extern "C" void __interceptor_free(void*);
#define REAL(name) __interceptor_##name
#else
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
#define REAL(name) __libc_##name
#endif

// The counters are plain words read and written with atomic builtins, and
// the replacements carry no sanitizer checks: the dynamic loader calls malloc
// before AddressSanitizer has mapped its shadow memory.
#define KXC_SHIM __attribute__((no_sanitize("address", "undefined")))

namespace {

bool gArmed = false;
pthread_t gArmedBy;
uint64_t gFailAt = 0;
uint64_t gAttempts = 0;
int64_t gLive = 0;
bool gFailed = false;
bool gPersistent = false;
uint64_t gTooLarge = 0;

template <typename T>
KXC_SHIM T get(const T& v) {
  return __atomic_load_n(&v, __ATOMIC_SEQ_CST);
}
template <typename T>
KXC_SHIM void set(T& v, T value) {
  __atomic_store_n(&v, value, __ATOMIC_SEQ_CST);
}

// Armed, and on the thread that armed it.
KXC_SHIM bool armedHere() { return get(gArmed) && pthread_equal(pthread_self(), gArmedBy); }

// True when this allocation is one to fail.
KXC_SHIM bool failThisOne() {
  if (!armedHere()) return false;
  uint64_t n = __atomic_add_fetch(&gAttempts, 1, __ATOMIC_SEQ_CST);
  uint64_t at = get(gFailAt);
  if (at != 0 && (n == at || (n > at && get(gPersistent)))) {
    set(gFailed, true);
    return true;
  }
  return false;
}

// True when an allocation of size is to fail for its size; counted as an
// attempt when armed, so that a test sees it was tried.
KXC_SHIM bool failForSize(uint64_t size) {
  uint64_t limit = get(gTooLarge);
  return limit != 0 && size >= limit;
}

KXC_SHIM void counted(void* p) {
  if (p != nullptr && armedHere()) __atomic_add_fetch(&gLive, 1, __ATOMIC_SEQ_CST);
}

}  // namespace

namespace kxc_test {

void armAllocationFailure(uint64_t failAt, FailureMode mode) {
  set(gArmed, false);
  set(gFailAt, failAt);
  set(gPersistent, mode == FailureMode::kPersistent);
  set(gAttempts, uint64_t{0});
  set(gLive, int64_t{0});
  set(gFailed, false);
  gArmedBy = pthread_self();
  set(gArmed, true);
}
void disarmAllocationFailure() { set(gArmed, false); }
uint64_t allocationsAttempted() { return get(gAttempts); }
int64_t liveAllocations() { return get(gLive); }
bool allocationFailed() { return get(gFailed); }
void failAllocationsOfAtLeast(uint64_t bytes) { set(gTooLarge, bytes); }

}  // namespace kxc_test

extern "C" KXC_SHIM void* malloc(size_t size) {
  if (failThisOne() || failForSize(size)) return nullptr;
  void* p = REAL(malloc)(size);
  counted(p);
  return p;
}

extern "C" KXC_SHIM void* calloc(size_t count, size_t size) {
  if (failThisOne() ||
      (size != 0 && failForSize(count > UINT64_MAX / size ? UINT64_MAX : count * size)))
    return nullptr;
  void* p = REAL(calloc)(count, size);
  counted(p);
  return p;
}

extern "C" KXC_SHIM void* realloc(void* old, size_t size) {
  if (failThisOne() || failForSize(size)) return nullptr;
  void* p = REAL(realloc)(old, size);
  if (old == nullptr) counted(p);
  return p;
}

extern "C" KXC_SHIM void free(void* p) {
  if (p != nullptr && armedHere()) __atomic_sub_fetch(&gLive, 1, __ATOMIC_SEQ_CST);
  REAL(free)(p);
}

void* operator new(size_t size) {
  void* p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
