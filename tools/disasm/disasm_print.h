// The disassembly listing as text (objdump's layout) and as JSON, each a
// sink that writes lines as the lister decodes them, in chunks of 64 KiB.
// A listing that stops part way (out of memory) is closed by stop(): the
// text ends with its error line, the JSON stays one valid document.
#ifndef KXC_TOOLS_DISASM_DISASM_PRINT_H
#define KXC_TOOLS_DISASM_DISASM_PRINT_H

#include <ostream>
#include <string>

#include "disassembly.h"

namespace kxc_tools {

class DisasmOutput : public DisasmSink {
 public:
  explicit DisasmOutput(std::ostream& out) : out_(out) {}
  // Before the listing: what comes ahead of the first line (the JSON
  // array's opening). Construction allocates nothing, so that stop() can
  // close whatever start() began.
  virtual void start();
  // Whether end() said the image cannot be listed or the listing stopped.
  bool failed() const { return failed_; }
  // The error of an image that cannot be listed at all (end() before begin()).
  const std::string& unlistable() const { return unlistable_; }
  // Closes a listing that stopped part way with why, allocating nothing.
  virtual void stop(const char* why) = 0;

 protected:
  void flushComplete();  // writes the chunk's complete lines or elements
  // The offset the listing has reached, for the error line.
  uint64_t reached() const { return reached_; }

  std::ostream& out_;
  std::string chunk_;
  size_t complete_ = 0;  // bytes of chunk_ that end a line or an element
  uint64_t reached_ = 0;
  bool begun_ = false;
  bool failed_ = false;
  std::string unlistable_;
};

// The header line and notes, one line per instruction with labels and
// relocation lines between them, then the warnings.
class TextDisassembly : public DisasmOutput {
 public:
  using DisasmOutput::DisasmOutput;
  void begin(const DisasmHeader& header) override;
  void instruction(const DisasmInstruction& in) override;
  void end(const DisasmEnd& end) override;
  void stop(const char* why) override;
};

// ,"instructions": [one object per line], "disassembly": {what was decoded
// how, notes, warnings, error}: the keys of the report's object after the
// kernel's own.
class JsonDisassembly : public DisasmOutput {
 public:
  using DisasmOutput::DisasmOutput;
  void start() override;
  void begin(const DisasmHeader& header) override;
  void instruction(const DisasmInstruction& in) override;
  void end(const DisasmEnd& end) override;
  void stop(const char* why) override;

 private:
  void writeSummary(const std::string& errorJson, const std::string& notesJson,
                    const std::string& warningsJson);
  size_t count_ = 0;
  bool started_ = false;
  std::string header_;              // "triple" to "text_bytes", rendered at begin
  std::vector<std::string> notes_;  // the header's, for those learnt while listing to follow
  std::string notesJson_;           // the header's, rendered at begin for stop()
};

}  // namespace kxc_tools

#endif
