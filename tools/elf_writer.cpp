/*
 * Copies an ELF file through libelf while replacing or adding sections. Everything from the input
 * keeps its file offset and section index. New bytes are appended in a fixed order: replaced
 * sections, added sections, the section name table, then the section headers. The variable end
 * carries the next free offset through these steps. libelf writes the output in the final
 * elf_update, and until then the output's sections point into the input handle, the caller's
 * sections and the names vector, so all of these must stay alive.
 */
#include "elf_writer.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// n must not be zero. With x 13 and n 8 this is 20 / 8 * 8, which is 16.
uint64_t alignTo(uint64_t x, uint64_t n) { return (x + n - 1) / n * n; }

struct ElfCloser {
  void operator()(Elf* e) const { elf_end(e); }
};
using ElfHandle = std::unique_ptr<Elf, ElfCloser>;

// Declared before the ElfHandle that uses the descriptor, so it is destroyed after it: elf_end
// runs first, then close.
struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

bool libelfError(const std::string& what, std::string* error) {
  *error = what + " (libelf: " + elf_errmsg(-1) + ")";
  return false;
}

// The first byte after everything the input holds: headers, tables and the
// bytes of every section.
uint64_t fileEnd(Elf* in, const GElf_Ehdr& ehdr, size_t sectionCount) {
  uint64_t end = ehdr.e_ehsize;
  end = std::max<uint64_t>(end, ehdr.e_phoff + uint64_t{ehdr.e_phnum} * ehdr.e_phentsize);
  end = std::max<uint64_t>(end, ehdr.e_shoff + uint64_t{sectionCount} * ehdr.e_shentsize);
  for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(in, scn)) != nullptr;) {
    GElf_Shdr shdr;
    // SHT_NOBITS sections have a size but no bytes in the file, so counting them would push the
    // end too far.
    if (gelf_getshdr(scn, &shdr) != nullptr && shdr.sh_type != SHT_NOBITS)
      end = std::max<uint64_t>(end, shdr.sh_offset + shdr.sh_size);
  }
  return end;
}

// Gives a section of out its bytes as they are, or a size alone for SHT_NOBITS.
bool addBytes(Elf_Scn* scn, const void* bytes, size_t size) {
  Elf_Data* data = elf_newdata(scn);
  if (data == nullptr) return false;
  // libelf keeps this pointer and does not copy the bytes. ELF_T_BYTE makes it write them without
  // any conversion, which suits the raw data taken from the input.
  data->d_buf = const_cast<void*>(bytes);
  data->d_size = size;
  data->d_type = ELF_T_BYTE;
  data->d_align = 1;
  data->d_off = 0;
  data->d_version = EV_CURRENT;
  return true;
}

// Puts bytes (or, for SHT_NOBITS, only a size) into a section of out at
// offset; *next receives the offset after them.
bool placeBytes(Elf_Scn* scn, GElf_Shdr& shdr, const std::vector<uint8_t>& bytes, uint64_t size,
                uint64_t offset, uint64_t* next) {
  if (!addBytes(scn, bytes.empty() ? nullptr : bytes.data(), size)) return false;
  shdr.sh_offset = offset;
  shdr.sh_size = size;
  // Contents go at whatever offset is free, and an alignment of 1 fits them all. A size of 0x40
  // placed at 0x1000 moves the next offset to 0x1040, while SHT_NOBITS leaves it at 0x1000.
  shdr.sh_addralign = 1;
  *next = shdr.sh_type == SHT_NOBITS ? offset : offset + size;
  return gelf_update_shdr(scn, &shdr) != 0;
}

}  // namespace

