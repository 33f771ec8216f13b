#include "support/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/quoted.h"

namespace kxc_tools {

namespace {

// Whether the first of used bytes agree with magic, as far as both go.
bool startsLike(const unsigned char* bytes, size_t used, std::string_view magic) {
  const size_t n = std::min(used, magic.size());
  return std::equal(magic.begin(), magic.begin() + static_cast<std::ptrdiff_t>(n), bytes,
                    [](char m, unsigned char b) { return static_cast<unsigned char>(m) == b; });
}

bool fail(const std::string& path, int error, std::string* message) {
  *message = kx_compiler::escaped(path) + ": " + std::strerror(error);
  return false;
}

bool tooLarge(const std::string& path, uint64_t cap, std::string* message) {
  *message = kx_compiler::escaped(path) + ": larger than the cap of " + capText(cap);
  return false;
}

// Closes fd when it goes out of scope.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string capText(uint64_t cap) {
  std::string text = std::to_string(cap) + " bytes";
  for (int shift : {30, 20, 10}) {
    const uint64_t unit = uint64_t{1} << shift;
    const char* name = shift == 30 ? " GiB" : shift == 20 ? " MiB" : " KiB";
    if ((cap + 1) % unit == 0 && cap + 1 >= unit)
      return text + " (" + std::to_string((cap + 1) >> shift) + name + " - 1)";
    if (cap % unit == 0 && cap >= unit)
      return text + " (" + std::to_string(cap >> shift) + name + ")";
  }
  return text;
}

bool readDescriptor(int fd, const std::string& name, std::vector<unsigned char>& bytes,
                    std::string* error, uint64_t cap, size_t spare, std::string_view magic) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(name, errno, error);
  if (S_ISDIR(st.st_mode)) return fail(name, EISDIR, error);
  // A regular file says how much it holds, but may grow or shrink while it
  // is read: the size only sizes the buffer, the reads decide.
  size_t expected = 0;
  if (S_ISREG(st.st_mode)) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    const uint64_t left = at >= 0 && at <= st.st_size ? uint64_t(st.st_size - at) : 0;
    if (left > cap) return tooLarge(name, cap, error);
    expected = static_cast<size_t>(left);
  }
  // Old contents are overwritten, not cleared: a reused buffer is not
  // filled twice.
  size_t used = 0;
  // One byte past what is expected, so that the end is seen at once.
  if (bytes.capacity() < expected + 1) bytes.reserve(expected + 1 + spare);
  bytes.resize(expected + 1);
  for (;;) {
    if (used == bytes.size()) {
      // The buffer is full only at one byte past the cap: the end of a
      // regular file as it was sized, or more than the cap has.
      if (used > cap) return tooLarge(name, cap, error);
      // Never more than one byte past the cap: /dev/zero ends there.
      const size_t grown = static_cast<size_t>(
          std::min<uint64_t>(std::max<uint64_t>(uint64_t{used} * 2, 65536), cap + 1));
      if (grown > bytes.capacity()) bytes.reserve(grown + spare);
      bytes.resize(grown);
    }
    const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(name, errno, error);
    if (n == 0) break;
    used += static_cast<size_t>(n);
    if (!S_ISREG(st.st_mode) && !startsLike(bytes.data(), used, magic)) break;
  }
  bytes.resize(used);
  return true;
}

bool readWholeFile(const std::string& path, std::vector<unsigned char>& bytes, std::string* error,
                   uint64_t cap, size_t spare, struct stat* identity, std::string_view magic) {
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return fail(path, errno, error);
  if (identity != nullptr && ::fstat(file.fd, identity) != 0) return fail(path, errno, error);
  return readDescriptor(file.fd, path, bytes, error, cap, spare, magic);
}

bool writeAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size != 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool writeWholeFile(const std::string& path, const void* data, size_t size, std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(path, errno, error);
  if (!writeAll(fd, data, size)) {
    const int e = errno;
    ::close(fd);
    return fail(path, e, error);
  }
  if (::close(fd) != 0) return fail(path, errno, error);
  return true;
}

std::string fileErrorReason(const std::string& error, const std::string& path) {
  return error.substr(std::min(error.size(), kx_compiler::escaped(path).size()));
}

}  // namespace kxc_tools
