#include "disasm_print.h"

#include <cstdio>
#include <string>

namespace {

std::string hex(uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(value));
  return buffer;
}

std::string addendText(int64_t addend) {
  if (addend > 0) return "+0x" + hex(static_cast<uint64_t>(addend));
  if (addend < 0) return "-0x" + hex(0 - static_cast<uint64_t>(addend));
  return "";
}

// text as a JSON string; bytes outside printable ASCII as \u00XX, as the
// report's writer does, so any symbol name stays valid JSON.
void appendJsonString(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace

void printDisassembly(std::ostream& out, const DisasmListing& l) {
  out << "Disassembly of .text, the instruction buffer (" << l.textSize
      << (l.textSize == 1 ? " byte" : " bytes") << "): " << l.triple << ' '
      << (l.features.empty() ? "(base only)" : l.features) << ", from " << l.archFrom << '\n';
  for (const std::string& n : l.notes) out << "note: " << n << '\n';
  for (const std::string& w : l.warnings) out << "warning: " << w << '\n';
  std::string line;
  char prefix[64];
  // Lines go out in chunks: one write per 64 KiB, not one per line.
  for (const DisasmInstruction& in : l.instructions) {
    if (!in.symbol.empty()) {
      std::snprintf(prefix, sizeof prefix, "\n%08llx <",
                    static_cast<unsigned long long>(in.offset));
      line += prefix;
      line += in.symbol;
      line += ">:\n";
    }
    std::snprintf(prefix, sizeof prefix, "%8llx: ", static_cast<unsigned long long>(in.offset));
    line += prefix;
    for (size_t i = 0; i < 8; i += 2) {
      if (i < in.bytes.size()) {
        line.append(in.bytes, i, 2);
        line += ' ';
      } else {
        line += "   ";
      }
    }
    line += "  ";
    line += in.text;
    line += '\n';
    for (const DisasmRelocation& r : in.relocations) {
      std::snprintf(prefix, sizeof prefix, "%24s%08llx: ", "",
                    static_cast<unsigned long long>(r.offset));
      line += prefix;
      line += r.type;
      line += ' ';
      line += r.symbol;
      line += addendText(r.addend);
      line += '\n';
    }
    if (line.size() >= 65536) {
      out.write(line.data(), static_cast<std::streamsize>(line.size()));
      line.clear();
    }
  }
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void jsonDisassembly(JsonWriter& j, const DisasmListing& l) {
  j.key("disassembly").beginObject().key("error");
  if (l.error.empty())
    j.null();
  else
    j.value(l.error);
  j.key("triple")
      .value(l.triple)
      .key("features")
      .value(l.features)
      .key("extensions_from")
      .value(l.archFrom)
      .key("relocatable")
      .value(l.relocatable)
      .key("text_bytes")
      .value(l.textSize)
      .key("notes")
      .beginArray();
  for (const std::string& n : l.notes) j.value(n);
  j.endArray().key("warnings").beginArray();
  for (const std::string& w : l.warnings) j.value(w);
  j.endArray().endObject().key("instructions").beginArray();
  // Written by hand in chunks of many objects: a long array costs one write
  // per chunk, not one per token.
  std::string chunk;
  size_t inChunk = 0;
  char number[48];
  for (const DisasmInstruction& in : l.instructions) {
    if (inChunk != 0) chunk += ',';
    std::snprintf(number, sizeof number, "{\"offset\":%llu,\"size\":%u,\"bytes\":",
                  static_cast<unsigned long long>(in.offset), in.size);
    chunk += number;
    appendJsonString(chunk, in.bytes);
    chunk += ",\"text\":";
    appendJsonString(chunk, in.text);
    chunk += ",\"symbol\":";
    if (in.symbol.empty())
      chunk += "null";
    else
      appendJsonString(chunk, in.symbol);
    chunk += in.data ? ",\"data\":true,\"relocations\":[" : ",\"data\":false,\"relocations\":[";
    for (size_t k = 0; k < in.relocations.size(); ++k) {
      const DisasmRelocation& r = in.relocations[k];
      std::snprintf(number, sizeof number, "%s{\"offset\":%llu,\"type\":", k ? "," : "",
                    static_cast<unsigned long long>(r.offset));
      chunk += number;
      appendJsonString(chunk, r.type);
      chunk += ",\"symbol\":";
      appendJsonString(chunk, r.symbol);
      std::snprintf(number, sizeof number, ",\"addend\":%lld}", static_cast<long long>(r.addend));
      chunk += number;
    }
    chunk += "]}";
    if (++inChunk == 4096) {
      j.raw(chunk);
      chunk.clear();
      inChunk = 0;
    }
  }
  if (inChunk != 0) j.raw(chunk);
  j.endArray();
}