bool writeElfWithSections(const std::string& input, const std::string& output,
                          const std::vector<SectionToWrite>& sections, std::string* error) {
  // libelf requires this call before its other functions.
  if (elf_version(EV_CURRENT) == EV_NONE) return libelfError("libelf is unusable", error);
  FileCloser inFile{::open(input.c_str(), O_RDONLY | O_CLOEXEC)};
  if (inFile.fd < 0) return (*error = input + ": " + std::strerror(errno), false);
  ElfHandle in(elf_begin(inFile.fd, ELF_C_READ, nullptr));
  if (!in || elf_kind(in.get()) != ELF_K_ELF)
    return libelfError(input + ": not an ELF file", error);
  GElf_Ehdr ehdr;
  size_t shstrndx = 0, sectionCount = 0, phnum = 0;
  if (gelf_getehdr(in.get(), &ehdr) == nullptr || elf_getshdrstrndx(in.get(), &shstrndx) != 0 ||
      elf_getshdrnum(in.get(), &sectionCount) != 0 || elf_getphdrnum(in.get(), &phnum) != 0)
    return libelfError(input + ": unreadable ELF header", error);
  // Indices from SHN_LORESERVE up do not fit the ELF header's own fields, so such files are
  // refused.
  if (shstrndx == SHN_UNDEF || shstrndx >= SHN_LORESERVE || sectionCount >= SHN_LORESERVE)
    return (*error = input + ": no section name table, or too many sections", false);

  // Opened after the input has been checked, so an unreadable input leaves an existing output
  // alone. O_TRUNC empties the file at once, so output must not be the input file.
  FileCloser outFile{::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (outFile.fd < 0) return (*error = output + ": " + std::strerror(errno), false);
  ElfHandle out(elf_begin(outFile.fd, ELF_C_WRITE, nullptr));
  if (!out || gelf_newehdr(out.get(), gelf_getclass(in.get())) == nullptr)
    return libelfError("cannot start " + output, error);
  // Every offset stays where the input has it; new bytes go after its end.
  elf_flagelf(out.get(), ELF_C_SET, ELF_F_LAYOUT);
  if (phnum != 0) {
    if (gelf_newphdr(out.get(), phnum) == nullptr)
      return libelfError("cannot copy the program headers", error);
    // The program headers can be copied unchanged because the bytes they point to do not move.
    for (size_t i = 0; i < phnum; ++i) {
      GElf_Phdr phdr;
      if (gelf_getphdr(in.get(), static_cast<int>(i), &phdr) == nullptr ||
          !gelf_update_phdr(out.get(), static_cast<int>(i), &phdr))
        return libelfError("cannot copy the program headers", error);
    }
  }

  // The name table grows by the names of sections that are new.
  Elf_Data* oldNames = elf_rawdata(elf_getscn(in.get(), shstrndx), nullptr);
  if (oldNames == nullptr) return libelfError(input + ": unreadable section name table", error);
  // A copy, because the table grows. Names are only appended, so the name offsets in the copied
  // headers stay right.
  std::vector<uint8_t> names(static_cast<const uint8_t*>(oldNames->d_buf),
                             static_cast<const uint8_t*>(oldNames->d_buf) + oldNames->d_size);
  std::vector<bool> placed(sections.size(), false);
  uint64_t end = fileEnd(in.get(), ehdr, sectionCount);

  // Each input section gets one new section in the same order, whether replaced, copied or filled
  // later. This keeps the indices equal, and links between sections and symbols' section numbers
  // depend on that.
  for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(in.get(), scn)) != nullptr;) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr)
      return libelfError("cannot read a section header", error);
    const char* name = elf_strptr(in.get(), shstrndx, shdr.sh_name);
    Elf_Scn* copy = elf_newscn(out.get());
    if (copy == nullptr) return libelfError("cannot copy a section", error);
    size_t which = sections.size();
    // An entry is used once: if two input sections share its name, the first is replaced and the
    // second is copied.
    for (size_t k = 0; name != nullptr && k < sections.size(); ++k)
      if (!placed[k] && sections[k].name == name) which = k;
    if (which < sections.size()) {  // replaced: same index, new contents at the end
      const SectionToWrite& s = sections[which];
      placed[which] = true;
      shdr.sh_type = s.type;
      shdr.sh_flags &= ~static_cast<GElf_Xword>(SHF_ALLOC);  // its new bytes are not loaded
      // The new contents need not be a table of fixed-size entries.
      shdr.sh_entsize = 0;
      if (!placeBytes(copy, shdr, s.bytes, s.type == SHT_NOBITS ? s.nobitsSize : s.bytes.size(),
                      end, &end))
        return libelfError("cannot replace " + s.name, error);
      continue;
    }
    // The empty section made above already holds the index; its header and bytes follow after the
    // loops.
    if (elf_ndxscn(scn) == shstrndx) continue;  // written last, once it has every name
    Elf_Data* data = shdr.sh_type == SHT_NOBITS ? nullptr : elf_rawdata(scn, nullptr);
    if (data != nullptr && data->d_size != 0 && !addBytes(copy, data->d_buf, data->d_size))
      return libelfError("cannot copy a section", error);
    if (!gelf_update_shdr(copy, &shdr)) return libelfError("cannot copy a section header", error);
  }
  for (size_t k = 0; k < sections.size(); ++k) {
    // Entries that matched no input section are the new ones.
    if (placed[k]) continue;
    const SectionToWrite& s = sections[k];
    Elf_Scn* scn = elf_newscn(out.get());
    GElf_Shdr shdr;
    if (scn == nullptr || gelf_getshdr(scn, &shdr) == nullptr)
      return libelfError("cannot add " + s.name, error);
    // Starts from zero, so an added section has no flags, address or links, and is not loaded.
    std::memset(&shdr, 0, sizeof shdr);
    // The name's offset is the table's size before the name is appended: with 0x50 bytes, ".foo"
    // gets 0x50 and the next name 0x55.
    shdr.sh_name = static_cast<GElf_Word>(names.size());
    names.insert(names.end(), s.name.begin(), s.name.end());
    names.push_back(0);
    shdr.sh_type = s.type;
    if (!placeBytes(scn, shdr, s.bytes, s.type == SHT_NOBITS ? s.nobitsSize : s.bytes.size(), end,
                    &end))
      return libelfError("cannot add " + s.name, error);
  }
  {
    // names must not change from here on, since growing could move its buffer while libelf holds
    // the pointer. The table keeps its index, so the header's reference to it stays valid.
    Elf_Scn* scn = elf_getscn(out.get(), shstrndx);
    GElf_Shdr shdr;
    if (scn == nullptr || gelf_getshdr(elf_getscn(in.get(), shstrndx), &shdr) == nullptr ||
        !placeBytes(scn, shdr, names, names.size(), end, &end))
      return libelfError("cannot write the section name table", error);
  }
  // The header table is aligned to the class's word: an end of 0x1231 becomes 0x1238 in a 64-bit
  // file and 0x1234 in a 32-bit one.
  ehdr.e_shoff = alignTo(end, gelf_getclass(in.get()) == ELFCLASS64 ? 8 : 4);
  ehdr.e_shnum = 0;  // libelf counts them
  // The other header fields, such as entry point, machine and flags, are carried over from the
  // input.
  if (!gelf_update_ehdr(out.get(), &ehdr)) return libelfError("cannot write the ELF header", error);
  if (elf_update(out.get(), ELF_C_WRITE) < 0) return libelfError("cannot write " + output, error);
  return true;
}
