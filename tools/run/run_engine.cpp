#include "run/run_engine.h"

#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "run/engine_library.h"
#include "run/instruction_kind.h"
#include "run/user_mode.h"
#include "support/text_forms.h"

namespace kxc_run {

using kxc_tools::hexText;
namespace {

using kxc_map::kPageSize;
using kxc_map::Region;

constexpr uint8_t kStackPaint = 0xa5;
// What fills the mapped bytes around a buffer that belong to no region, so
// that a write there, outside every region of the map, is seen after the run.
constexpr uint8_t kSlackPaint = 0x5a;
constexpr uint64_t kPaintPiece = 0x10000;
// Below the SPU stack, this far down an access counts as its overflow.
constexpr uint64_t kOverflowReach = 0x10000;

uint64_t pages(uint64_t bytes) { return (bytes + kPageSize - 1) / kPageSize * kPageSize; }

std::string withCommas(uint64_t value) {
  std::string digits = std::to_string(value), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// "1 byte", "4,736 bytes".
std::string bytesText(uint64_t n) { return withCommas(n) + (n == 1 ? " byte" : " bytes"); }

std::string bufferName(const PlacedBuffer& b) {
  if (b.region == Region::kArguments) return "argument " + std::to_string(b.argument) + "'s buffer";
  return std::string("the ") + kxc_map::longName(b.region);
}

std::string regionTag(const PlacedBuffer& b) {
  if (b.region == Region::kArguments) return "ARG" + std::to_string(b.argument);
  return kxc_map::shortName(b.region);
}

// The mapped bytes of a region's pages that belong to no region: before an
// argument buffer (it ends where its pages do) and past local memory. The
// stack's own slack is watched while the run goes; code and constants are
// read-only.
struct Slack {
  uint64_t start = 0, size = 0;
};

Slack slackOf(const PlacedBuffer& b) {
  if (b.mapSize == 0) return {};
  if (b.region == Region::kArguments) return {b.mapStart, b.start - b.mapStart};
  if (b.region == Region::kLocal)
    return {b.start + b.size, b.mapStart + b.mapSize - b.start - b.size};
  return {};
}

uint64_t readX(uc_engine* uc, unsigned xlen, int reg);

// What stopped a pass, as the hooks saw it.
enum class Trigger {
  kNone,
  kUnmapped,
  kProtected,
  kImemRead,
  kInterrupt,
  kInvalid,
  kStackSlack,
  kStackPointer,
  kPrivileged,
  kCsrWrite,
  kEngine
};

struct Pass {
  const RunInput* input = nullptr;
  const Placement* placement = nullptr;
  uc_engine* uc = nullptr;
  bool exact = false;
  // Block counting: the instruction count of the block at each halfword.
  std::vector<uint32_t> blockSize, blockCount;
  uint64_t counted = 0;
  bool limitHit = false;
  // Instruction by instruction: the one about to run, and how many began.
  uint64_t lastPc = 0;
  bool havePc = false;
  uint64_t started = 0;
  Trigger trigger = Trigger::kNone;
  uc_mem_type access = UC_MEM_READ;
  uint64_t address = 0;
  int accessSize = 0;
  uint32_t interrupt = 0;
  unsigned csr = 0;
  uint64_t hookPc = 0;
  uc_err error = UC_ERR_OK;
  uint64_t endPc = 0;
  bool returned = false;
  std::vector<uint64_t> counterCounts;
  // Halfwords just after an instruction that may lower sp: there, sp is
  // checked against the stack's pages, since a frame larger than a page
  // may skip the watched page below the stack and store into a neighbour.
  // Per halfword: 1 + the offset of the instruction before, or 0.
  std::vector<uint32_t> spCheck;
  uint64_t stackFloor = 0;  // the lowest mapped byte of the stack
  uint64_t badSp = 0, badSite = 0;
};

// Whether sp left the stack's pages downwards; stops the pass if so.
bool checkStackPointer(uc_engine* uc, Pass& p, uint64_t address) {
  const uint64_t sp = readX(uc, p.input->xlen, UC_RISCV_REG_SP);
  if (sp >= p.stackFloor || p.trigger != Trigger::kNone) return false;
  p.trigger = Trigger::kStackPointer;
  p.badSp = sp;
  p.badSite = p.input->map.instructions + p.spCheck[(address - p.input->map.instructions) / 2] - 1;
  p.hookPc = address;
  engine().emuStop(uc);
  return true;
}

uint64_t readPc(uc_engine* uc, unsigned xlen) {
  if (xlen == 32) {
    uint32_t pc = 0;
    engine().regRead(uc, UC_RISCV_REG_PC, &pc);
    return pc;
  }
  uint64_t pc = 0;
  engine().regRead(uc, UC_RISCV_REG_PC, &pc);
  return pc;
}

void writeX(uc_engine* uc, unsigned xlen, int reg, uint64_t value) {
  if (xlen == 32) {
    uint32_t v = static_cast<uint32_t>(value);
    engine().regWrite(uc, reg, &v);
  } else {
    engine().regWrite(uc, reg, &value);
  }
}

uint64_t readX(uc_engine* uc, unsigned xlen, int reg) {
  if (xlen == 32) {
    uint32_t v = 0;
    engine().regRead(uc, reg, &v);
    return v;
  }
  uint64_t v = 0;
  engine().regRead(uc, reg, &v);
  return v;
}

void onBlock(uc_engine* uc, uint64_t address, uint32_t size, void* data) {
  Pass& p = *static_cast<Pass*>(data);
  const uint64_t offset = address - p.input->map.instructions;
  uint32_t count = 0;
  const std::vector<uint8_t>& code = p.input->instructions;
  if (offset < code.size()) {
    const size_t slot = offset / 2;
    if (p.blockSize[slot] == size) {
      count = p.blockCount[slot];
    } else {
      for (uint64_t at = offset; at < offset + size && at + 1 < code.size() + 1;) {
        at += instructionLength(
            static_cast<uint16_t>(code[at] | (at + 1 < code.size() ? code[at + 1] << 8 : 0)));
        ++count;
      }
      p.blockSize[slot] = size;
      p.blockCount[slot] = count;
    }
  }
  if (p.counted + count > p.input->maxInstructions) {
    p.limitHit = true;
    engine().emuStop(uc);
    return;
  }
  p.counted += count;
}

void onCode(uc_engine* uc, uint64_t address, uint32_t, void* data) {
  Pass& p = *static_cast<Pass*>(data);
  const uint64_t offset = address - p.input->map.instructions;
  if (offset / 2 < p.spCheck.size() && p.spCheck[offset / 2] != 0 &&
      checkStackPointer(uc, p, address))
    return;
  // The limit holds whatever stopped the fast pass: the instruction after
  // the last one allowed does not start.
  if (p.started >= p.input->maxInstructions && p.trigger == Trigger::kNone) {
    p.limitHit = true;
    engine().emuStop(uc);
    return;
  }
  p.lastPc = address;
  p.havePc = true;
  ++p.started;
  // Machine mode would run mret and sret (and wait at wfi), and write the
  // CSRs that user mode traps on: stop before.
  const std::vector<uint8_t>& code = p.input->instructions;
  if (offset + 4 <= code.size() && p.trigger == Trigger::kNone) {
    const uint32_t bits = code[offset] | code[offset + 1] << 8 | code[offset + 2] << 16 |
                          static_cast<uint32_t>(code[offset + 3]) << 24;
    const int csr = privilegedCsrWrite(bits, instructionLength(static_cast<uint16_t>(bits)));
    if (privilegedName(bits) != nullptr || csr >= 0) {
      p.trigger = csr >= 0 ? Trigger::kCsrWrite : Trigger::kPrivileged;
      p.csr = csr >= 0 ? static_cast<unsigned>(csr) : 0;
      p.hookPc = address;
      engine().emuStop(uc);
    }
  }
}

bool onInvalidMemory(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t,
                     void* data) {
  Pass& p = *static_cast<Pass*>(data);
  // The entry returned: ra points at this unmapped address.
  if (type == UC_MEM_FETCH_UNMAPPED && address == p.placement->returnAddress &&
      p.trigger == Trigger::kNone) {
    p.returned = true;
    return false;
  }
  if (p.trigger == Trigger::kNone) {
    p.trigger = (type == UC_MEM_READ_UNMAPPED || type == UC_MEM_WRITE_UNMAPPED ||
                 type == UC_MEM_FETCH_UNMAPPED)
                    ? Trigger::kUnmapped
                    : Trigger::kProtected;
    p.access = type;
    p.address = address;
    p.accessSize = size;
    p.hookPc = readPc(uc, p.input->xlen);
  }
  return false;
}

void onImemRead(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t, void* data) {
  Pass& p = *static_cast<Pass*>(data);
  if (p.trigger != Trigger::kNone) return;
  p.trigger = Trigger::kImemRead;
  p.access = type;
  p.address = address;
  p.accessSize = size;
  p.hookPc = readPc(uc, p.input->xlen);
  engine().emuStop(uc);
}

void onSlackWrite(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t,
                  void* data) {
  Pass& p = *static_cast<Pass*>(data);
  if (p.trigger != Trigger::kNone) return;
  p.trigger = Trigger::kStackSlack;
  p.access = type;
  p.address = address;
  p.accessSize = size;
  engine().emuStop(uc);
}

void onInterrupt(uc_engine* uc, uint32_t number, void* data) {
  Pass& p = *static_cast<Pass*>(data);
  if (p.trigger == Trigger::kNone) {
    p.trigger = Trigger::kInterrupt;
    p.interrupt = number;
    p.hookPc = readPc(uc, p.input->xlen);
  }
  engine().emuStop(uc);
}

bool onInvalidInstruction(uc_engine* uc, void* data) {
  Pass& p = *static_cast<Pass*>(data);
  if (p.trigger == Trigger::kNone) {
    p.trigger = Trigger::kInvalid;
    p.hookPc = readPc(uc, p.input->xlen);
  }
  return false;
}

struct CounterHook {
  Pass* pass;
  size_t index;
};

void onSpSite(uc_engine* uc, uint64_t address, uint32_t, void* data) {
  checkStackPointer(uc, *static_cast<Pass*>(data), address);
}

// The fast pass stops before a CSR write a kernel may not make, whichever
// mode it runs in; the exact pass then finds it in its code hook.
void onCsrWriteSite(uc_engine* uc, uint64_t address, uint32_t, void* data) {
  Pass& p = *static_cast<Pass*>(data);
  if (p.trigger != Trigger::kNone) return;
  p.trigger = Trigger::kCsrWrite;
  p.hookPc = address;
  engine().emuStop(uc);
}

void onCounter(uc_engine*, uint64_t, uint32_t, void* data) {
  CounterHook& h = *static_cast<CounterHook*>(data);
  ++h.pass->counterCounts[h.index];
}

struct EngineCloser {
  void operator()(uc_engine* uc) const { engine().close(uc); }
};

struct CounterSite {
  const char* name;
  uint64_t offset;
};

std::vector<CounterSite> findCounterReads(const std::vector<uint8_t>& code) {
  std::vector<CounterSite> sites;
  for (size_t at = 0; at + 1 < code.size();) {
    const unsigned length = instructionLength(static_cast<uint16_t>(code[at] | code[at + 1] << 8));
    if (length == 4 && at + 3 < code.size()) {
      const uint32_t bits = code[at] | code[at + 1] << 8 | code[at + 2] << 16 |
                            static_cast<uint32_t>(code[at + 3]) << 24;
      if (const char* name = counterRead(bits, 4)) sites.push_back({name, at});
    }
    at += length;
  }
  return sites;
}

// One pass from the entry. Returns false when the engine cannot be set up.
bool runPass(Pass& p, RunOutcome& outcome, std::string& error,
             std::unique_ptr<uc_engine, EngineCloser>& keep) {
  const RunInput& in = *p.input;
  const Placement& place = *p.placement;
  uc_engine* raw = nullptr;
  uc_err err =
      engine().open(UC_ARCH_RISCV, in.xlen == 32 ? UC_MODE_RISCV32 : UC_MODE_RISCV64, &raw);
  if (err != UC_ERR_OK) {
    error = std::string("the emulator does not start: ") + engine().strerror(err);
    return false;
  }
  keep.reset(raw);
  p.uc = raw;
  // The base model, for its MMU: the fast pass runs under page tables.
  engine().ctl(raw, UC_CTL_WRITE(UC_CTL_CPU_MODEL, 1),
               in.xlen == 32 ? static_cast<int>(UC_CPU_RISCV32_BASE32)
                             : static_cast<int>(UC_CPU_RISCV64_BASE64));
  for (const PlacedBuffer& b : place.buffers) {
    if (b.mapSize == 0) continue;
    uint32_t prot = 0;
    const unsigned a = kxc_map::access(b.region);
    if (a & kxc_map::kRead) prot |= UC_PROT_READ;
    if (a & kxc_map::kWrite) prot |= UC_PROT_WRITE;
    if (a & kxc_map::kExecute) prot |= UC_PROT_EXEC;
    err = engine().memMap(raw, b.mapStart, b.mapSize, prot);
    if (err != UC_ERR_OK) {
      error = "the emulator cannot map " + bufferName(b) + " at " + hexText(b.mapStart) + ": " +
              engine().strerror(err);
      return false;
    }
    const std::vector<uint8_t>* bytes = nullptr;
    if (b.region == Region::kInstructions) bytes = &in.instructions;
    if (b.region == Region::kConstants) bytes = &in.constants;
    if (b.region == Region::kLocal) bytes = &in.localImage;
    if (b.region == Region::kArguments)
      bytes = &in.arguments[static_cast<size_t>(b.argument)].bytes;
    if (b.region == Region::kStack) {
      // Painted a piece at a time: the host holds one piece, not the stack.
      const std::vector<uint8_t> paint(kPaintPiece, kStackPaint);
      for (uint64_t at = 0; at < b.mapSize; at += kPaintPiece)
        engine().memWrite(raw, b.mapStart + at, paint.data(),
                          std::min<uint64_t>(kPaintPiece, b.mapSize - at));
    }
    if (bytes != nullptr && !bytes->empty())
      engine().memWrite(raw, b.start, bytes->data(), bytes->size());
    const Slack s = slackOf(b);
    if (s.size != 0) {
      const std::vector<uint8_t> paint(s.size, kSlackPaint);
      engine().memWrite(raw, s.start, paint.data(), paint.size());
    }
  }
  const CallFrame frame = assignArguments(in.arguments, in.xlen, in.floatAbi);
  if (!frame.stack.empty())
    engine().memWrite(raw, place.entrySp, frame.stack.data(), frame.stack.size());
  for (int r = 1; r < 32; ++r) writeX(raw, in.xlen, UC_RISCV_REG_X0 + r, 0);
  for (int i = 0; i < 8; ++i) {
    writeX(raw, in.xlen, UC_RISCV_REG_A0 + i,
           frame.intUsed[i] ? frame.intRegs[i] : poison(in.xlen));
    uint64_t f = frame.floatUsed[i] ? frame.floatRegs[i] : poison(64);
    engine().regWrite(raw, UC_RISCV_REG_FA0 + i, &f);
  }
  writeX(raw, in.xlen, UC_RISCV_REG_RA, place.returnAddress);
  writeX(raw, in.xlen, UC_RISCV_REG_SP, place.entrySp);
  // Floating-point instructions trap unless mstatus.FS says the unit is on.
  writeX(raw, in.xlen, UC_RISCV_REG_MSTATUS, in.floatUnitOff ? 0 : 0x6000);
  // The fast pass in user mode (mstatus.MPP 0 above) with execute-only
  // code; the exact pass in machine mode with a read hook on the code,
  // which also reports where a read went. A stop in user mode that machine
  // mode would not have (a machine CSR) is settled by the exact pass.
  const PlacedBuffer& code = place.buffers[0];
  UserModeSetup user;
  // Writes below the stack within its lowest page (no unmapped page
  // catches them) are watched by a hook in machine mode; in user mode that
  // page is read-only, so a write there (an overflow, or a stack used to
  // within a page of its end) hands the run to the exact pass.
  const PlacedBuffer* stackPlace = nullptr;
  for (const PlacedBuffer& b : place.buffers)
    if (b.region == Region::kStack) stackPlace = &b;
  const bool slack = stackPlace != nullptr && stackPlace->mapStart < stackPlace->start;
  const bool userMode =
      !p.exact && buildUserMode(in.xlen, code.mapStart, code.mapSize,
                                slack ? stackPlace->mapStart : 0, slack ? kPageSize : 0, user);
  uint64_t begin = in.map.instructions;
  if (userMode) {
    // One mapping for the trampoline and the tables (one is costly):
    // no virtual address reaches it.
    if (engine().memMap(raw, kUserModeBase, user.bytes.size(), UC_PROT_ALL) != UC_ERR_OK) {
      error = "the emulator cannot map its page tables at " + hexText(kUserModeBase);
      return false;
    }
    engine().memWrite(raw, kUserModeBase, user.bytes.data(), user.bytes.size());
    writeX(raw, in.xlen, UC_RISCV_REG_SATP, user.satp);
    writeX(raw, in.xlen, UC_RISCV_REG_MEPC, in.map.instructions);
    writeX(raw, in.xlen, UC_RISCV_REG_MCOUNTEREN, 7);  // the counters readable there
    writeX(raw, in.xlen, UC_RISCV_REG_SCOUNTEREN, 7);
    begin = user.trampoline;
  }

  uc_hook hook;
  const PlacedBuffer& imem = place.buffers[0];
  p.blockSize.assign(in.instructions.size() / 2 + 1, 0);
  p.blockCount.assign(in.instructions.size() / 2 + 1, 0);
  engine().hookAdd(raw, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(onInvalidMemory), &p, 1,
                   0);
  if (!userMode)
    engine().hookAdd(raw, &hook, UC_HOOK_MEM_READ, reinterpret_cast<void*>(onImemRead), &p,
                     imem.mapStart, imem.mapStart + imem.mapSize - 1);
  engine().hookAdd(raw, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(onInterrupt), &p, 1, 0);
  engine().hookAdd(raw, &hook, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(onInvalidInstruction),
                   &p, 1, 0);
  if (p.exact) {
    engine().hookAdd(raw, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(onCode), &p, 1, 0);
  } else {
    engine().hookAdd(raw, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(onBlock), &p, 1, 0);
  }
  const PlacedBuffer* stack = nullptr;
  for (const PlacedBuffer& b : place.buffers)
    if (b.region == Region::kStack) stack = &b;
  if (!userMode && slack)
    engine().hookAdd(raw, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(onSlackWrite), &p,
                     stack->mapStart, stack->start - 1);
  p.spCheck.assign(in.instructions.size() / 2 + 1, 0);
  p.stackFloor = stack != nullptr ? stack->mapStart : 0;
  for (size_t at = 0; at + 1 < in.instructions.size();) {
    const std::vector<uint8_t>& code = in.instructions;
    const unsigned length = instructionLength(static_cast<uint16_t>(code[at] | code[at + 1] << 8));
    uint32_t bits = code[at] | code[at + 1] << 8;
    if (length == 4 && at + 3 < code.size())
      bits |= code[at + 2] << 16 | static_cast<uint32_t>(code[at + 3]) << 24;
    const size_t site = at;
    at += length;
    if (!p.exact && privilegedCsrWrite(bits, length) >= 0) {
      const uint64_t address = in.map.instructions + site;
      engine().hookAdd(raw, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(onCsrWriteSite), &p,
                       address, address);
    }
    if (!mayLowerStackPointer(bits, length) || at / 2 >= p.spCheck.size() || p.spCheck[at / 2])
      continue;
    p.spCheck[at / 2] = static_cast<uint32_t>(site + 1);
    // The instruction pass checks in its code hook; the block pass hooks
    // only these places.
    if (!p.exact) {
      const uint64_t address = in.map.instructions + at;
      engine().hookAdd(raw, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(onSpSite), &p, address,
                       address);
    }
  }
  const std::vector<CounterSite> sites = findCounterReads(in.instructions);
  std::vector<CounterHook> counterHooks(sites.size());
  p.counterCounts.assign(sites.size(), 0);
  for (size_t i = 0; i < sites.size(); ++i) {
    counterHooks[i] = {&p, i};
    const uint64_t at = in.map.instructions + sites[i].offset;
    engine().hookAdd(raw, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(onCounter), &counterHooks[i],
                     at, at);
  }
  p.error = engine().emuStart(raw, begin, place.returnAddress, 0, 0);

  const uint64_t pc = readPc(raw, in.xlen);
  p.endPc = pc;
  for (int r = 0; r < 32; ++r) outcome.registers[r] = readX(raw, in.xlen, UC_RISCV_REG_X0 + r);
  for (int r = 0; r < 32; ++r) {
    uint64_t f = 0;
    engine().regRead(raw, UC_RISCV_REG_F0 + r, &f);
    outcome.registers[32 + r] = f;
  }
  outcome.argumentBytes.assign(in.arguments.size(), {});
  for (const PlacedBuffer& b : place.buffers) {
    if (b.region == Region::kArguments || b.region == Region::kLocal) {
      std::vector<uint8_t> bytes(b.size);
      if (!bytes.empty()) engine().memRead(raw, b.start, bytes.data(), bytes.size());
      if (b.region == Region::kArguments)
        outcome.argumentBytes[static_cast<size_t>(b.argument)] = std::move(bytes);
      else
        outcome.localAfter = std::move(bytes);
    }
    if (b.region == Region::kStack) {
      // The lowest byte no longer painted, a piece at a time from the bottom.
      const uint64_t entryOffset = place.entrySp - b.mapStart;
      uint64_t lowest = entryOffset;
      std::vector<uint8_t> piece(kPaintPiece);
      for (uint64_t at = 0; at < entryOffset && lowest == entryOffset; at += kPaintPiece) {
        const uint64_t n = std::min<uint64_t>(kPaintPiece, entryOffset - at);
        engine().memRead(raw, b.mapStart + at, piece.data(), n);
        for (uint64_t i = 0; i < n; ++i) {
          if (piece[i] != kStackPaint) {
            lowest = at + i;
            break;
          }
        }
      }
      outcome.stackUsed = entryOffset - lowest;
    }
  }
  outcome.strayWrites.clear();
  for (const PlacedBuffer& b : place.buffers) {
    const Slack s = slackOf(b);
    if (s.size == 0) continue;
    std::vector<uint8_t> bytes(s.size);
    engine().memRead(raw, s.start, bytes.data(), bytes.size());
    StrayWrite w;
    uint64_t lowest = 0, highest = 0;
    for (uint64_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == kSlackPaint) continue;
      if (w.bytes++ == 0) lowest = i;
      highest = i;
    }
    if (w.bytes == 0) continue;
    const auto tag = [&](uint64_t address) {
      return address < b.start ? regionTag(b) + "-" + hexText(b.start - address)
                               : regionTag(b) + "+" + hexText(address - b.start);
    };
    w.first = tag(s.start + lowest);
    w.last = tag(s.start + highest);
    w.where = b.region == Region::kArguments
                  ? "before argument " + std::to_string(b.argument)
                  : "past local memory's " + withCommas(b.size) + " bytes";
    outcome.strayWrites.push_back(std::move(w));
  }
  outcome.counterReads.clear();
  for (size_t i = 0; i < sites.size(); ++i)
    if (p.counterCounts[i] != 0)
      outcome.counterReads.push_back({sites[i].name, sites[i].offset, p.counterCounts[i]});
  const bool returned = p.returned || (p.error == UC_ERR_OK && pc == place.returnAddress);
  p.returned = returned;
  if (p.trigger == Trigger::kNone && !p.limitHit && !returned) p.trigger = Trigger::kEngine;
  return true;
}

std::string instructionAt(const RunInput& in, const Placement& place, uint64_t pc) {
  std::string text = whereIs(place, pc);
  const uint64_t offset = pc - in.map.instructions;
  if (pc < in.map.instructions || offset + 1 >= in.instructions.size() + 1) return text;
  const unsigned length = offset + 1 < in.instructions.size()
                              ? instructionLength(static_cast<uint16_t>(
                                    in.instructions[offset] | in.instructions[offset + 1] << 8))
                              : 2;
  text += " (bytes";
  for (unsigned i = 0; i < length && offset + i < in.instructions.size(); ++i) {
    char byte[8];
    std::snprintf(byte, sizeof byte, " %02x", in.instructions[offset + i]);
    text += byte;
  }
  const std::string decoded =
      in.instructionText != nullptr ? (*in.instructionText)(offset) : std::string();
  return text + (decoded.empty() ? "" : ": " + decoded) + ")";
}

uint32_t instructionBits(const RunInput& in, uint64_t pc, unsigned& length) {
  const uint64_t offset = pc - in.map.instructions;
  length = 0;
  if (pc < in.map.instructions || offset + 2 > in.instructions.size()) return 0;
  uint32_t bits = in.instructions[offset] | in.instructions[offset + 1] << 8;
  length = instructionLength(static_cast<uint16_t>(bits));
  if (length == 4) {
    if (offset + 4 > in.instructions.size()) return bits;
    bits |= in.instructions[offset + 2] << 16 | static_cast<uint32_t>(in.instructions[offset + 3])
                                                    << 24;
  }
  return bits;
}

// What a data access at address means, in words.
std::string describeAccess(const Placement& place, uint64_t address, bool& overflow) {
  overflow = false;
  for (const PlacedBuffer& b : place.buffers) {
    if (address >= b.start && address - b.start < b.size)
      return regionTag(b) + "+" + hexText(address - b.start) + ", in " + bufferName(b);
  }
  for (const PlacedBuffer& b : place.buffers) {
    if (b.region == Region::kStack && address < b.start && b.start - address <= kOverflowReach) {
      overflow = true;
      return bytesText(b.start - address) + " below the SPU stack (" + bytesText(b.size) + ")";
    }
    const uint64_t end = b.start + b.size;
    if (address >= end && address - end < kPageSize + (b.mapStart + b.mapSize - end))
      return bytesText(address - end) + " past the end of " + bufferName(b) + " (" +
             bytesText(b.size) + ")";
  }
  return "outside every region";
}

}  // namespace

std::string whereIs(const Placement& placement, uint64_t address) {
  for (const PlacedBuffer& b : placement.buffers)
    if (address >= b.start && address - b.start < b.size)
      return regionTag(b) + "+" + hexText(address - b.start);
  return hexText(address);
}

bool placeBuffers(RunInput& input, Placement& placement, std::string& error) {
  const kxc_map::MemoryMap& m = input.map;
  placement.buffers.clear();
  auto add = [&](Region region, int argument, uint64_t start, uint64_t size, uint64_t mapStart,
                 uint64_t mapSize) {
    placement.buffers.push_back({region, argument, start, size, mapStart, mapSize});
  };
  add(Region::kInstructions, -1, m.instructions, input.instructions.size(), m.instructions,
      pages(input.instructions.size()));
  add(Region::kConstants, -1, m.constants, input.constants.size(), m.constants,
      pages(input.constants.size()));
  add(Region::kLocal, -1, m.local, input.localBytes, m.local, pages(input.localBytes));
  const uint64_t stackStart = m.stackTop - input.stackBytes;
  const uint64_t stackMap = stackStart / kPageSize * kPageSize;
  if (input.stackBytes > m.stackTop) {
    error = "the SPU stack (" + withCommas(input.stackBytes) + " bytes) does not fit below " +
            hexText(m.stackTop);
    return false;
  }
  add(Region::kStack, -1, stackStart, input.stackBytes, stackMap, m.stackTop - stackMap);
  // Each argument buffer ends where its pages do (aligned to its element),
  // and an unmapped page follows it, so a step past its end faults.
  uint64_t cursor = m.arguments;
  for (size_t i = 0; i < input.arguments.size(); ++i) {
    Argument& a = input.arguments[i];
    if (!a.word.pointer) continue;
    const uint64_t size = a.bytes.size(), span = pages(size);
    const uint64_t start = (cursor + span - size) & ~uint64_t{a.word.kind.bits / 8 - 1};
    if (cursor + span + kPageSize > kxc_map::kAddressLimit) {
      error = "argument " + std::to_string(i) + "'s buffer (" + withCommas(size) +
              " bytes) does not fit below " + hexText(kxc_map::kAddressLimit);
      return false;
    }
    a.address = start;
    add(Region::kArguments, static_cast<int>(i), start, size, cursor, span);
    cursor += span + kPageSize;
  }
  placement.returnAddress = cursor + kPageSize;
  placement.stackBottom = stackStart;
  // Stack arguments sit at the entry's sp, above what the entry may use.
  const CallFrame frame = assignArguments(input.arguments, input.xlen, input.floatAbi);
  if (frame.stack.size() >= input.stackBytes) {
    error = "the stack arguments (" + std::to_string(frame.stack.size()) +
            " bytes) do not fit in the SPU stack";
    return false;
  }
  placement.entrySp = m.stackTop - frame.stack.size();
  // The regions in order, none running into the next.
  for (size_t i = 0; i + 1 < placement.buffers.size(); ++i) {
    const PlacedBuffer& a = placement.buffers[i];
    const PlacedBuffer& b = placement.buffers[i + 1];
    if (a.mapSize != 0 && b.mapSize != 0 && a.mapStart + a.mapSize > b.mapStart) {
      error = bufferName(a) + " (" + withCommas(a.size) + " bytes at " + hexText(a.start) +
              ") runs into " + bufferName(b) + " at " + hexText(b.mapStart) + " in the memory map";
      return false;
    }
  }
  return true;
}

// Bytes a run wrote where no region of the map is: a run that returned did
// what a write past a buffer's end does, and ends as a stop that says where;
// any other ending says it too.
static void noteStrayWrites(RunOutcome& outcome) {
  if (outcome.strayWrites.empty()) return;
  const bool returned = outcome.end == RunEnd::kReturned;
  if (returned) outcome.end = RunEnd::kStopped;
  outcome.message +=
      returned ? ", but wrote where no region is:" : "; it wrote where no region is:";
  for (size_t i = 0; i < outcome.strayWrites.size(); ++i) {
    const StrayWrite& w = outcome.strayWrites[i];
    outcome.message += std::string(i ? ";" : "") + " " + withCommas(w.bytes) +
                       (w.bytes == 1 ? " byte changed " : " bytes changed ") + w.where + " (" +
                       w.first + (w.first == w.last ? "" : " to " + w.last) + ")";
  }
}

// The passes: the fast one, and the exact one when it stopped.
static bool runPasses(const RunInput& input, const Placement& placement, RunOutcome& outcome,
                      std::string& error);

bool runKernel(const RunInput& input, const Placement& placement, RunOutcome& outcome,
               std::string& error) {
  if (!runPasses(input, placement, outcome, error)) return false;
  noteStrayWrites(outcome);
  return true;
}

bool runPasses(const RunInput& input, const Placement& placement, RunOutcome& outcome,
               std::string& error) {
  // Unicorn 2.0.1 maps a 1 GiB translation buffer when it starts, with no
  // control of its size, and ends the process when it cannot: ask first,
  // with room for the engine's other mappings.
  constexpr size_t kTranslationBuffer = (size_t{1} << 30) + (size_t{64} << 20);
  void* probe = mmap(nullptr, kTranslationBuffer, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) {
    error =
        "the emulator needs 1 GiB of address space for its translation buffer, which this "
        "process cannot have (ulimit -v); nothing ran";
    return false;
  }
  munmap(probe, kTranslationBuffer);
  if (engineLibrary(error) == nullptr) return false;
  Pass fast;
  fast.input = &input;
  fast.placement = &placement;
  std::unique_ptr<uc_engine, EngineCloser> held;
  if (!runPass(fast, outcome, error, held)) return false;
  held.reset();
  const PlacedBuffer* stack = nullptr;
  for (const PlacedBuffer& b : placement.buffers)
    if (b.region == Region::kStack) stack = &b;
  // Writes below the stack but within its lowest page are watched; a
  // deeper overflow faults as unmapped.
  const bool slackOverflow = fast.trigger == Trigger::kStackSlack;
  const bool spOverflow = fast.trigger == Trigger::kStackPointer;
  if (fast.trigger == Trigger::kNone && !fast.limitHit && !slackOverflow && !spOverflow) {
    outcome.end = RunEnd::kReturned;
    outcome.instructions = fast.counted;
    outcome.message = "returned after " + withCommas(fast.counted) + " instructions";
    return true;
  }
  // Again from the start, one instruction at a time, to find the exact one.
  Pass exact;
  exact.input = &input;
  exact.placement = &placement;
  exact.exact = true;
  if (!runPass(exact, outcome, error, held)) return false;
  held.reset();
  if (exact.limitHit && exact.trigger == Trigger::kNone) {
    outcome.end = RunEnd::kLimit;
    outcome.instructions = exact.started;
    outcome.message = "stopped at the limit of " + withCommas(input.maxInstructions) +
                      (input.maxInstructions == 1 ? " instruction" : " instructions") +
                      " (--max-instructions), at " + instructionAt(input, placement, exact.endPc);
    return true;
  }
  if (exact.trigger == Trigger::kNone && exact.returned) {
    // What stopped user mode does not stop machine mode (a machine CSR).
    outcome.end = RunEnd::kReturned;
    outcome.instructions = exact.started;
    outcome.message = "returned after " + withCommas(exact.started) + " instructions";
    return true;
  }
  const Pass& p = exact.trigger != Trigger::kNone ? exact : fast;
  outcome.end = RunEnd::kStopped;
  const uint64_t pc = p.havePc ? p.lastPc : p.hookPc;
  outcome.instructions = p.havePc && p.started > 0 ? p.started - 1 : fast.counted;
  const std::string by = ", by the instruction at " + instructionAt(input, placement, pc);
  bool overflow = false;
  const std::string bytes = kxc_tools::byteCount(p.accessSize);
  switch (p.trigger) {
    case Trigger::kUnmapped:
    case Trigger::kProtected: {
      if (p.access == UC_MEM_FETCH_UNMAPPED || p.access == UC_MEM_FETCH_PROT) {
        outcome.message = "jump to " + hexText(p.address) + ", " +
                          describeAccess(placement, p.address, overflow) +
                          (p.access == UC_MEM_FETCH_PROT ? ", which does not execute" : "") +
                          ", from " + instructionAt(input, placement, pc);
        outcome.instructions = p.havePc ? p.started : fast.counted;
        break;
      }
      const bool write = p.access == UC_MEM_WRITE_UNMAPPED || p.access == UC_MEM_WRITE_PROT;
      const std::string where = describeAccess(placement, p.address, overflow);
      outcome.stackOverflowed = overflow;
      outcome.message = std::string(overflow ? "stack overflow: " : "") +
                        (write ? "write of " : "read of ") + bytes + " at " + hexText(p.address) +
                        ", " + where +
                        (p.access == UC_MEM_WRITE_PROT ? ", which is read-only" : "") + by;
      break;
    }
    case Trigger::kImemRead:
      outcome.message = "data read of " + bytes + " at " + hexText(p.address) + ", " +
                        describeAccess(placement, p.address, overflow) +
                        " (code linked for another memory map reads its constants there; link "
                        "with examples/kernel.ld)" +
                        by;
      break;
    case Trigger::kStackSlack:
      outcome.stackOverflowed = true;
      outcome.message = "stack overflow: write of " + bytes + " at " + hexText(p.address) + ", " +
                        bytesText(stack->start - p.address) + " below the SPU stack (" +
                        bytesText(stack->size) + ")" + by;
      break;
    case Trigger::kStackPointer: {
      outcome.stackOverflowed = true;
      outcome.instructions = p.havePc ? p.started : fast.counted;
      outcome.message = "stack overflow: sp at " + hexText(p.badSp) + ", " +
                        bytesText(stack->start - p.badSp) + " below the SPU stack (" +
                        bytesText(stack->size) + "), set by the instruction at " +
                        instructionAt(input, placement, p.badSite);
      break;
    }
    case Trigger::kInterrupt:
    case Trigger::kInvalid: {
      unsigned length = 0;
      const uint32_t bits = instructionBits(input, pc, length);
      // The engine takes c.ebreak for an illegal instruction.
      const bool isEbreak = (length == 2 && bits == 0x9002) || (length == 4 && bits == 0x00100073);
      const bool illegal = (p.trigger == Trigger::kInvalid || p.interrupt == 2) && !isEbreak;
      const uint64_t codeEnd = input.map.instructions + input.instructions.size();
      const PlacedBuffer& code = placement.buffers[0];
      if (illegal && pc >= codeEnd && pc < code.mapStart + code.mapSize) {
        // Past the code but within its last page, where the engine finds zeroes.
        outcome.message = "jump out of the code: to " + hexText(pc) + ", " +
                          std::to_string(pc - codeEnd) +
                          " bytes past the end of the instruction buffer (" +
                          withCommas(input.instructions.size()) + " bytes)";
      } else if (illegal && input.floatUnitOff && usesFloatUnit(bits, length, input.xlen)) {
        outcome.message =
            "a floating-point instruction, but the kernel's attributes name no F "
            "(Tag_RISCV_arch \"" +
            input.arch + "\"): the unit is off (mstatus.FS), as on a core without one" + by;
      } else if (illegal) {
        outcome.message = explainIllegal(bits, length) + by;
      } else if (p.interrupt == 3 || isEbreak) {
        outcome.message = "ebreak" + by;
      } else if (p.interrupt == 8 || p.interrupt == 9 || p.interrupt == 11) {
        outcome.message = "ecall (the SPU has no environment to call)" + by;
      } else if (p.interrupt == 0 || p.interrupt == 4 || p.interrupt == 6) {
        outcome.message =
            "misaligned access or jump (trap " + std::to_string(p.interrupt) + ")" + by;
      } else {
        outcome.message = "trap " + std::to_string(p.interrupt) + by;
      }
      break;
    }
    case Trigger::kPrivileged: {
      unsigned length = 0;
      outcome.message = privilegedMessage(instructionBits(input, pc, length)) + by;
      break;
    }
    case Trigger::kCsrWrite:
      outcome.message = privilegedCsrWriteMessage(p.csr) + by;
      break;
    case Trigger::kEngine:
    case Trigger::kNone: {
      // Machine mode waits at wfi, where user mode traps it as privileged:
      // the same words either way.
      unsigned length = 0;
      if (const uint32_t bits = instructionBits(input, pc, length);
          bits == 0x10500073 && length == 4) {
        outcome.message = privilegedMessage(bits) + by;
        break;
      }
      outcome.message = std::string("the emulator stopped: ") + engine().strerror(p.error) +
                        " at " + instructionAt(input, placement, pc);
      break;
    }
  }
  return true;
}

}  // namespace kxc_run
