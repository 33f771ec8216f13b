#include "run/user_mode.h"

#include "memory_map/memory_map.h"

namespace kxc_run {
namespace {

using kxc_map::kPageSize;

constexpr uint64_t kValid = 1, kRead = 2, kWrite = 4, kExecute = 8, kUser = 0x10;
// Accessed and dirty set up front: the walker then never writes the tables.
constexpr uint64_t kAccessedDirty = 0xc0;
constexpr uint32_t kMret = 0x30200073;

struct TableBuilder {
  unsigned xlen, pteBytes, bitsPerLevel;
  uint64_t codeStart, codeEnd, guardStart, guardEnd;
  std::vector<uint8_t>& bytes;

  uint64_t newTable() {
    const uint64_t at = bytes.size();
    bytes.resize(at + kPageSize, 0);
    return kUserModeBase + at;
  }
  void put(uint64_t table, uint64_t index, uint64_t pte) {
    const uint64_t at = table - kUserModeBase + index * pteBytes;
    for (unsigned i = 0; i < pteBytes; ++i) bytes[at + i] = static_cast<uint8_t>(pte >> (8 * i));
  }
  static uint64_t entry(uint64_t physical, uint64_t flags) {
    return (physical >> 12) << 10 | flags | kValid;
  }
  // Fills the table of the given level (0: 4 KiB leaves) covering from va.
  bool fill(uint64_t table, unsigned level, uint64_t va, bool top) {
    const uint64_t span = kPageSize << (bitsPerLevel * level);
    const uint64_t entries = uint64_t{1} << bitsPerLevel;
    const uint64_t reservedEnd = kUserModeBase + kUserModeSpan;
    for (uint64_t i = 0; i < entries; ++i) {
      // Sv39's upper half would need addresses the identity cannot give.
      if (top && xlen == 64 && i >= entries / 2) break;
      const uint64_t start = va + i * span, end = start + span;
      if (start >= kUserModeBase && end <= reservedEnd) continue;
      const bool code = start < codeEnd && codeStart < end;
      const bool guard = start < guardEnd && guardStart < end;
      const bool reserved = start < reservedEnd && kUserModeBase < end;
      if (level > 0 && (code || guard || reserved)) {
        if (bytes.size() + kPageSize > kUserModeSpan) return false;
        const uint64_t sub = newTable();
        put(table, i, entry(sub, 0));
        if (!fill(sub, level - 1, start, false)) return false;
        continue;
      }
      const uint64_t access = code    ? kExecute
                              : guard ? kRead | kExecute
                                      : kRead | kWrite | kExecute;
      put(table, i, entry(start, access | kUser | kAccessedDirty));
    }
    return true;
  }
};

}  // namespace

bool buildUserMode(unsigned xlen, uint64_t codeStart, uint64_t codeBytes, uint64_t guardStart,
                   uint64_t guardBytes, UserModeSetup& setup) {
  setup.bytes.assign(kPageSize, 0);
  for (unsigned i = 0; i < 4; ++i) setup.bytes[i] = static_cast<uint8_t>(kMret >> (8 * i));
  setup.trampoline = kUserModeBase;
  const uint64_t codeEnd = (codeStart + codeBytes + kPageSize - 1) / kPageSize * kPageSize;
  const uint64_t guardEnd = (guardStart + guardBytes + kPageSize - 1) / kPageSize * kPageSize;
  TableBuilder b{
      xlen,     xlen == 32 ? 4u : 8u, xlen == 32 ? 10u : 9u, codeStart, codeEnd, guardStart,
      guardEnd, setup.bytes};
  const uint64_t root = b.newTable();
  if (!b.fill(root, xlen == 32 ? 1 : 2, 0, true)) return false;
  // satp: Sv32 is mode 1 in bit 31, Sv39 mode 8 in bits 63..60.
  setup.satp = (xlen == 32 ? uint64_t{1} << 31 : uint64_t{8} << 60) | root >> 12;
  return true;
}

}  // namespace kxc_run
