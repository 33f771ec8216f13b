#include "support/output_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "common/quoted.h"
#include "support/file_io.h"

namespace kxc_tools {

namespace {

// The temporary's name while it has one, for the signal handler, which may
// only call async-signal-safe functions: unlink, signal, raise.
char gPendingName[4096];
volatile sig_atomic_t gPending = 0;

// Every signal whose default action ends the process and that a handler may
// catch: each would otherwise leave a named temporary behind (SIGXFSZ is
// what a file size limit sends, SIGPIPE a closed reader).
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGVTALRM, SIGPROF, SIGPIPE, SIGXFSZ, SIGXCPU};

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEndingSignals) sigaddset(&set, s);
  return set;
}

extern "C" void removePendingAndDie(int signal) {
  if (gPending) ::unlink(gPendingName);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void watchSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = removePendingAndDie;
  action.sa_mask = endingSignals();  // one handler at a time
  for (int s : kEndingSignals) {
    struct sigaction old;
    // A signal the caller ignores stays ignored (nohup).
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

// Holds the ending signals back for its lifetime, so that the temporary's
// link and rename run whole; one that arrived meanwhile ends the process
// afterwards, when the name is the output's.
class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t set = endingSignals();
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// Names the temporary for the signal handler; false when the name is too
// long to keep (the caller then does without the name).
bool setPending(const std::string& name) {
  gPending = 0;
  if (name.size() >= sizeof gPendingName) return false;
  std::memcpy(gPendingName, name.c_str(), name.size() + 1);
  gPending = 1;
  return true;
}

void clearPending() { gPending = 0; }

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isAnInput(const struct stat& file, const std::vector<struct stat>& inputs) {
  for (const struct stat& input : inputs)
    if (sameFile(file, input)) return true;
  return false;
}

bool fail(const std::string& path, int error, std::string* message) {
  *message = kx_compiler::escaped(path) + ": " + std::strerror(error);
  return false;
}

// A name in folder that nothing has yet: ".BASE.TOOL-HEX".
std::string candidateName(const std::string& folder, const std::string& base,
                          const std::string& tool, unsigned attempt) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t mix = (uint64_t(now.tv_nsec) << 20) ^ (uint64_t(::getpid()) << 8) ^ attempt ^
                       uint64_t(now.tv_sec) * 0x9E3779B97F4A7C15ull;
  char hex[17];
  for (int i = 0; i < 16; ++i) hex[i] = "0123456789abcdef"[(mix >> (4 * (15 - i))) & 15];
  hex[16] = 0;
  return folder + "/." + base + "." + tool + "-" + hex;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  if (!committed_ && !linkedName_.empty()) ::unlink(linkedName_.c_str());
  clearPending();
  linkedName_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (deviceFd_ >= 0) ::close(deviceFd_);
  deviceFd_ = -1;
}

bool OutputFile::open(const std::string& path, const std::vector<struct stat>& inputs,
                      InputAsOutput inputAsOutput, std::string* error) {
  path_ = path;
  folder_ = folderOf(path);
  watchSignals();
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // Replacing these would destroy them, and writing them is never what a
  // kernel's output means.
  if (exists && S_ISBLK(st.st_mode)) {
    *error = kx_compiler::escaped(path) + ": is a block device, which is never written";
    return false;
  }
  if (exists && S_ISSOCK(st.st_mode)) {
    *error = kx_compiler::escaped(path) + ": is a socket, which is never written";
    return false;
  }
  if (exists && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    if (isAnInput(st, inputs)) {
      *error = kx_compiler::escaped(path) + ": is an input of this run, which is never written";
      return false;
    }
    inPlace_ = true;
    struct stat out;
    standardOutput_ = ::fstat(STDOUT_FILENO, &out) == 0 && sameFile(out, st);
    deviceFd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (deviceFd_ < 0) return fail(path, errno, error);
    fd_ = ::memfd_create(tool_.c_str(), MFD_CLOEXEC);
    if (fd_ < 0) return fail(path, errno, error);
    return true;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  mode_ = 0666 & ~mask;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(path, EISDIR, error);
    // /dev/stdout and the like lead to a descriptor of this process through
    // /proc: replacing that link would damage /dev, not write the file.
    char target[16] = {};
    if (S_ISLNK(st.st_mode) && ::readlink(path.c_str(), target, sizeof target - 1) > 0 &&
        std::strncmp(target, "/proc/", 6) == 0) {
      *error = kx_compiler::escaped(path) +
               ": leads to a regular file through a descriptor; give the file's own name";
      return false;
    }
    // In place through a symlink: the new file takes the target's mode,
    // owner and attributes, as when the target itself is named.
    struct stat linked;
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &linked) == 0 && S_ISREG(linked.st_mode) &&
        isAnInput(linked, inputs) && inputAsOutput == InputAsOutput::kReplaced)
      keepOwnerAndAttributes(path, linked, true);
    if (S_ISREG(st.st_mode)) {
      // An input replaced in place was read whole before this, and the new
      // file takes its name by rename: its bytes are never written.
      if (inputAsOutput == InputAsOutput::kRefused && isAnInput(st, inputs)) {
        *error = kx_compiler::escaped(path) + ": is an input of this run, which is never written";
        return false;
      }
      keepOwnerAndAttributes(path, st, false);
    }
  } else if (errno != ENOENT) {
    return fail(path, errno, error);
  }
  return openTemporary(error);
}

