// The disassembler on arbitrary bytes: the model's reading of symbols and
// relocations, the arch string and LLVM's decoding behind them. The first
// byte picks the image's own extensions (bit 7 clear) or a --mattr of the
// features its low bits name, +e among them; LLVM decodes in this process,
// so that a crash the screen misses is the fuzzer's to see.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "disassembly_module.h"
#include "facts/attribute_readings.h"
#include "model/kernel_file.h"

using namespace kxc_tools;

namespace {

// Every line follows the one before, and the lines cover the buffer.
class CoverageSink : public DisasmSink {
 public:
  void begin(const DisasmHeader& header) override { textSize_ = header.textSize; }
  void instruction(const DisasmInstruction& in) override {
    if (in.offset != covered_ || in.size == 0 || in.bytes == nullptr) __builtin_trap();
    covered_ += in.size;
  }
  void end(const DisasmEnd& end) override {
    if (end.error.empty() && covered_ != textSize_) __builtin_trap();
  }

 private:
  uint64_t covered_ = 0;
  uint64_t textSize_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  DisasmOptions options;
  options.isolate = false;
  if (data[0] & 0x80) {
    static const char* const kFeatures[] = {"+c", "+e", "+m", "+a", "+f", "+d", "-c"};
    std::string mattr;
    for (unsigned k = 0; k < 7; ++k)
      if (data[0] & (1u << k)) mattr += std::string(mattr.empty() ? "" : ",") + kFeatures[k];
    options.mattr = mattr.empty() ? "+e,+c" : mattr;
  }
  const size_t n = size - 1;
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[n + 1]);  // exact size for ASan
  if (n != 0) std::memcpy(bytes.get(), data + 1, n);
  const std::optional<KernelFile> file = readKernelFile(bytes.get(), n);
  const AttributeReadings attributes =
      readAttributeSection(file ? &*file : nullptr, bytes.get(), n);
  CoverageSink sink;
  std::string unavailable;
  listKernelCode({file ? &*file : nullptr, bytes.get(), n, archString(attributes)}, options, sink,
                 &unavailable);
  return 0;
}
