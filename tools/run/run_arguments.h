// A kernel's arguments from their texts, by the signature's type codes, and
// where the RISC-V psABI calling convention puts them.
#ifndef KXC_RUN_RUN_ARGUMENTS_H
#define KXC_RUN_RUN_ARGUMENTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "run/kernel_elf_facts.h"

namespace kxc_run {

// A scalar's kind, or a pointer's element kind.
struct ValueKind {
  unsigned bits = 32;  // 8, 16, 32, 64
  bool isSigned = false;
  bool isFloat = false;
  bool opaque = false;  // j64
};

struct ArgumentWord {
  uint64_t code = 0;
  std::string word;  // "u32p", or the code in hex when it has no word
  bool pointer = false;
  bool passable = false;  // h32 and unrecognised words are not
  ValueKind kind;
};

// The signature word of a type code.
ArgumentWord describeCode(uint64_t code);

struct Argument {
  ArgumentWord word;
  uint64_t scalar = 0;         // the value's bits (f32: its IEEE bits)
  std::vector<uint8_t> bytes;  // a pointer's buffer
  uint64_t address = 0;        // where the buffer is placed
};

// Reads one argument's text for its word. Returns false with a usage
// message naming the argument and its word.
// The most bytes a pointer argument's buffer may hold (zero:BYTES, @FILE).
constexpr uint64_t kMaxBufferBytes = uint64_t{1} << 28;

// A text the user gave, as a message echoes it: controls, DEL and
// ill-formed UTF-8 escaped, cut after 256 bytes with "...".
std::string echoed(const std::string& text);

bool parseArgument(unsigned index, const ArgumentWord& word, const std::string& text,
                   Argument& argument, std::string& error);

// Where the entry receives its arguments.
struct CallFrame {
  uint64_t intRegs[8] = {};
  bool intUsed[8] = {};
  uint64_t floatRegs[8] = {};  // raw 64 bits, NaN-boxed
  bool floatUsed[8] = {};
  std::vector<uint8_t> stack;  // from the entry's sp upward
};

// Lays the arguments out by the psABI of the kernel's XLEN and float ABI.
CallFrame assignArguments(const std::vector<Argument>& arguments, unsigned xlen, FloatAbi floatAbi);

// The poison that unused argument registers hold.
uint64_t poison(unsigned xlen);

// An element of a buffer, as text (for the report).
std::string formatElement(const ValueKind& kind, const uint8_t* at);

}  // namespace kxc_run

#endif