void OutputFile::keepOwnerAndAttributes(const std::string& name, const struct stat& st,
                                        bool follow) {
  auto list = follow ? ::listxattr : ::llistxattr;
  auto get = follow ? ::getxattr : ::lgetxattr;
  mode_ = st.st_mode & 07777;
  replacing_ = true;
  owner_ = st.st_uid;
  group_ = st.st_gid;
  attributes_.clear();
  std::string names(4096, '\0');
  ssize_t length = list(name.c_str(), &names[0], names.size());
  if (length < 0 && errno == ERANGE) {
    const ssize_t need = list(name.c_str(), nullptr, 0);
    if (need <= 0) return;
    names.resize(size_t(need));
    length = list(name.c_str(), &names[0], names.size());
  }
  if (length <= 0) return;
  names.resize(size_t(length));
  for (size_t at = 0; at < names.size();) {
    const std::string attribute = names.c_str() + at;
    at += attribute.size() + 1;
    const ssize_t size = get(name.c_str(), attribute.c_str(), nullptr, 0);
    if (size < 0) continue;
    std::string value(size_t(size), '\0');
    const ssize_t got = get(name.c_str(), attribute.c_str(), &value[0], value.size());
    if (got < 0) continue;
    value.resize(size_t(got));
    attributes_.emplace_back(attribute, std::move(value));
  }
}

namespace {

// The owning group's permissions in a POSIX ACL's extended attribute
// (version 2: 4-byte header, then 8-byte entries tag, perm, id), limited by
// its mask; -1 when it names none.
int owningGroupBits(const std::string& acl) {
  constexpr unsigned kGroupObj = 0x04, kMask = 0x10;
  int group = -1, mask = 7;
  auto u16 = [&](size_t at) {
    return unsigned(uint8_t(acl[at])) | unsigned(uint8_t(acl[at + 1])) << 8;
  };
  for (size_t at = 4; at + 8 <= acl.size(); at += 8) {
    if (u16(at) == kGroupObj) group = int(u16(at + 2) & 7);
    if (u16(at) == kMask) mask = int(u16(at + 2) & 7);
  }
  return group < 0 ? -1 : group & mask;
}

}  // namespace

