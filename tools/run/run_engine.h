// Places a kernel's buffers in the memory map and runs its SPU code on the
// Unicorn engine: a fast pass that counts by blocks, and on a stop a second,
// instruction-by-instruction pass that finds the exact instruction.
#ifndef KXC_RUN_RUN_ENGINE_H
#define KXC_RUN_RUN_ENGINE_H

#include <cstdint>
#include <string>
#include <vector>

#include "memory_map/memory_map.h"
#include "run/run_arguments.h"
#include "run/stop_disassembly.h"

namespace kxc_run {

// One placed buffer: where it is and what the SPU may do there.
struct PlacedBuffer {
  kxc_map::Region region;
  int argument = -1;  // for argument buffers
  uint64_t start = 0, size = 0;
  uint64_t mapStart = 0, mapSize = 0;  // whole pages
};

struct RunInput {
  unsigned xlen = 32;
  FloatAbi floatAbi = FloatAbi::kSoft;
  std::vector<uint8_t> instructions, constants, localImage;
  uint64_t localBytes = 0;  // footprint plus async-copy reserve
  uint64_t stackBytes = 0;
  std::vector<Argument> arguments;  // addresses set by placeBuffers
  uint64_t maxInstructions = 100'000'000;
  kxc_map::MemoryMap map;
  // The kernel's Tag_RISCV_arch names no F, D, Q or G: the floating-point
  // unit starts off (mstatus.FS 0), as on a core without one.
  bool floatUnitOff = false;
  std::string arch;
  // The text of a stop's instruction, during runKernel only; null: bytes only.
  const InstructionText* instructionText = nullptr;
};

struct Placement {
  std::vector<PlacedBuffer> buffers;
  uint64_t returnAddress = 0;
  uint64_t entrySp = 0;
  uint64_t stackBottom = 0;
};

// Lays every buffer out in the map and sets the arguments' addresses.
// Returns false with the reason when the kernel does not fit the map.
bool placeBuffers(RunInput& input, Placement& placement, std::string& error);

enum class RunEnd { kReturned, kStopped, kLimit };

struct CounterRead {
  const char* name;
  uint64_t offset;  // in the instruction buffer
  uint64_t count;
};

// Bytes a run changed in the mapped slack of a region: before an argument
// buffer's start, or past local memory's end, within their pages.
struct StrayWrite {
  std::string first, last;  // "ARG0-0x4", "LOCAL+0x28": the lowest and highest changed byte
  uint64_t bytes = 0;       // how many changed
  std::string where;        // "before argument 0", "past local memory's 40 bytes"
};

struct RunOutcome {
  RunEnd end = RunEnd::kReturned;
  std::string message;
  uint64_t instructions = 0;
  uint64_t registers[64] = {};
  uint64_t stackUsed = 0;                           // from the entry's sp down
  bool stackOverflowed = false;                     // the run stopped below the SPU stack
  std::vector<std::vector<uint8_t>> argumentBytes;  // per argument (pointers only filled)
  std::vector<uint8_t> localAfter;
  std::vector<CounterRead> counterReads;
  std::vector<StrayWrite> strayWrites;
};

// Runs the placed kernel. Returns false with the reason when the engine
// cannot be started.
bool runKernel(const RunInput& input, const Placement& placement, RunOutcome& outcome,
               std::string& error);

// "IMEM+0x28" and the like for an address, or its hex when no region holds it.
std::string whereIs(const Placement& placement, uint64_t address);

}  // namespace kxc_run

#endif
