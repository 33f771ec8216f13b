/*
 * Writes a disassembly listing either as text or as members of a JSON object. In both forms
 * instruction builds a record in chunk_ and then moves complete_ to its end, and whole records go
 * to out_ in large writes. A normal run goes start, begin, instruction for each unit, then end.
 * stop closes a listing that broke off: it writes chunk_ up to complete_, which drops a half-built
 * record, and names reached_, the offset after the last whole one.
 */
#include "disasm_print.h"

#include <cstdio>
#include <sstream>

#include "common/quoted.h"
#include "support/json_writer.h"

namespace kxc_tools {

namespace {

constexpr size_t kChunk = 65536;  // one write per chunk, not one per line

const char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, uint64_t value) {
  char buffer[24];
  const int n =
      std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(value));
  out.append(buffer, static_cast<size_t>(n));
}

// A zero addend adds nothing; 16 gives +0x10 and -8 gives -0x8.
void appendAddend(std::string& out, int64_t addend) {
  if (addend > 0) {
    out += "+0x";
    appendHex(out, static_cast<uint64_t>(addend));
  } else if (addend < 0) {
    out += "-0x";
    // Negated as unsigned, because the lowest int64_t has no positive counterpart and negating it
    // as signed would overflow.
    appendHex(out, 0 - static_cast<uint64_t>(addend));
  }
}

// A JSON array of strings, as the report's writer spells them.
std::string jsonStrings(const std::vector<std::string>& texts) {
  std::ostringstream out;
  JsonWriter j(out);
  j.beginArray();
  for (const std::string& t : texts) j.value(t);
  j.endArray();
  return out.str();
}

std::string jsonString(const std::string& text) {
  std::ostringstream out;
  JsonWriter(out).value(text);
  return out.str();
}

}  // namespace

// The extra 4096 bytes leave room for the record that crosses kChunk, so chunk_ need not usually
// grow.
void DisasmOutput::start() { chunk_.reserve(kChunk + 4096); }

// instruction calls this with complete_ at the end of chunk_, so both are then empty and the next
// record starts at 0.
void DisasmOutput::flushComplete() {
  out_.write(chunk_.data(), static_cast<std::streamsize>(complete_));
  chunk_.erase(0, complete_);
  complete_ = chunk_.size();
}

// Goes straight to out_, not through chunk_, so it must come before the first instruction.
void TextDisassembly::begin(const DisasmHeader& h) {
  begun_ = true;
  out_ << "Disassembly of .text, the instruction buffer (" << h.textSize
       << (h.textSize == 1 ? " byte" : " bytes") << "): " << h.triple << ' '
       << (h.features.empty() ? "(base only)" : h.features) << ", from " << h.archFrom << '\n';
  for (const std::string& n : h.notes) out_ << "note: " << n << '\n';
}

void TextDisassembly::instruction(const DisasmInstruction& in) {
  char prefix[64];
  if (!in.symbol.empty()) {
    std::snprintf(prefix, sizeof prefix, "\n%08llx <", static_cast<unsigned long long>(in.offset));
    chunk_ += prefix;
    kx_compiler::appendEscaped(chunk_, in.symbol);
    chunk_ += ">:\n";
  }
  std::snprintf(prefix, sizeof prefix, "%8llx: ", static_cast<unsigned long long>(in.offset));
  chunk_ += prefix;
  // Four byte columns whatever the size, so the text lines up: a 2-byte unit prints two pairs and
  // then six spaces.
  for (uint32_t i = 0; i < 4; ++i) {
    if (i < in.size) {
      chunk_ += kHex[in.bytes[i] >> 4];
      chunk_ += kHex[in.bytes[i] & 15];
      chunk_ += ' ';
    } else {
      chunk_ += "   ";
    }
  }
  chunk_ += "  ";
  chunk_ += in.text;
  chunk_ += '\n';
  for (size_t k = 0; k < in.relocationCount; ++k) {
    const DisasmRelocation& r = in.relocations[k];
    // The empty string padded to 24 columns indents the relocation under its instruction.
    std::snprintf(prefix, sizeof prefix, "%24s%08llx: ", "",
                  static_cast<unsigned long long>(r.offset));
    chunk_ += prefix;
    chunk_ += r.type;
    chunk_ += ' ';
    kx_compiler::appendEscaped(chunk_, r.symbol);
    appendAddend(chunk_, r.addend);
    chunk_ += '\n';
  }
  // From here on the record counts as whole, relocations included. A unit of 4 bytes at 0x1c sets
  // reached_ to 0x20.
  complete_ = chunk_.size();
  reached_ = in.offset + in.size;
  if (chunk_.size() >= kChunk) flushComplete();
}

// The flush comes first because the notes, warnings and error bypass chunk_ and must follow the
// instructions.
void TextDisassembly::end(const DisasmEnd& e) {
  flushComplete();
  if (!begun_) {
    // The image cannot be listed: the tool says so on standard error.
    failed_ = !e.error.empty();
    unlistable_ = e.error;
    return;
  }
  for (const std::string& n : e.notes) out_ << "note: " << n << '\n';
  for (const std::string& w : e.warnings) out_ << "warning: " << w << '\n';
  if (!e.error.empty()) {
    failed_ = true;
    out_ << "error: " << e.error << '\n';
  }
}

