#include "debug_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "common/elf_layout.h"
#include "common/quoted.h"

namespace kxc_tools {

namespace {

uint64_t readLittle(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

uint64_t readBig(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The sections that make libdw reach for another file.
bool linksElsewhere(const std::string& name) {
  return name == ".gnu_debugaltlink" || name == ".debug_sup" || name == ".gnu_debuglink";
}

// The debug section name, ".zdebug_str" read as ".debug_str".
std::string debugName(const std::string& name) {
  return startsWith(name, ".zdebug") ? "." + name.substr(2) : name;
}

// What the check reads: the units, their abbreviations, the strings and
// the type units; line tables, locations, ranges and frames it does not.
bool readByCheck(const std::string& name) {
  const std::string n = debugName(name);
  return n == ".debug_info" || n == ".debug_abbrev" || n == ".debug_str" ||
         n == ".debug_line_str" || n == ".debug_str_offsets" || n == ".debug_types";
}

bool compressed(const FileSection& s) {
  return s.type != SHT_NOBITS && ((s.flags & SHF_COMPRESSED) != 0 || startsWith(s.name, ".zdebug"));
}

// The size a compressed section says it inflates to (its header's), or 0
// when its header is not there.
uint64_t inflatedSize(const uint8_t* image, size_t size, bool elf64, const FileSection& s) {
  if (s.offset > size || s.size > size - s.offset) return 0;
  const uint8_t* p = image + s.offset;
  if ((s.flags & SHF_COMPRESSED) != 0) {
    if (s.size < (elf64 ? sizeof(Elf64_Chdr) : sizeof(Elf32_Chdr))) return 0;
    return elf64 ? readLittle(p + offsetof(Elf64_Chdr, ch_size), 8)
                 : readLittle(p + offsetof(Elf32_Chdr, ch_size), 4);
  }
  if (s.size < 12 || std::memcmp(p, "ZLIB", 4) != 0) return 0;
  return readBig(p + 4, 8);
}

struct Patch {
  uint64_t offset;
  uint32_t value;
};

bool writeAll(int fd, const uint8_t* bytes, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int debugImageDescriptor(const KernelFile& file, DebugImageRefusal* refusal) {
  const uint8_t* image = file.image;
  const size_t size = static_cast<size_t>(file.imageSize);
  // Where the section headers are: the table libelf read for the model.
  const bool elf64 = file.elf64;
  const kx_compiler::ElfLayout& layout =
      elf64 ? kx_compiler::kElf64Layout : kx_compiler::kElf32Layout;
  if (size < layout.ehdrSize) return (refusal->message = "no ELF header", -1);
  // libelf steps through the table by its own header size, whatever
  // e_shentsize says.
  const uint64_t tableOffset = readLittle(image + layout.shoff.offset, layout.shoff.width);
  const uint64_t entrySize = layout.shdrSize;
  const auto& sections = file.sections;
  std::vector<Patch> patches;
  auto header = [&](size_t index, kx_compiler::ElfField field) {
    return tableOffset + index * entrySize + field.offset;
  };
  uint64_t inflated = 0;
  for (size_t i = 1; i < sections.size(); ++i) {
    const FileSection& s = sections[i];
    if (tableOffset > size || (size - tableOffset) / entrySize <= i) break;  // no such header
    if (linksElsewhere(s.name)) {
      // The name's own terminating zero: an empty name.
      const uint64_t nameOffset = readLittle(image + header(i, layout.shName), 4);
      patches.push_back(
          {header(i, layout.shName), static_cast<uint32_t>(nameOffset + s.name.size())});
      continue;
    }
    bool read = readByCheck(s.name);
    if (s.type == SHT_RELA || s.type == SHT_REL)
      read = s.info < sections.size() && readByCheck(sections[s.info].name);
    if (!compressed(s)) continue;
    if (!read) {
      patches.push_back({header(i, layout.shType), SHT_NOBITS});
      continue;
    }
    const uint64_t bytes = inflatedSize(image, size, elf64, s);
    if (bytes > kMaxInflatedDebugBytes - inflated) {
      refusal->section = "section " + kx_compiler::escaped(s.name);
      refusal->message = "inflates to " + std::to_string(bytes) + " bytes, beyond the cap of " +
                         std::to_string(kMaxInflatedDebugBytes) + " bytes (" +
                         std::to_string(kMaxInflatedDebugBytes >> 20) +
                         " MiB) on the compressed debug sections the tools read, so the debug "
                         "information is not read";
      return -1;
    }
    inflated += bytes;
  }
  const int fd = memfd_create("kxc-kernel-image", MFD_CLOEXEC);
  if (fd < 0) return (refusal->message = "no memory file for the image", -1);
  bool ok = writeAll(fd, image, size);
  for (const Patch& p : patches) {
    uint8_t bytes[4] = {static_cast<uint8_t>(p.value), static_cast<uint8_t>(p.value >> 8),
                        static_cast<uint8_t>(p.value >> 16), static_cast<uint8_t>(p.value >> 24)};
    ok = ok && pwrite(fd, bytes, 4, static_cast<off_t>(p.offset)) == 4;
  }
  if (!ok) {
    close(fd);
    refusal->message = "no memory file for the image";
    return -1;
  }
  return fd;
}

}  // namespace kxc_tools
