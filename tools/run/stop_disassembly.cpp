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
class TextsByOffset : public DisasmSink {
 public:
  explicit TextsByOffset(std::map<uint64_t, std::string>& texts) : texts_(texts) {}
  void begin(const DisasmHeader&) override {}
  void instruction(const DisasmInstruction& i) override {
    if (!i.data) texts_[i.offset] = std::string(i.text);
  }
  void end(const DisasmEnd&) override {}

 private:
  std::map<uint64_t, std::string>& texts_;
};
#endif

struct Decoded {
  bool tried = false;
  std::map<uint64_t, std::string> texts;
};

}  // namespace

InstructionText disassemblyOf(const KernelFile& file) {
  auto decoded = std::make_shared<Decoded>();
  return [&file, decoded](uint64_t offset) -> std::string {
#ifdef KXC_RUN_NO_DISASSEMBLER
    (void)file;
    (void)offset;
    return "";
#else
    if (!decoded->tried) {
      decoded->tried = true;
      // Without the module or LLVM, or out of memory: the stop gives bytes.
      try {
        Disassembler disassembler;
        std::string unavailable;
        DisasmInput input;
        input.file = &file;
        input.image = file.image;
        input.size = file.imageSize;
        TextsByOffset sink(decoded->texts);
        if (!disassembler.open(&unavailable) ||
            !disassembler.list(input, DisasmOptions{}, sink, &unavailable))
          decoded->texts.clear();
      } catch (...) {
        decoded->texts.clear();
      }
    }
    const auto found = decoded->texts.find(offset);
    return found != decoded->texts.end() ? found->second : "";
#endif
  };
}

}  // namespace kxc_run
