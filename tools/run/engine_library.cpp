#include "run/engine_library.h"

#include <dlfcn.h>

#include <mutex>

namespace kxc_run {
namespace {

// The sanitizer runtimes refuse RTLD_DEEPBIND (it would bypass their
// interceptors); there the engine binds through the global scope.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KXC_RUN_NO_DEEPBIND 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define KXC_RUN_NO_DEEPBIND 1
#endif
#endif
#ifdef KXC_RUN_NO_DEEPBIND
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;
#else
// Its own definitions first: most of its relocations name its own symbols,
// which the global scope would look up through every library before it.
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
#endif

EngineLibrary gEngine;
bool gLoaded = false;
std::string gError;

template <typename F>
bool find(void* handle, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(handle, name));
  if (function == nullptr) gError = std::string("the emulator's library lacks ") + name;
  return function != nullptr;
}

void load() {
  const std::string name = "libunicorn.so." + std::to_string(UC_API_MAJOR);
  void* handle = dlopen(name.c_str(), kOpenFlags);
  if (handle == nullptr) {
    const char* why = dlerror();
    gError = "the emulator's library " + name + " cannot be loaded (Debian package libunicorn" +
             std::to_string(UC_API_MAJOR) + "): " + (why != nullptr ? why : "unknown reason");
    return;
  }
  EngineLibrary& e = gEngine;
  gLoaded = find(handle, "uc_open", e.open) && find(handle, "uc_close", e.close) &&
            find(handle, "uc_strerror", e.strerror) && find(handle, "uc_ctl", e.ctl) &&
            find(handle, "uc_mem_map", e.memMap) && find(handle, "uc_mem_read", e.memRead) &&
            find(handle, "uc_mem_write", e.memWrite) && find(handle, "uc_reg_read", e.regRead) &&
            find(handle, "uc_reg_write", e.regWrite) && find(handle, "uc_hook_add", e.hookAdd) &&
            find(handle, "uc_emu_start", e.emuStart) && find(handle, "uc_emu_stop", e.emuStop);
}

}  // namespace

const EngineLibrary* engineLibrary(std::string& error) {
  static std::once_flag once;
  std::call_once(once, load);
  if (!gLoaded) {
    error = gError;
    return nullptr;
  }
  return &gEngine;
}

const EngineLibrary& engine() { return gEngine; }

}  // namespace kxc_run
