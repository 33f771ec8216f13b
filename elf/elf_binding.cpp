// Process-wide state of the binding: the library handle and the table of
// resolved functions, written under one recursive mutex and read as atomics,
// plus the count of forwarded calls in flight that keeps the library open.
#include "elf_binding.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>

namespace {

constexpr int kSlotCount = 20;
constexpr int kSlotLoad = 10;
constexpr int kSlotFree = 11;
constexpr int kSlotGetSection = 14;
constexpr int kSlotGetSectionSize = 15;

pthread_mutex_t gLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
std::atomic<void*> gLibrary{nullptr};
uint32_t gInFlight = 0;  // guarded by gLock
std::atomic<void*> gSlots[kSlotCount];

class Locked {
 public:
  Locked() { pthread_mutex_lock(&gLock); }
  ~Locked() { pthread_mutex_unlock(&gLock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

// The function in slot, opening the library and looking it up if needed;
// null while either is unavailable (retried at the next call).
void* resolve(int slot, const char* name) {
  void* fn = gSlots[slot].load(std::memory_order_acquire);
  if (fn != nullptr) return fn;
  if (gLibrary.load(std::memory_order_acquire) == nullptr) {
    Locked l;
    if (gLibrary.load(std::memory_order_relaxed) == nullptr)
      gLibrary.store(dlopen(kx_compiler::kElfLibraryName, RTLD_LAZY), std::memory_order_release);
  }
  void* library = gLibrary.load(std::memory_order_acquire);
  if (library == nullptr) return nullptr;
  {
    Locked l;
    if (gSlots[slot].load(std::memory_order_relaxed) == nullptr)
      gSlots[slot].store(dlsym(library, name), std::memory_order_release);
  }
  return gSlots[slot].load(std::memory_order_acquire);
}

template <typename Fn>
Fn lookup(int slot, const char* name) {
  return reinterpret_cast<Fn>(resolve(slot, name));
}

}  // namespace

namespace kx_compiler {

ElfCallScope::ElfCallScope() {
  Locked l;
  ++gInFlight;
}

ElfCallScope::~ElfCallScope() {
  Locked l;
  --gInFlight;
}

bool elfLibraryIsOpen() { return gLibrary.load(std::memory_order_acquire) != nullptr; }

}  // namespace kx_compiler

// The outside library is not ours and may throw. Opening and releasing are
// where no caller could hold on to anything, so a throw there is taken as
// their failure result here; a throw from a lookup reaches the caller, whose
// catch releases the handle and all it built.
extern "C" QOVAELF* qovaELFLoad(const void* image, uint32_t size) {
  kx_compiler::ElfCallScope call;
  auto fn = lookup<QOVAELF* (*)(const void*, uint32_t)>(kSlotLoad, "qovaELFLoad");
  try {
    return fn != nullptr ? fn(image, size) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

extern "C" void qovaELFFree(QOVAELF* elf) {
  kx_compiler::ElfCallScope call;
  auto fn = lookup<void (*)(QOVAELF*)>(kSlotFree, "qovaELFFree");
  try {
    if (fn != nullptr) fn(elf);
  } catch (...) {
  }
}

extern "C" QOVAELFSection qovaELFGetSection(QOVAELF* elf, const char* name) {
  kx_compiler::ElfCallScope call;
  auto fn = lookup<QOVAELFSection (*)(QOVAELF*, const char*)>(kSlotGetSection, "qovaELFGetSection");
  return fn != nullptr ? fn(elf, name) : QOVAELFSection{nullptr, 0};
}

extern "C" uint64_t qovaELFGetSectionSize(QOVAELF* elf, const char* name) {
  kx_compiler::ElfCallScope call;
  auto fn =
      lookup<uint64_t (*)(QOVAELF*, const char*)>(kSlotGetSectionSize, "qovaELFGetSectionSize");
  return fn != nullptr ? fn(elf, name) : 0;
}

extern "C" void _kxUnload() {
  if (gLibrary.load(std::memory_order_acquire) == nullptr) return;
  Locked l;
  void* library = gLibrary.load(std::memory_order_relaxed);
  if (library == nullptr || gInFlight != 0 || dlclose(library) != 0) return;
  gLibrary.store(nullptr, std::memory_order_release);
  gInFlight = 0;
  for (auto& slot : gSlots) slot.store(nullptr, std::memory_order_release);
}

// Runs when the library is loaded: close the ELF library when it is unloaded
// or the process ends.
__attribute__((constructor)) static void _kxRegister() { std::atexit(_kxUnload); }
