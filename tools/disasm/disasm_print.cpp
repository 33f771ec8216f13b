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

}  // namespace

void printDisassembly(std::ostream& out, const DisasmListing& l) {
  out << "Disassembly of .text, the instruction buffer (" << l.textSize
      << (l.textSize == 1 ? " byte" : " bytes") << "): " << l.triple << ' '
      << (l.features.empty() ? "(base only)" : l.features) << ", from " << l.archFrom << '\n';
  for (const std::string& n : l.notes) out << "note: " << n << '\n';
  for (const std::string& w : l.warnings) out << "warning: " << w << '\n';
  std::string line;
  char prefix[64];
  for (const DisasmInstruction& in : l.instructions) {
    line.clear();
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
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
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
  for (const DisasmInstruction& in : l.instructions) {
    j.beginObject()
        .key("offset")
        .value(in.offset)
        .key("size")
        .value(uint64_t{in.size})
        .key("bytes")
        .value(in.bytes)
        .key("text")
        .value(in.text)
        .key("symbol");
    if (in.symbol.empty())
      j.null();
    else
      j.value(in.symbol);
    j.key("data").value(in.data).key("relocations").beginArray();
    for (const DisasmRelocation& r : in.relocations)
      j.beginObject()
          .key("offset")
          .value(r.offset)
          .key("type")
          .value(r.type)
          .key("symbol")
          .value(r.symbol)
          .key("addend")
          .value(r.addend)
          .endObject();
    j.endArray().endObject();
  }
  j.endArray();
}
