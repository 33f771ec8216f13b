/*
 * Converts between argument texts and the values a kernel receives, and lays those values out for
 * the call. describeCode turns a signature code into a word, parseArgument reads a text by that
 * word into a scalar or a buffer's bytes, and assignArguments spreads scalars and buffer addresses
 * over registers and stack. formatElement goes the other way, from bytes to text. The kinds they
 * work by come from one table of scalar words, and multi-byte values are little-endian throughout.
 */
#include "run/run_arguments.h"

#include <locale.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/quoted.h"
#include "support/file_io.h"

namespace kxc_run {

using namespace kxc_tools;
namespace {

struct Word {
  const char* name;
  uint64_t code;
  ValueKind kind;
};

// The scalar words; a pointer word is its scalar's code with the value bit
// swapped for the pointer bit and a "p".
const Word kWords[] = {
    {"u8", 0x809, {8, false, false, false}},   {"u16", 0x811, {16, false, false, false}},
    {"u32", 0x821, {32, false, false, false}}, {"u64", 0x841, {64, false, false, false}},
    {"s8", 0x808, {8, true, false, false}},    {"s16", 0x810, {16, true, false, false}},
    {"s32", 0x820, {32, true, false, false}},  {"s64", 0x840, {64, true, false, false}},
    {"f32", 0x880, {32, false, true, false}},  {"j64", 0x400000000800, {64, false, false, true}},
};
// For u32, 0x821 loses the value bit and gains the pointer bit: 0x421 is u32p.
constexpr uint64_t kValueBit = 0x800, kPointerBit = 0x400, kUnrecognised = 0x8000000000;
constexpr uint64_t kH32 = 0x10000000000;

const Word* wordNamed(const std::string& name) {
  for (const Word& w : kWords)
    if (name == w.name) return &w;
  return nullptr;
}

// The C locale, so that a float reads and prints as it does there whatever
// locale the library's caller set (a decimal comma would cut "1.5" short).
locale_t cLocale() {
  // Made once, on first use, and kept for the life of the process; it is null if newlocale fails,
  // so each user tests it and falls back to the current locale.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

// strtof in the C locale.
float strtofC(const char* text, char** end) {
  const locale_t c = cLocale();
  return c != static_cast<locale_t>(0) ? strtof_l(text, end, c) : std::strtof(text, end);
}

std::string hexCode(uint64_t code) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016" PRIx64, code);
  return text;
}

// A whole number in decimal (with a sign) or 0x hex; hex gives the bits.
bool parseInteger(const std::string& text, bool& negative, uint64_t& magnitude, bool& isHex) {
  size_t at = 0;
  negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  isHex = text.size() > at + 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X');
  if (isHex) at += 2;
  if (at >= text.size()) return false;
  uint64_t value = 0;
  const unsigned radix = isHex ? 16 : 10;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (isHex && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (isHex && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    // Tests before multiplying, since the product would wrap unnoticed: for 18446744073709551616,
    // value is 1844674407370955161 at the last digit 6, above the limit of 1844674407370955160, so
    // the text is refused.
    if (value > (UINT64_MAX - digit) / radix) return false;
    value = value * radix + digit;
  }
  magnitude = value;
  return true;
}

// One value of a kind into its bits; the reason when it does not fit.
bool parseValue(const ValueKind& kind, const std::string& text, uint64_t& bits,
                std::string& reason) {
  if (kind.isFloat) {
    // Decimal only: no hex float, no space strtof would skip first.
    if (text.empty() || text.find_first_of("xXpP") != std::string::npos ||
        std::isspace(static_cast<unsigned char>(text[0]))) {
      reason = "\"" + echoed(text) + "\" is no decimal number";
      return false;
    }
    char* end = nullptr;
    errno = 0;
    const float value = strtofC(text.c_str(), &end);
    // The whole text must be consumed, and the words nan and inf are refused along with values too
    // large for a float, which strtof returns as infinity.
    if (end == text.c_str() || *end != '\0' || std::isnan(value) || std::isinf(value)) {
      reason = "\"" + echoed(text) + "\" is no finite decimal number";
      return false;
    }
    uint32_t raw;
    std::memcpy(&raw, &value, 4);
    bits = raw;
    return true;
  }
  bool negative, isHex;
  uint64_t magnitude;
  if (!parseInteger(text, negative, magnitude, isHex)) {
    reason = "\"" + echoed(text) + "\" is no number (decimal or 0x hex)";
    return false;
  }
  const uint64_t mask = kind.bits == 64 ? UINT64_MAX : (uint64_t{1} << kind.bits) - 1;
  // Hex gives a bit pattern, so 0xff fits s8 and means -1, while decimal 255 does not. Signed
  // decimals go from -128 to 127 for 8 bits; an unsigned kind takes no minus sign except on zero.
  const bool fits = isHex           ? (!negative && magnitude <= mask)
                    : kind.isSigned ? (negative ? magnitude <= (uint64_t{1} << (kind.bits - 1))
                                                : magnitude <= (mask >> 1))
                                    : (!negative || magnitude == 0) && magnitude <= mask;
  if (!fits) {
    reason = "\"" + echoed(text) + "\" does not fit in " + std::to_string(kind.bits) + " " +
             (kind.isSigned ? "signed" : "unsigned") + " bits";
    return false;
  }
  // Two's complement cut to the width: -1 for s16 becomes 0xffff.
  bits = (negative ? (~magnitude + 1) : magnitude) & mask;
  return true;
}

uint64_t extend(uint64_t bits, unsigned from, bool signExtend) {
  if (from >= 64) return bits;
  const uint64_t mask = (uint64_t{1} << from) - 1;
  bits &= mask;
  // With from 8 and sign extension, 0x80 becomes 0xffffffffffffff80; without it, it stays 0x80.
  if (signExtend && (bits >> (from - 1)) & 1) bits |= ~mask;
  return bits;
}

void putStack(std::vector<uint8_t>& stack, size_t at, uint64_t value, unsigned bytes) {
  if (stack.size() < at + bytes) stack.resize(at + bytes, 0);
  for (unsigned i = 0; i < bytes; ++i) stack[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::string echoed(const std::string& text) { return kx_compiler::escapedCut(text, 256); }

// Looks the code up exactly, as a scalar and then as its pointer form. Only those matches are
// marked passable; the rest get a name for messages and are refused by parseArgument: h32 or h32p
// with the unrecognised bit ignored, otherwise the code in hex.
ArgumentWord describeCode(uint64_t code) {
  ArgumentWord w;
  w.code = code;
  for (const Word& entry : kWords) {
    if (code == entry.code) {
      w.word = entry.name;
      w.kind = entry.kind;
      w.passable = true;
      return w;
    }
    if (code == ((entry.code & ~kValueBit) | kPointerBit)) {
      w.word = std::string(entry.name) + "p";
      w.kind = entry.kind;
      w.pointer = w.passable = true;
      return w;
    }
  }
  if ((code & ~kUnrecognised) == (kH32 | kValueBit)) {
    w.word = "h32";
  } else if ((code & ~kUnrecognised) == (kH32 | kPointerBit)) {
    w.word = "h32p";
  } else {
    w.word = hexCode(code);
  }
  return w;
}

// A buffer ends on its last element's end, where its pages end, so that a
// step past it faults; a size that is no whole number of elements would
// leave the bytes of a last, partial element mapped.
static bool wholeElements(const std::string& who, const ArgumentWord& word,
                          const Argument& argument, std::string& error) {
  const uint64_t element = word.kind.bits / 8;
  // An empty buffer passes, as 0 is a multiple of any size; 6 bytes for u32p do not.
  if (element <= 1 || argument.bytes.size() % element == 0) return true;
  error = who + ": " + std::to_string(argument.bytes.size()) + " bytes are no whole number of " +
          std::to_string(element) + "-byte elements (give a multiple of " +
          std::to_string(element) + ")";
  return false;
}

// Fills argument from one text, or returns false with an error naming the index and word. argument
// has to arrive with empty bytes, because list elements are appended. A pointer's address is not
// set here; assignArguments needs it later.
bool parseArgument(unsigned index, const ArgumentWord& word, const std::string& text,
                   Argument& argument, std::string& error) {
  argument.word = word;
  const std::string who = "argument " + std::to_string(index) + " (" + word.word + ")";
  if (!word.passable) {
    error = who + ": the word cannot be passed (the import marks it unrecognised)";
    return false;
  }
  std::string reason;
  if (!word.pointer) {
    if (!parseValue(word.kind, text, argument.scalar, reason)) {
      error = who + ": " + reason;
      return false;
    }
    return true;
  }
  if (!text.empty() && text[0] == '@') {
    const std::string path = text.substr(1);
    std::string reason;
    if (!readWholeFile(path, argument.bytes, &reason, kMaxBufferBytes)) {
      error = who + ": cannot read \"" + echoed(path) + "\"" + fileErrorReason(reason, path);
      return false;
    }
    return wholeElements(who, word, argument, error);
  }
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    error = who + ": \"" + echoed(text) +
            "\" is no buffer (give @FILE, a typed list such as u32:1,2,3, or zero:BYTES)";
    return false;
  }
  const std::string type = text.substr(0, colon), rest = text.substr(colon + 1);
  if (type == "zero") {
    bool negative, isHex;
    uint64_t bytes;
    if (!parseInteger(rest, negative, bytes, isHex) || negative || bytes > kMaxBufferBytes) {
      error = who + ": \"" + echoed(rest) + "\" is no byte count (at most 268435456)";
      return false;
    }
    argument.bytes.assign(bytes, 0);
    return wholeElements(who, word, argument, error);
  }
  const Word* listWord = wordNamed(type);
  if (listWord == nullptr) {
    error = who + ": \"" + type + "\" is no list type (u8 ... s64, f32, j64, or zero)";
    return false;
  }
  // The names must match exactly: a u32 list is refused for an s32p buffer though the sizes agree.
  if (std::string(listWord->name) + "p" != word.word) {
    error = who + ": a " + type + " list for a " + word.word + " buffer";
    return false;
  }
  const unsigned size = listWord->kind.bits / 8;
  size_t at = 0;
  unsigned element = 0;
  // Runs at least once, so "u32:" holds one empty item, which parseValue refuses; a trailing comma
  // fails the same way.
  while (true) {
    const size_t comma = rest.find(',', at);
    const std::string item =
        rest.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    uint64_t bits;
    if (!parseValue(listWord->kind, item, bits, reason)) {
      error = who + ", element " + std::to_string(element) + ": " + reason;
      return false;
    }
    for (unsigned i = 0; i < size; ++i)
      argument.bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    ++element;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return true;
}

uint64_t poison(unsigned xlen) {
  return xlen == 64 ? UINT64_C(0xdeadbeefdeadbeef) : UINT64_C(0xdeadbeef);
}

// Follows the RISC-V calling convention: eight integer and eight float registers, then the stack.
// Pointer arguments must already have their addresses. A float under the soft ABI, or once the
// float registers are used up, travels like an integer of its width.
CallFrame assignArguments(const std::vector<Argument>& arguments, unsigned xlen,
                          FloatAbi floatAbi) {
  CallFrame frame;
  const unsigned slot = xlen / 8;
  unsigned nextInt = 0, nextFloat = 0;
  size_t stackAt = 0;
  auto pushInt = [&](uint64_t value) {
    if (nextInt < 8) {
      frame.intUsed[nextInt] = true;
      frame.intRegs[nextInt++] = value;
    } else {
      stackAt = (stackAt + slot - 1) / slot * slot;
      putStack(frame.stack, stackAt, value, slot);
      stackAt += slot;
    }
  };
  for (const Argument& a : arguments) {
    const ValueKind& k = a.word.kind;
    if (a.word.pointer) {
      pushInt(a.address);
    } else if (k.isFloat && floatAbi != FloatAbi::kSoft && nextFloat < 8) {
      frame.floatUsed[nextFloat] = true;
      // The upper 32 bits are set to ones, the NaN boxing that RISC-V requires of a 32-bit float
      // in a wider register.
      frame.floatRegs[nextFloat++] = a.scalar | UINT64_C(0xffffffff00000000);
    } else if (k.bits == 64 && xlen == 32) {
      // Two registers, the low half first; one register left takes the low
      // half and the stack the high half; none left, the stack takes both.
      const uint64_t low = a.scalar & 0xffffffff, high = a.scalar >> 32;
      if (nextInt <= 6) {
        pushInt(low);
        pushInt(high);
      } else if (nextInt == 7) {
        pushInt(low);
        // The stack is written only after all eight integer registers are taken, so stackAt is
        // still 0 here and the high half lands at the bottom of the stack arguments.
        putStack(frame.stack, stackAt, high, 4);
        stackAt += 4;
      } else {
        // A whole 64-bit value starts on a multiple of 8: at offset 4 it moves to 8, and the gap
        // is zero.
        stackAt = (stackAt + 7) / 8 * 8;
        putStack(frame.stack, stackAt, a.scalar, 8);
        stackAt += 8;
      }
    } else {
      // rv64 sign-extends a 32-bit value whatever its signedness; narrower
      // values extend by their own signedness.
      const bool signExtend = k.isSigned || (xlen == 64 && k.bits == 32);
      // On rv64, a u32 of 0x80000000 becomes 0xffffffff80000000, while a u8 of 0xff stays 0xff.
      pushInt(extend(a.scalar, k.bits, signExtend));
    }
  }
  // The convention keeps sp 16-byte aligned, so the area is padded with zeros: 20 bytes become 32,
  // and none stay none.
  frame.stack.resize((frame.stack.size() + 15) / 16 * 16, 0);
  return frame;
}

std::string formatElement(const ValueKind& kind, const uint8_t* at) {
  uint64_t bits = 0;
  for (unsigned i = 0; i < kind.bits / 8; ++i) bits |= uint64_t{at[i]} << (8 * i);
  char text[48];
  if (kind.isFloat) {
    float value;
    const uint32_t raw = static_cast<uint32_t>(bits);
    std::memcpy(&value, &raw, 4);
    // Printed in the C locale, as it was read: a decimal point.
    const locale_t c = cLocale();
    // uselocale switches the calling thread only; the earlier locale is put back after printing,
    // so the caller's setting survives.
    const locale_t before = c != static_cast<locale_t>(0) ? uselocale(c) : static_cast<locale_t>(0);
    // Nine significant digits are enough to read back the same float.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    if (before != static_cast<locale_t>(0)) uselocale(before);
  } else if (kind.opaque) {
    std::snprintf(text, sizeof text, "0x%016" PRIx64, bits);
  } else if (kind.isSigned) {
    // Extended first, so that the s8 byte 0xff prints as -1 and not 255.
    std::snprintf(text, sizeof text, "%" PRId64,
                  static_cast<int64_t>(extend(bits, kind.bits, true)));
  } else {
    std::snprintf(text, sizeof text, "%" PRIu64, bits);
  }
  return text;
}

}  // namespace kxc_run