// Formats into a fixed buffer, so the message needs no string of its own; a long why is cut.
void TextDisassembly::stop(const char* why) {
  failed_ = true;
  out_.write(chunk_.data(), static_cast<std::streamsize>(complete_));
  char line[160];
  std::snprintf(line, sizeof line, "error: offset 0x%llx: the listing stops here: %s\n",
                static_cast<unsigned long long>(reached_), why);
  out_ << line;
}

// The header's fields of a listing that never began.
const char kNoHeader[] =
    ",\"triple\":\"\",\"features\":\"\",\"extensions_from\":\"\",\"relocatable\":false,"
    "\"text_bytes\":0";

// The leading comma means the caller has already opened an object and written a member. started_
// is set before the reserve, so if that throws, stop does not open the array twice.
void JsonDisassembly::start() {
  out_ << ",\"instructions\":[";
  started_ = true;
  DisasmOutput::start();
}

// Nothing is written here, since the instructions array is open; the fields wait in header_ for
// the summary. The notes are rendered now so that stop can write them as they are.
void JsonDisassembly::begin(const DisasmHeader& h) {
  header_ = ",\"triple\":" + jsonString(h.triple) + ",\"features\":" + jsonString(h.features) +
            ",\"extensions_from\":" + jsonString(h.archFrom) +
            ",\"relocatable\":" + (h.relocatable ? "true" : "false") +
            ",\"text_bytes\":" + std::to_string(h.textSize);
  notes_ = h.notes;
  notesJson_ = jsonStrings(h.notes);
  begun_ = true;  // only once header_ holds it all
}

void JsonDisassembly::instruction(const DisasmInstruction& in) {
  char number[64];
  // The comma leads the record instead of ending it, so cutting at complete_ leaves no trailing
  // comma.
  std::snprintf(number, sizeof number, "%s{\"offset\":%llu,\"size\":%u,\"bytes\":\"",
                count_ != 0 ? "," : "", static_cast<unsigned long long>(in.offset), in.size);
  chunk_ += number;
  for (uint32_t i = 0; i < in.size; ++i) {
    chunk_ += kHex[in.bytes[i] >> 4];
    chunk_ += kHex[in.bytes[i] & 15];
  }
  chunk_ += "\",\"text\":";
  kx_compiler::appendJsonString(chunk_, in.text);
  chunk_ += ",\"symbol\":";
  // An instruction without a label gets null, not an empty string.
  if (in.symbol.empty())
    chunk_ += "null";
  else
    kx_compiler::appendJsonString(chunk_, in.symbol);
  chunk_ += in.data ? ",\"data\":true,\"relocations\":[" : ",\"data\":false,\"relocations\":[";
  for (size_t k = 0; k < in.relocationCount; ++k) {
    const DisasmRelocation& r = in.relocations[k];
    std::snprintf(number, sizeof number, "%s{\"offset\":%llu,\"type\":", k ? "," : "",
                  static_cast<unsigned long long>(r.offset));
    chunk_ += number;
    kx_compiler::appendJsonString(chunk_, r.type);
    chunk_ += ",\"symbol\":";
    kx_compiler::appendJsonString(chunk_, r.symbol);
    // The addend is signed decimal here, where the text listing uses hexadecimal.
    std::snprintf(number, sizeof number, ",\"addend\":%lld}", static_cast<long long>(r.addend));
    chunk_ += number;
  }
  chunk_ += "]}";
  ++count_;
  complete_ = chunk_.size();
  reached_ = in.offset + in.size;
  if (chunk_.size() >= kChunk) flushComplete();
}

// Closes the array and adds the disassembly object, but leaves the caller's outer object open.
// Without a header, kNoHeader supplies the same fields with empty values.
void JsonDisassembly::writeSummary(const std::string& errorJson, const std::string& notesJson,
                                   const std::string& warningsJson) {
  out_ << "],\"disassembly\":{\"error\":" << errorJson << (begun_ ? header_.c_str() : kNoHeader)
       << ",\"notes\":" << notesJson << ",\"warnings\":" << warningsJson << '}';
}

void JsonDisassembly::end(const DisasmEnd& e) {
  flushComplete();
  failed_ = !e.error.empty();
  if (!begun_) unlistable_ = e.error;
  // The header's notes, then those learnt while listing.
  notes_.insert(notes_.end(), e.notes.begin(), e.notes.end());
  // With no new notes the list rendered in begin is reused; otherwise the joined list is rendered
  // afresh.
  writeSummary(e.error.empty() ? "null" : jsonString(e.error),
               e.notes.empty() ? (begun_ ? notesJson_ : "[]") : jsonStrings(notes_),
               jsonStrings(e.warnings));
}

// The array and the summary are closed here too, so the JSON stays well formed. why goes in
// unescaped, so it must be short plain text without quotes or backslashes.
void JsonDisassembly::stop(const char* why) {
  failed_ = true;
  if (!started_) out_ << ",\"instructions\":[";
  out_.write(chunk_.data(), static_cast<std::streamsize>(complete_));
  char error[160];
  std::snprintf(error, sizeof error, "\"offset 0x%llx: the listing stops here: %s\"",
                static_cast<unsigned long long>(reached_), why);
  // Just the header's notes appear, since later notes and the warnings arrive with end.
  out_ << "],\"disassembly\":{\"error\":" << error << (begun_ ? header_.c_str() : kNoHeader)
       << ",\"notes\":" << (begun_ ? notesJson_.c_str() : "[]") << ",\"warnings\":[]}";
}

}  // namespace kxc_tools
