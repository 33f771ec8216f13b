/*
 * Reads a memory map from text and describes the five regions that hold a kernel's buffers.
 * parseMemoryMap splits the text into lines and words, finds each key through fileKey, checks each
 * address and hands the map over only when the whole text passes. Parser, name functions and
 * describeMap all lean on the order of the Region enumerators: kRegions, the name tables, the
 * fields array and the size texts are indexed by it, so a new region must go in at the same place
 * in each.
 */
#include "memory_map/memory_map.h"

#include <cstdio>
#include <vector>

#include "common/quoted.h"

namespace kxc_map {
namespace {

constexpr Region kRegions[kRegionCount] = {Region::kInstructions, Region::kConstants,
                                           Region::kLocal, Region::kStack, Region::kArguments};

// Accepts decimal, or hex after 0x or 0X, and sets value only on success. A leading zero does not
// mean octal: "010" is ten. A bare "0x" is too short for the hex branch and fails at its x.
bool parseAddress(const std::string& word, uint64_t& value) {
  if (word.empty()) return false;
  int radix = 10;
  size_t at = 0;
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    radix = 16;
    at = 2;
  }
  // Knows the radix, so an underscore in a hex number may stand between letters, as in 0xa_b,
  // while "0x_1" and "1__0" are refused.
  auto isDigit = [&](char c) {
    return (c >= '0' && c <= '9') ||
           (radix == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
  };
  uint64_t v = 0;
  for (; at < word.size(); ++at) {
    const char c = word[at];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c == '_' && at > 0 && at + 1 < word.size() && isDigit(word[at - 1]) &&
               isDigit(word[at + 1])) {
      continue;  // between two digits only: 0x2000_0000
    } else {
      return false;
    }
    // Tests before multiplying, so v never wraps. In decimal, with v at 1844674407370955161, a
    // last digit of 5 still fits and gives UINT64_MAX; a 6 lowers the bound to 1844674407370955160
    // and is refused.
    if (v > (UINT64_MAX - digit) / radix) return false;
    v = v * radix + digit;
  }
  value = v;
  return true;
}

// A word of the file as a message quotes it: escaped, cut when long.
std::string shown(const std::string& word) {
  return kx_compiler::quoted(word.data(), word.size(), 64);
}

// Eight digits are a minimum: 4096 gives 0x00001000, and a larger value simply widens, up to 16
// digits, which the buffer holds.
std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

uint64_t MemoryMap::base(Region region) const {
  switch (region) {
    case Region::kInstructions:
      return instructions;
    case Region::kConstants:
      return constants;
    case Region::kLocal:
      return local;
    case Region::kStack:
      return stackTop;
    case Region::kArguments:
      return arguments;
  }
  // Reached only by a value that is none of the enumerators.
  return 0;
}

unsigned access(Region region) {
  switch (region) {
    case Region::kInstructions:
      return kRead | kExecute;
    case Region::kConstants:
      return kRead;
    default:
      return kRead | kWrite;
  }
}

const char* shortName(Region region) {
  // Indexed by the enumerator's value, so the names must stay in the order Region declares them.
  static const char* const names[] = {"IMEM", "CONST", "LOCAL", "STACK", "ARGS"};
  return names[static_cast<int>(region)];
}

const char* longName(Region region) {
  static const char* const names[] = {"instruction buffer", "constant pool", "local memory",
                                      "SPU stack", "argument buffers"};
  return names[static_cast<int>(region)];
}

const char* fileKey(Region region) {
  static const char* const names[] = {"instructions", "constants", "local", "stack-top",
                                      "arguments"};
  return names[static_cast<int>(region)];
}

bool parseMemoryMap(const std::string& text, MemoryMap& map, std::string& error) {
  // Filled in place of map, so a text that fails at any point leaves the caller's map as it was.
  MemoryMap parsed;
  uint64_t* fields[kRegionCount] = {&parsed.instructions, &parsed.constants, &parsed.local,
                                    &parsed.stackTop, &parsed.arguments};
  // The line each key was found on. Lines count from 1, so 0 means not seen; the numbers also
  // serve the messages about repeated and misordered keys.
  int seenAt[kRegionCount] = {0, 0, 0, 0, 0};
  int number = 0;
  auto fail = [&](const std::string& reason) {
    error = "line " + std::to_string(number) + ": " + reason;
    return false;
  };
  if (text.find('\0') != std::string::npos) {
    number = 1;
    // Counts the line breaks before the zero byte, so the message names the line that holds it.
    for (size_t at = 0; at < text.find('\0'); ++at)
      if (text[at] == '\n') ++number;
    return fail("a zero byte: this is no text file");
  }
  // Lines and words by hand: a stream would take an allocation failure for
  // the end of the text.
  size_t lineStart = 0;
  while (lineStart < text.size()) {
    ++number;
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    std::string line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    // Cut before the words are split, so a comment may touch the address: "local 0x2000#x" reads
    // as 0x2000.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::vector<std::string> words;
    for (size_t at = 0; at < line.size();) {
      // The carriage return counts as blank, so files with CRLF line ends read the same.
      const size_t begin = line.find_first_not_of(" \t\r", at);
      if (begin == std::string::npos) break;
      size_t end = line.find_first_of(" \t\r", begin);
      if (end == std::string::npos) end = line.size();
      words.push_back(line.substr(begin, end - begin));
      at = end;
    }
    if (words.empty()) continue;
    const std::string& key = words[0];
    if (words.size() < 2) return fail(shown(key) + " has no address");
    if (words.size() > 2)
      return fail(shown(words[2]) + " after the address: one key and one address a line");
    const std::string& address = words[1];
    int index = -1;
    for (int r = 0; r < kRegionCount; ++r)
      if (key == fileKey(kRegions[r])) index = r;
    if (index < 0)
      return fail("unknown key " + shown(key) +
                  " (the keys: instructions, constants, local, stack-top, arguments)");
    if (seenAt[index] != 0)
      return fail(shown(key) + " again (first on line " + std::to_string(seenAt[index]) + ")");
    // Needs no starting value: parseAddress sets it whenever it returns true, and a false return
    // leaves the function.
    uint64_t value;
    if (!parseAddress(address, value))
      return fail(shown(address) + " is no address (decimal or 0x hex)");
    // 0x1234 leaves 0x234 over and is refused; 0x2000 passes.
    if (value % kPageSize != 0)
      return fail(key + " " + hex(value) + " is not a multiple of the 4096-byte page");
    // Zero is a valid base for other regions, but a stack that ends at 0 would have no room below
    // it.
    if (value >= kAddressLimit || (kRegions[index] == Region::kStack && value == 0))
      return fail(key + " " + hex(value) + " is not below 0x80000000" +
                  (value == 0 ? " and above 0" : ""));
    seenAt[index] = number;
    *fields[index] = value;
  }
  for (int r = 0; r < kRegionCount; ++r) {
    if (seenAt[r] == 0) {
      ++number;
      return fail(std::string("end of file without \"") + fileKey(kRegions[r]) + "\"");
    }
  }
  // Bases in one order leave each region the room up to the next.
  const uint64_t order[] = {parsed.instructions, parsed.constants, parsed.local, parsed.stackTop,
                            parsed.arguments};
  for (int r = 0; r + 1 < kRegionCount; ++r) {
    // Equal bases are refused too. As all are page multiples, neighbours end up at least 4096
    // bytes apart. The local region, growing up, and the stack, growing down, share the gap
    // between their two addresses.
    if (order[r] >= order[r + 1]) {
      // Blames the line of the later region in the required order, wherever that line stands in
      // the file.
      number = seenAt[r + 1];
      return fail(std::string(fileKey(kRegions[r + 1])) + " " + hex(order[r + 1]) +
                  " is not above " + fileKey(kRegions[r]) + " " + hex(order[r]) +
                  ": the regions come in the order instructions, constants, local, stack-top, "
                  "arguments");
    }
  }
  map = parsed;
  return true;
}

std::string describeMap(const MemoryMap& map) {
  std::string out = "| Region | Address | Access | Size |\n|---|---|---|---|\n";
  const char* sizes[] = {"the instruction buffer (the SPU starts at its offset 0)",
                         "the constant pool", "the local footprint, then the async-copy reserve",
                         "the LinkOut's SPU stack size, ending at the address",
                         "each buffer, then an unmapped page"};
  for (int r = 0; r < kRegionCount; ++r) {
    const unsigned a = access(kRegions[r]);
    // Gives "r-x" for the instruction buffer, "r--" for constants and "rw-" for the rest.
    std::string rights;
    rights += (a & kRead) ? 'r' : '-';
    rights += (a & kWrite) ? 'w' : '-';
    rights += (a & kExecute) ? 'x' : '-';
    out += std::string("| ") + longName(kRegions[r]) + " (`" + shortName(kRegions[r]) + "`) | `" +
           hex(map.base(kRegions[r])) + (kRegions[r] == Region::kStack ? "` (end)" : "`") + " | " +
           rights + " | " + sizes[r] + " |\n";
  }
  return out;
}

}  // namespace kxc_map
