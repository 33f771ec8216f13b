/*
 * Turns what a kernel run left behind into one string, either lines of text for a reader or a
 * single JSON object. Both forms draw on the same helpers for changed local memory, the stack
 * sentence and the stack warning, so they agree on those facts. When there is no outcome, they
 * stop after the kernel, the warnings and the status message. Once an outcome is set, the input,
 * placement and facts pointers are followed without a check, so the caller must set them too. The
 * text cuts long lists short, while the JSON limits only the values of a buffer.
 */
#include "run/run_report.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/quoted.h"

namespace kxc_run {
namespace {

// Caps three lists in the text report: signature words, values per argument buffer and changed
// local ranges. Each one says how many it left out.
constexpr size_t kShownElements = 16;
// A buffer's values in the JSON report, at most; the rest are counted
// ("more"), and --dump writes them all.
constexpr size_t kJsonElements = 65536;

// The digits are a minimum width, padded with zeros, so a wider value is still printed whole. The
// longest result, 0x and 16 digits with the terminator, takes 19 of the 24 chars.
std::string hex(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*" PRIx64, digits, value);
  return text;
}

// A comma goes before a digit when the digits left, itself included, are a multiple of three:
// 1234567 has 6 left at index 1 and 3 left at index 4, giving 1,234,567. The test on i keeps 123
// from starting with a comma.
std::string withCommas(uint64_t value) {
  std::string digits = std::to_string(value), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string quoted(const std::string& text) {
  std::string out;
  kx_compiler::appendJsonString(out, text);
  return out;
}

// The float ABI's numeric value is the index, so both tables must stay in the order of the enum.
const char* abiName(const KernelElfFacts& f) {
  static const char* const names32[] = {"ilp32", "ilp32f", "ilp32d", "ilp32q"};
  static const char* const names64[] = {"lp64", "lp64f", "lp64d", "lp64q"};
  return (f.xlen == 32 ? names32 : names64)[static_cast<int>(f.floatAbi)];
}

// Reads only the low 32 bits, as a single-precision value. Nine significant digits are enough to
// tell any two floats apart.
std::string floatText(uint64_t raw) {
  float value;
  const uint32_t low = static_cast<uint32_t>(raw);
  std::memcpy(&value, &low, 4);
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

// A run of adjacent changed bytes, with its offset counted from the start of local memory.
struct Change {
  uint64_t offset, size;
};

// Compares local memory after the run with its starting image, taking bytes past the image's end
// as zero. With image {1, 2} and result {1, 3, 5, 0}, bytes 1 and 2 differ and join into one
// range, offset 1 and size 2. A byte rewritten with its old value does not show.
std::vector<Change> localChanges(const RunInput& in, const RunOutcome& out) {
  std::vector<Change> changes;
  for (uint64_t at = 0; at < out.localAfter.size(); ++at) {
    const uint8_t before = at < in.localImage.size() ? in.localImage[at] : 0;
    if (out.localAfter[at] == before) continue;
    if (!changes.empty() && changes.back().offset + changes.back().size == at)
      ++changes.back().size;
    else
      changes.push_back({at, 1});
  }
  return changes;
}

std::string stackLine(const ReportInput& r) {
  const RunOutcome& o = *r.outcome;
  // Below the stack the bytes are not the stack's to measure.
  if (o.stackOverflowed)
    return "used more than the " + withCommas(r.input->stackBytes) +
           " reserved: the run stopped on a stack overflow" +
           (r.facts->hasDeclaredStack ? " (" + withCommas(r.facts->declaredStack) + " declared)"
                                      : std::string());
  // With 1,200 bytes used, 1,024 declared and 4,096 reserved this reads "used 1,200 bytes: more
  // than the 1,024 declared, within the 4,096 reserved". Using exactly the limit counts as within.
  std::string line = "used " + withCommas(o.stackUsed) + " bytes";
  if (r.facts->hasDeclaredStack)
    line += std::string(": ") + (o.stackUsed > r.facts->declaredStack ? "more than" : "within") +
            " the " + withCommas(r.facts->declaredStack) + " declared,";
  line += std::string(o.stackUsed > r.input->stackBytes ? " more than" : " within") + " the " +
          withCommas(r.input->stackBytes) + " reserved";
  return line;
}

// What the run found beside the misfits: a stack used past its declared
// size ran on the LinkOut's margin, which another run may not leave it.
std::vector<std::string> runWarnings(const ReportInput& r) {
  std::vector<std::string> warnings;
  const RunOutcome& o = *r.outcome;
  if (!o.stackOverflowed && r.facts->hasDeclaredStack && o.stackUsed > r.facts->declaredStack)
    warnings.push_back("the SPU stack: the run used " + withCommas(o.stackUsed) +
                       " bytes, more than the " + withCommas(r.facts->declaredStack) +
                       " that .qova.stack.rv declares: it ran on the margin the device adds; "
                       "declare at least " +
                       withCommas(o.stackUsed) + " (kxc-pack --stacks)");
  return warnings;
}

// Appends a buffer's first values (at most limit), each after separator;
// returns how many there are in all.
size_t appendElements(std::string& out, const Argument& a, const std::vector<uint8_t>& bytes,
                      size_t limit, bool json) {
  // The element width must be at least 8 bits, or the division below is by zero. Trailing bytes
  // that do not fill an element are dropped: 10 bytes of 32-bit values count as 2.
  const unsigned size = a.word.kind.bits / 8;
  const size_t count = bytes.size() / size;
  for (size_t i = 0; i < count && i < limit; ++i) {
    const std::string value = formatElement(a.word.kind, bytes.data() + i * size);
    out += json ? (i ? ", " : "") : " ";
    // 64-bit numbers and non-finite floats are strings in JSON: its
    // numbers cannot hold them.
    const bool text = json && (a.word.kind.opaque || a.word.kind.bits == 64 ||
                               value.find_first_of("in") != std::string::npos);
    out += text ? quoted(value) : value;
  }
  return count;
}

}  // namespace

std::string reportText(const ReportInput& r) {
  std::string t;
  if (r.facts != nullptr) {
    t += "kernel: rv" + std::to_string(r.facts->xlen) + ", " + abiName(*r.facts) + ", " +
         std::to_string(r.signature.size()) + " argument" + (r.signature.size() == 1 ? "" : "s");
    for (size_t i = 0; i < r.signature.size() && i < kShownElements; ++i)
      t += (i ? "," : ": ") + r.signature[i].word;
    if (r.signature.size() > kShownElements)
      t += ",... (" + withCommas(r.signature.size() - kShownElements) + " more)";
    t += "\n";
  }
  for (const std::string& m : r.misfits) t += "warning: " + m + "\n";
  for (const std::string& w : r.entryWarnings) t += "warning: " + w + "\n";
  // The warnings are already in the text here, so a kernel that never ran still reports them.
  if (r.outcome == nullptr) return t + r.statusWord + ": " + r.message + "\n";
  const RunOutcome& o = *r.outcome;
  const RunInput& in = *r.input;
  t += (r.status == 0 ? "" : r.statusWord + ": ") + o.message + "\n";
  t += "instructions: " + withCommas(o.instructions) + "\n";
  // Integer registers come first in the array, so 10 and 11 are a0 and a1. The floating-point ones
  // start at 32, which puts fa0 at 42.
  const uint64_t a0 = o.registers[10], a1 = o.registers[11];
  // On RV32 the value is narrowed to 32 bits before it is widened, so 0xffffffff prints as -1 and
  // not 4294967295.
  t += "return: a0 = " + hex(a0, in.xlen / 4) + " (" +
       std::to_string(in.xlen == 32 ? static_cast<int64_t>(static_cast<int32_t>(a0))
                                    : static_cast<int64_t>(a0)) +
       ")";
  // RV32 returns a 64-bit value with its low half in a0 and its high half in a1: a1 = 1 and a0 = 2
  // give 0x0000000100000002. This needs the upper half of the stored a0 to be zero.
  if (in.xlen == 32) t += ", a0:a1 = " + hex(a1 << 32 | a0, 16);
  if (in.floatAbi != FloatAbi::kSoft) t += ", fa0 = " + floatText(o.registers[42]);
  t += "\n";
  for (const PlacedBuffer& b : r.placement->buffers) {
    // Must come before the lookups below: a buffer that is not an argument keeps the index -1,
    // which would turn into a huge subscript.
    if (b.region != kxc_map::Region::kArguments) continue;
    const Argument& a = in.arguments[static_cast<size_t>(b.argument)];
    const std::vector<uint8_t>& bytes = o.argumentBytes[static_cast<size_t>(b.argument)];
    t += "argument " + std::to_string(b.argument) + " (" + a.word.word + ", " + withCommas(b.size) +
         (b.size == 1 ? " byte at " : " bytes at ") + hex(b.start, 8) + "):";
    const size_t count = appendElements(t, a, bytes, kShownElements, false);
    if (count > kShownElements) t += " ... (" + withCommas(count - kShownElements) + " more)";
    t += "\n";
  }
  const std::vector<Change> changes = localChanges(in, o);
  t += "local memory:";
  if (changes.empty()) t += " unchanged";
  for (size_t i = 0; i < changes.size() && i < kShownElements; ++i)
    t += (i ? ", LOCAL+" : " changed LOCAL+") + hex(changes[i].offset, 1) + " (" +
         std::to_string(changes[i].size) + " byte" + (changes[i].size == 1 ? "" : "s") + ")";
  if (changes.size() > kShownElements)
    t += " ... (" + std::to_string(changes.size() - kShownElements) + " more ranges)";
  t += "\n";
  t += "SPU stack: " + stackLine(r) + "\n";
  for (const std::string& w : runWarnings(r)) t += "warning: " + w + "\n";
  for (const CounterRead& c : o.counterReads)
    t += std::string("note: ") + c.name + " at IMEM+" + hex(c.offset, 1) + " ran " +
         withCommas(c.count) + " time" + (c.count == 1 ? "" : "s") +
         ": its values come from the host, not the SPU\n";
  return t;
}

// Builds the object by hand, piece by piece, so each branch has to leave the brackets balanced.
// The "run" key is present either way, as null when there is no outcome.
std::string reportJson(const ReportInput& r) {
  std::string j = "{\"tool\": \"kxc-run\", \"format\": 1, \"status\": " + quoted(r.statusWord) +
                  ", \"message\": " + quoted(r.outcome != nullptr ? r.outcome->message : r.message);
  if (r.facts != nullptr)
    j += ", \"kernel\": {\"xlen\": " + std::to_string(r.facts->xlen) +
         ", \"abi\": " + quoted(abiName(*r.facts)) + "}";
  j += ", \"signature\": [";
  for (size_t i = 0; i < r.signature.size(); ++i)
    j += (i ? ", " : "") + quoted(r.signature[i].word);
  j += "], \"warnings\": [";
  // A copy, since the stack warning is added to it. Here all warnings share one list, while the
  // text prints the stack warning after the run's results.
  std::vector<std::string> warnings = r.misfits;
  warnings.insert(warnings.end(), r.entryWarnings.begin(), r.entryWarnings.end());
  if (r.outcome != nullptr)
    for (std::string& w : runWarnings(r)) warnings.push_back(std::move(w));
  for (size_t i = 0; i < warnings.size(); ++i) j += (i ? ", " : "") + quoted(warnings[i]);
  j += "]";
  if (r.outcome == nullptr) return j + ", \"run\": null}\n";
  const RunOutcome& o = *r.outcome;
  const RunInput& in = *r.input;
  j += ", \"run\": {\"instructions\": " + std::to_string(o.instructions);
  // Registers are written as hex strings because many JSON readers hold numbers as doubles, which
  // lose exactness above 2^53.
  j += ", \"a0\": " + quoted(hex(o.registers[10], in.xlen / 4));
  j += ", \"a1\": " + quoted(hex(o.registers[11], in.xlen / 4));
  // Raw bits at full width, written whatever the float ABI is; the text shows fa0 only for a
  // hard-float one.
  j += ", \"fa0\": " + quoted(hex(o.registers[42], 16));
  j += ", \"buffers\": [";
  // Tracks the comma separately, because skipped buffers mean the first one written need not be
  // the first in the placement.
  bool first = true;
  for (const PlacedBuffer& b : r.placement->buffers) {
    if (b.region != kxc_map::Region::kArguments) continue;
    const Argument& a = in.arguments[static_cast<size_t>(b.argument)];
    const std::vector<uint8_t>& bytes = o.argumentBytes[static_cast<size_t>(b.argument)];
    j += std::string(first ? "" : ", ") + "{\"argument\": " + std::to_string(b.argument) +
         ", \"type\": " + quoted(a.word.word) + ", \"address\": " + quoted(hex(b.start, 8)) +
         ", \"bytes\": " + std::to_string(b.size) + ", \"values\": [";
    first = false;
    // Writes the values straight into the open array, and the total it returns then gives "more",
    // which is 0 when everything fitted.
    const size_t count = appendElements(j, a, bytes, kJsonElements, true);
    j += "], \"more\": " + std::to_string(count > kJsonElements ? count - kJsonElements : 0) + "}";
  }
  j += "], \"local_changes\": [";
  const std::vector<Change> changes = localChanges(in, o);
  for (size_t i = 0; i < changes.size(); ++i)
    j += (i ? ", " : "") + std::string("{\"offset\": ") + std::to_string(changes[i].offset) +
         ", \"bytes\": " + std::to_string(changes[i].size) + "}";
  // A kernel without a declared stack size gets null here, which keeps it distinct from one that
  // declares 0.
  j += "], \"stack\": {\"used\": " + std::to_string(o.stackUsed) + ", \"declared\": " +
       (r.facts->hasDeclaredStack ? std::to_string(r.facts->declaredStack) : "null") +
       ", \"reserved\": " + std::to_string(in.stackBytes) +
       ", \"overflowed\": " + (o.stackOverflowed ? "true" : "false") +
       ", \"text\": " + quoted(stackLine(r)) + "}, \"counter_reads\": [";
  for (size_t i = 0; i < o.counterReads.size(); ++i)
    j += (i ? ", " : "") + std::string("{\"name\": ") + quoted(o.counterReads[i].name) +
         ", \"offset\": " + std::to_string(o.counterReads[i].offset) +
         ", \"count\": " + std::to_string(o.counterReads[i].count) + "}";
  return j + "]}}\n";
}

}  // namespace kxc_run
