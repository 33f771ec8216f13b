// Whole-file reading and writing for the tools. Failures come back as one
// line that names the file (escaped, as every message shows a name) and the
// reason, for the tool to print.
#ifndef KXC_TOOLS_FILE_IO_H
#define KXC_TOOLS_FILE_IO_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kxc_tools {

// The most a kernel file or a --map-* file may hold: the import hands the
// ELF library a 32-bit size.
inline constexpr uint64_t kMaxKernelFileBytes = 0xFFFFFFFFu;

// What a kernel file starts with (ELFMAG), for readWholeFile's magic.
inline constexpr std::string_view kElfMagic{
    "\x7f"
    "ELF",
    4};

// "4294967295 bytes (4 GiB - 1)" and the like, for a message naming a cap.
std::string capText(uint64_t cap);

// Reads what path holds, once, whatever it is (a regular file, a pipe, a
// device, /dev/stdin), into bytes; a directory is refused. One byte beyond
// cap is refused with a message naming the cap. spare bytes of capacity are
// kept beyond the contents for a caller that reuses the buffer; *identity,
// when given, receives the file's fstat. False with *error set to
// "PATH: REASON".
//
// magic: what the contents must start with to be worth reading whole. A
// source of unknown size (a pipe, a device) that starts otherwise is read no
// further than its first bytes, which are all its refusal needs: /dev/zero
// given as a kernel is not read to the cap.
bool readWholeFile(const std::string& path, std::vector<unsigned char>& bytes, std::string* error,
                   uint64_t cap = kMaxKernelFileBytes, size_t spare = 0,
                   struct stat* identity = nullptr, std::string_view magic = {});

// The same from an open descriptor, from its current position to its end;
// name is what messages call it.
bool readDescriptor(int fd, const std::string& name, std::vector<unsigned char>& bytes,
                    std::string* error, uint64_t cap = kMaxKernelFileBytes, size_t spare = 0,
                    std::string_view magic = {});

// Writes size bytes to fd, all of them, retrying short writes. False with
// errno set.
bool writeAll(int fd, const void* data, size_t size);

// Writes size bytes to path, replacing it. False with *error set as above.
bool writeWholeFile(const std::string& path, const void* data, size_t size, std::string* error);

// What such an error says after the file's name (": No such file or
// directory"), for a message that shows the name its own way.
std::string fileErrorReason(const std::string& error, const std::string& path);

}  // namespace kxc_tools

#endif
