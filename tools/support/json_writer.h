// A small streaming JSON writer: enough for kxc-inspect's reports.
#ifndef KXC_TOOLS_JSON_WRITER_H
#define KXC_TOOLS_JSON_WRITER_H

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kxc_tools {

class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(const std::string& name);
  JsonWriter& value(const std::string& text);
  JsonWriter& value(const char* text) { return value(std::string(text)); }
  JsonWriter& value(uint64_t number);
  JsonWriter& value(int64_t number);
  JsonWriter& value(bool flag);
  JsonWriter& null();
  // JSON written beforehand (a value, or array elements joined by commas),
  // put in as it is.
  JsonWriter& raw(const std::string& json);
  // "0x" and 16 hex digits, as text (JSON numbers lose 64-bit precision).
  JsonWriter& hex(uint64_t number);
  void finish() { out_ << '\n'; }

 private:
  void separate();
  std::ostream& out_;
  std::vector<bool> first_;  // per open container: no element yet
  bool afterKey_ = false;
};

}  // namespace kxc_tools

#endif
