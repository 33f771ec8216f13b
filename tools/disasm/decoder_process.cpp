#include "decoder_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kxc_tools {

namespace {

constexpr size_t kPipeChunk = 65536;

// A unit on the pipe: its size, kind, probes, text length, then the text.
struct UnitHeader {
  uint32_t size;
  uint8_t kind;
  uint8_t decodesWith;
  uint16_t textSize;
};

bool writeAll(int fd, const char* data, size_t size) {
  while (size != 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The child: decodes from offset to end into fd, then exits without running
// the parent's destructors or flushing its streams.
[[noreturn]] void runChild(const DecoderProcess::DecodeAt& decode, uint64_t offset, uint64_t end,
                           bool careful, int fd) {
  const rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);  // a crash here is expected, not a core file
  signal(SIGPIPE, SIG_DFL);
  static char out[kPipeChunk + sizeof(UnitHeader) + 65536];
  size_t used = 0;
  DecodedUnit unit;
  while (offset < end) {
    decode(offset, unit);
    UnitHeader h = {unit.size, static_cast<uint8_t>(unit.kind), unit.decodesWith,
                    static_cast<uint16_t>(unit.text.size() < 65535 ? unit.text.size() : 65535)};
    std::memcpy(out + used, &h, sizeof h);
    std::memcpy(out + used + sizeof h, unit.text.data(), h.textSize);
    used += sizeof h + h.textSize;
    // Units go in chunks; a careful child (one restarted where another
    // died) sends each at once, so that its death names the unit.
    if (careful || used >= kPipeChunk) {
      if (!writeAll(fd, out, used)) _exit(3);
      used = 0;
    }
    offset += unit.size;
  }
  if (!writeAll(fd, out, used)) _exit(3);
  _exit(0);
}

}  // namespace

DecoderProcess::DecoderProcess(DecodeAt decode, uint64_t end, bool isolate)
    : decode_(std::move(decode)), end_(end), isolate_(isolate) {}

DecoderProcess::~DecoderProcess() {
  if (pid_ > 0) kill(pid_, SIGKILL);
  reap();
}

std::string DecoderProcess::reap() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (pid_ <= 0) return {};
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return "exit status " + std::to_string(WEXITSTATUS(status));
  return "an early end";
}

bool DecoderProcess::start(uint64_t offset) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    unisolated_ = std::string("no pipe: ") + std::strerror(errno);
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    unisolated_ = std::string("no child process: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    runChild(decode_, offset, end_, careful_, fds[1]);
  }
  close(fds[1]);
  pid_ = pid;
  fd_ = fds[0];
  expected_ = offset;
  buffer_.clear();
  at_ = 0;
  return true;
}

bool DecoderProcess::readFully(void* to, size_t size) {
  char* into = static_cast<char*>(to);
  while (size != 0) {
    if (at_ == buffer_.size()) {
      buffer_.resize(kPipeChunk);
      ssize_t n;
      do n = read(fd_, &buffer_[0], kPipeChunk);
      while (n < 0 && errno == EINTR);
      buffer_.resize(n > 0 ? static_cast<size_t>(n) : 0);
      at_ = 0;
      if (n <= 0) return false;
    }
    const size_t take = std::min(size, buffer_.size() - at_);
    std::memcpy(into, buffer_.data() + at_, take);
    at_ += take;
    into += take;
    size -= take;
  }
  return true;
}

bool DecoderProcess::next(uint64_t offset, DecodedUnit& unit, std::string* death) {
  if (isolate_ && (pid_ <= 0 || expected_ != offset)) {
    if (pid_ > 0) kill(pid_, SIGKILL);
    reap();
    if (!start(offset)) isolate_ = false;
  }
  if (!isolate_) {
    decode_(offset, unit);
    return true;
  }
  for (;;) {
    UnitHeader h;
    bool whole = readFully(&h, sizeof h);
    if (whole) {
      unit.size = h.size;
      unit.kind = static_cast<DecodedUnit::Kind>(h.kind);
      unit.decodesWith = h.decodesWith;
      unit.text.resize(h.textSize);
      whole = h.size != 0 && (h.textSize == 0 || readFully(&unit.text[0], h.textSize));
    }
    if (whole) {
      expected_ = offset + unit.size;
      if (careful_ && unit.kind == DecodedUnit::kInstruction) careful_ = false;
      return true;
    }
    const std::string why = reap();
    if (careful_) {
      // It died on the unit at offset; the next child starts after it.
      *death = why;
      return false;
    }
    // The units it had not sent yet are lost with it: a careful child
    // decodes them again, one by one.
    careful_ = true;
    if (!start(offset)) {
      isolate_ = false;
      decode_(offset, unit);
      return true;
    }
  }
}

}  // namespace kxc_tools
