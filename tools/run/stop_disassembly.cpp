#include "run/stop_disassembly.h"

#include <map>
#include <memory>

#ifndef KXC_RUN_NO_DISASSEMBLER
#include "disassembly.h"
#endif

namespace kxc_run {

using namespace kxc_tools;
namespace {

#ifndef KXC_RUN_NO_DISASSEMBLER
// Keeps the text of the one unit asked for.
class OneText : public DisasmSink {
 public:
  OneText(uint64_t offset, std::string& text) : offset_(offset), text_(text) {}
  void begin(const DisasmHeader&) override {}
  void instruction(const DisasmInstruction& i) override {
    if (i.offset == offset_ && !i.data) text_ = std::string(i.text);
  }
  void end(const DisasmEnd&) override {}

 private:
  uint64_t offset_;
  std::string& text_;
};
#endif

// The texts asked so far (a stop asks for one or two), and whether the
// disassembler could be opened.
struct Decoded {
  bool opened = false, unavailable = false;
#ifndef KXC_RUN_NO_DISASSEMBLER
  Disassembler disassembler;
#endif
  std::map<uint64_t, std::string> texts;
};

}  // namespace

InstructionText disassemblyOf(const KernelFile& file, const std::string& arch) {
  auto decoded = std::make_shared<Decoded>();
  return [&file, arch, decoded](uint64_t offset) -> std::string {
#ifdef KXC_RUN_NO_DISASSEMBLER
    (void)file;
    (void)arch;
    (void)offset;
    return "";
#else
    const auto found = decoded->texts.find(offset);
    if (found != decoded->texts.end()) return found->second;
    std::string text;
    // Without the module or LLVM, or out of memory: the stop gives bytes.
    try {
      std::string unavailable;
      if (!decoded->opened) {
        decoded->opened = true;
        decoded->unavailable = !decoded->disassembler.open(&unavailable);
      }
      if (decoded->unavailable) return "";
      // The unit at offset alone: the rest of the buffer is never decoded.
      DisasmInput input;
      input.file = &file;
      input.image = file.image;
      input.size = file.imageSize;
      if (!arch.empty()) input.arch = arch;
      input.from = offset;
      input.to = offset + 1;
      OneText sink(offset, text);
      if (!decoded->disassembler.list(input, DisasmOptions{}, sink, &unavailable)) text.clear();
      decoded->texts[offset] = text;
    } catch (...) {
      text.clear();
    }
    return text;
#endif
  };
}

}  // namespace kxc_run