// Before the mode: a change of owner drops setuid and setgid, and an ACL
// sets the group bits.
void OutputFile::giveOwnerAndAttributes() {
  if (!replacing_) return;
  struct stat now;
  if (::fstat(fd_, &now) != 0) now.st_uid = owner_ + 1, now.st_gid = group_ + 1;
  if (now.st_uid != owner_ || now.st_gid != group_) {
    // Root may give the file away; anyone may keep a group they are in.
    if (::fchown(fd_, owner_, group_) != 0) (void)::fchown(fd_, uid_t(-1), group_);
    if (::fstat(fd_, &now) != 0) now.st_uid = owner_ + 1, now.st_gid = group_ + 1;
  }
  if (now.st_uid != owner_) mode_ &= ~mode_t(S_ISUID | S_ISGID);
  if (now.st_gid != group_) mode_ &= ~mode_t(S_ISGID);
  for (const auto& attribute : attributes_) {
    const bool set = ::fsetxattr(fd_, attribute.first.c_str(), attribute.second.data(),
                                 attribute.second.size(), 0) == 0;
    if (!set && attribute.first == "system.posix_acl_access") {
      // Without the ACL the mask would become the group's bits.
      const int bits = owningGroupBits(attribute.second);
      if (bits >= 0) mode_ = (mode_ & ~mode_t(070)) | mode_t(bits << 3);
    }
  }
}

bool OutputFile::openTemporary(std::string* error) {
  fd_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) {
    anonymous_ = true;
    return true;
  }
  // The new file is made in the folder, so a writable file in a folder one
  // may not write is the folder's fault, which the message says.
  if (errno == EACCES) {
    *error = kx_compiler::escaped(path_) + ": the folder " + kx_compiler::escaped(folder_) +
             " is not writable (" + std::strerror(errno) +
             "): the new file is made there and renamed over it";
    return false;
  }
  // File systems without O_TMPFILE: a name made exclusively with mkstemp.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(path_, errno, error);
  std::string name = folder_ + "/." + baseOf(path_) + "." + tool_ + "-XXXXXX";
  const SignalsHeld held;  // the name is the handler's as soon as it exists
  fd_ = ::mkostemp(&name[0], O_CLOEXEC);
  if (fd_ < 0) return fail(path_, errno, error);
  linkedName_ = name;
  setPending(name);
  return true;
}

bool OutputFile::readBack(std::vector<unsigned char>& bytes, uint64_t cap, std::string* error) {
  if (::lseek(fd_, 0, SEEK_SET) != 0) return fail(path_, errno, error);
  return readDescriptor(fd_, path_ + " (as written)", bytes, error, cap);
}

bool OutputFile::commit(const std::vector<unsigned char>& image, std::string* error) {
  if (inPlace_) {
    if (!writeAll(deviceFd_, image.data(), image.size())) return fail(path_, errno, error);
    const int device = deviceFd_;
    deviceFd_ = -1;
    if (::close(device) != 0) return fail(path_, errno, error);
    committed_ = true;
    return true;
  }
  giveOwnerAndAttributes();
  if (::fchmod(fd_, mode_) != 0 || ::fsync(fd_) != 0) return fail(path_, errno, error);
  const SignalsHeld held;
  if (anonymous_) {
    // linkat cannot replace a name: link to a fresh one, then rename it.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (unsigned attempt = 0; linkedName_.empty(); ++attempt) {
      std::string name = candidateName(folder_, baseOf(path_), tool_, attempt);
      setPending(name);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        linkedName_ = std::move(name);
      } else if (errno != EEXIST || attempt == 100) {
        const int e = errno;
        clearPending();
        return fail(path_, e, error);
      }
    }
  }
  if (::rename(linkedName_.c_str(), path_.c_str()) != 0) {
    fail(path_, errno, error);
    // An append-only folder takes the name but gives it back to no one.
    if (::unlink(linkedName_.c_str()) != 0 && errno != ENOENT)
      *error += "; the temporary " + kx_compiler::escaped(linkedName_) + " is left behind (" +
                std::strerror(errno) + ")";
    clearPending();
    linkedName_.clear();
    return false;
  }
  committed_ = true;
  clearPending();
  // The rename itself reaches the disk with the folder.
  const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

}  // namespace kxc_tools
