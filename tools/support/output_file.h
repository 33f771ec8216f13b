// Where a tool writes a file it makes (kxc-pack's kernel, kxc-inspect's
// --save-list). A regular output (or a new one, or a symlink or hard link,
// which is replaced itself) is written to an exclusive, unique temporary in
// the output's folder and committed by rename after fsync, so an input
// given as the output (when the caller allows it) is replaced, never
// written; an existing character
// device or FIFO is written in place, so -o /dev/null is a check-only run;
// a block device or a socket is refused. Until committed, the temporary is
// removed on every path: refusal, exception, and every signal that ends the
// process and can be caught (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1,
// SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPIPE, SIGXFSZ, SIGXCPU; one the
// process inherited as ignored stays ignored). The commit's link and rename
// run with those signals held back. A replaced file's owner, group,
// extended attributes and ACL go to the new file where permitted; when the
// owner or group cannot be kept, setuid or setgid is dropped, and when the
// ACL cannot be, the group bits are the owning group's, never the mask's.
#ifndef KXC_TOOLS_OUTPUT_FILE_H
#define KXC_TOOLS_OUTPUT_FILE_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kxc_tools {

// What becomes of an input named as the output.
enum class InputAsOutput {
  kRefused,   // refused: kxc-inspect's list never takes the kernel's place
  kReplaced,  // a regular file is replaced (kxc-pack repacks in place)
};

class OutputFile {
 public:
  // tool names the temporaries (".NAME.TOOL-XXXXXX"), which a folder
  // listing may show while the tool runs.
  explicit OutputFile(std::string tool) : tool_(std::move(tool)) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary unless committed.
  ~OutputFile();

  // Prepares to write path, the name the user gave. inputs are the fstat of
  // each input, whose bytes are never written: a device or FIFO that is one
  // of them is refused, and a regular file as inputAsOutput says. False with
  // *error naming path.
  bool open(const std::string& path, const std::vector<struct stat>& inputs,
            InputAsOutput inputAsOutput, std::string* error);

  // The descriptor to write the whole kernel to, from offset 0: the
  // temporary, or for a device or FIFO an anonymous file in memory.
  int descriptor() const { return fd_; }

  // Whether the output is a device or FIFO, which commit gives its bytes.
  bool writesInPlace() const { return inPlace_; }

  // Whether the output is this process's standard output (-o /dev/stdout
  // into a pipe, say).
  bool isStandardOutput() const { return standardOutput_; }

  // Reads back through the descriptor what was written to it (at most cap
  // bytes), reusing bytes' capacity. False with *error set.
  bool readBack(std::vector<unsigned char>& bytes, uint64_t cap, std::string* error);

  // Makes the output what was written: the temporary gets the mode, is
  // flushed to disk and renamed over the path; a device or FIFO is given
  // image, the bytes that were read back and checked. False with *error set
  // (nothing is left behind then).
  bool commit(const std::vector<unsigned char>& image, std::string* error);

 private:
  bool openTemporary(std::string* error);
  void keepOwnerAndAttributes(const std::string& name, const struct stat& st, bool follow);
  void giveOwnerAndAttributes();
  void discard();

  std::string tool_;
  std::string path_;
  std::string folder_;
  std::string linkedName_;  // the temporary's name once it has one
  int fd_ = -1;
  int deviceFd_ = -1;       // the device or FIFO itself
  bool inPlace_ = false;    // a device or FIFO
  bool anonymous_ = false;  // an O_TMPFILE without a name yet
  mode_t mode_ = 0;
  bool replacing_ = false;  // a regular file's owner and attributes to keep
  uid_t owner_ = 0;
  gid_t group_ = 0;
  std::vector<std::pair<std::string, std::string>> attributes_;  // name, value
  bool committed_ = false;
  bool standardOutput_ = false;
};

}  // namespace kxc_tools

#endif
