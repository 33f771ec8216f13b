// Runs the decoding of the instruction buffer in a child process, so that a
// crash inside LLVM ends that process, not the tool: the child decodes from
// an offset to the end and sends each unit through a pipe; when it dies,
// the caller shows the unit at that offset as data and the next request
// starts a new child after it. The listing stays in order and complete.
#ifndef KXC_TOOLS_DISASM_DECODER_PROCESS_H
#define KXC_TOOLS_DISASM_DECODER_PROCESS_H

#include <cstdint>
#include <functional>
#include <string>

namespace kxc_tools {

// One unit of the listing as the decoder gives it.
struct DecodedUnit {
  enum Kind : uint8_t { kInstruction, kUndecodable, kMappedData, kScreened };
  uint32_t size = 0;
  Kind kind = kUndecodable;
  uint8_t decodesWith = 0;  // which probed extensions decode an undecodable unit
  std::string text;         // LLVM's text of an instruction
};

class DecoderProcess {
 public:
  using DecodeAt = std::function<void(uint64_t offset, DecodedUnit& unit)>;
  // decode fills the unit at an offset (its size at least 1); end is the
  // buffer's size. isolate false decodes in this process (the fuzz target).
  DecoderProcess(DecodeAt decode, uint64_t end, bool isolate);
  DecoderProcess(const DecoderProcess&) = delete;
  DecoderProcess& operator=(const DecoderProcess&) = delete;
  ~DecoderProcess();  // ends and reaps a child still running

  // The unit at offset, asked in order (each offset the one after the last
  // unit). False when the decoder died there: *death says how ("signal 11").
  bool next(uint64_t offset, DecodedUnit& unit, std::string* death);

  // Set when no child could be started and the decoding runs in this
  // process: why.
  const std::string& unisolated() const { return unisolated_; }

 private:
  bool start(uint64_t offset);
  bool readFully(void* to, size_t size);
  std::string reap();

  DecodeAt decode_;
  uint64_t end_;
  bool isolate_;
  bool careful_ = false;  // the next child sends each unit at once
  int pid_ = -1;
  int fd_ = -1;
  uint64_t expected_ = 0;  // the offset of the child's next unit
  std::string buffer_;
  size_t at_ = 0;
  std::string unisolated_;
};

}  // namespace kxc_tools

#endif
