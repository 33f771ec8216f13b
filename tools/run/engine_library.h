// The Unicorn engine, loaded when the first run starts rather than with
// the process: its library (every architecture, some 37,000 symbol
// relocations) costs more to load than the rest of a small run, so a
// refusal or a usage error does not pay it, and it binds to itself first.
#ifndef KXC_RUN_ENGINE_LIBRARY_H
#define KXC_RUN_ENGINE_LIBRARY_H

#include <unicorn/unicorn.h>

#include <string>

namespace kxc_run {

struct EngineLibrary {
  decltype(&::uc_open) open;
  decltype(&::uc_close) close;
  decltype(&::uc_strerror) strerror;
  decltype(&::uc_ctl) ctl;
  decltype(&::uc_mem_map) memMap;
  decltype(&::uc_mem_read) memRead;
  decltype(&::uc_mem_write) memWrite;
  decltype(&::uc_reg_read) regRead;
  decltype(&::uc_reg_write) regWrite;
  decltype(&::uc_hook_add) hookAdd;
  decltype(&::uc_emu_start) emuStart;
  decltype(&::uc_emu_stop) emuStop;
};

// The engine's functions, loaded once for the process; null with the
// reason when its library cannot be loaded.
const EngineLibrary* engineLibrary(std::string& error);

// The loaded engine; only after engineLibrary returned it.
const EngineLibrary& engine();

}  // namespace kxc_run

#endif
