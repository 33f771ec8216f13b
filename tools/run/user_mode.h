// The fast pass runs the SPU code in user mode under an identity page table
// whose instruction pages are execute-only, so that a data read of the
// instruction buffer faults without a read hook (the engine sends every
// load through its slow path once any read hook exists). Machine mode
// enters it through a one-instruction trampoline (mret) outside the map.
#ifndef KXC_RUN_USER_MODE_H
#define KXC_RUN_USER_MODE_H

#include <cstdint>
#include <vector>

namespace kxc_run {

// Physical addresses no memory map reaches (maps stay below 0x8000_0000)
// and no virtual address translates to: the trampoline, then the tables.
constexpr uint64_t kUserModeBase = 0xffe00000;
constexpr uint64_t kUserModeSpan = 0x200000;

struct UserModeSetup {
  std::vector<uint8_t> bytes;  // placed at kUserModeBase: trampoline page, then tables
  uint64_t trampoline = kUserModeBase;
  uint64_t satp = 0;
};

// Identity tables for Sv32 (xlen 32) or Sv39 (xlen 64): every page user
// RWX except the code's pages [codeStart, codeStart + codeBytes), rounded to
// pages, which are execute-only, the guarded pages [guardStart, guardStart +
// guardBytes), which are not writable, and the reserved span, which is
// absent. Returns false when the tables would not fit the reserved span.
bool buildUserMode(unsigned xlen, uint64_t codeStart, uint64_t codeBytes, uint64_t guardStart,
                   uint64_t guardBytes, UserModeSetup& setup);

}  // namespace kxc_run

#endif
