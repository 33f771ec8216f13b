/*
 * Moves whole files between disk and memory through POSIX descriptors, retrying reads and writes
 * that a signal interrupts. Errors go through fail, whose false the callers return directly, and
 * the descriptor is closed on the way out.
 */
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool fail(const std::string& path, int error, std::string* message) {
  *message = path + ": " + std::strerror(error);
  return false;
}

}  // namespace

bool readWholeFile(const std::string& path, std::vector<unsigned char>& bytes, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(path, errno, error);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may set errno itself.
    int e = errno;
    ::close(fd);
    return fail(path, e, error);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(path, EISDIR, error);
  }
  bytes.clear();
  // The size only guides the allocation; the loop goes on until read gives 0, so a file that has
  // grown or reports size 0 still comes in whole.
  if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<size_t>(st.st_size));
  unsigned char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return fail(path, e, error);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return true;
}

bool writeWholeFile(const std::string& path, const void* data, size_t size, std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(path, errno, error);
  const auto* p = static_cast<const unsigned char*>(data);
  while (size != 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return fail(path, e, error);
    }
    // write may take fewer bytes than asked, so the rest goes round again.
    p += n;
    size -= static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) return fail(path, errno, error);
  return true;
}
