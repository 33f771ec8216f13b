#include "pack/elf_writer.h"

#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "elf/elf_explain.h"
#include "pack/elf_input_checks.h"

namespace {

uint64_t alignTo(uint64_t x, uint64_t n) { return (x + n - 1) / n * n; }

struct ElfCloser {
  void operator()(Elf* e) const { elf_end(e); }
};
using ElfHandle = std::unique_ptr<Elf, ElfCloser>;

// libelf's error of a call whose result cannot show it (0: the last one).
int gHiddenElfError = 0;

bool libelfError(const std::string& what, std::string* error) {
  const char* reason = elf_errmsg(gHiddenElfError != 0 ? gHiddenElfError : -1);
  gHiddenElfError = 0;
  *error = what + " (libelf: " + (reason != nullptr ? reason : "no reason given") + ")";
  return false;
}

// A new section of out, or null. libelf hands out a section without a header
// when that header's allocation fails, with the error set: so the error is
// read as well as the result.
Elf_Scn* newSection(Elf* out) {
  elf_errno();  // clears any earlier error
  Elf_Scn* scn = elf_newscn(out);
  const int code = elf_errno();
  if (scn != nullptr && code == 0) return scn;
  gHiddenElfError = code;
  return nullptr;
}

bool refuseImage(const std::string& name, const kx_compiler::ElfProblem& p, std::string* error) {
  *error = name + (p.offset ? ", offset " + std::to_string(*p.offset) : std::string()) + ": " +
           p.message;
  return false;
}

// Which input section each new section replaces: the first of its name, or
// 0 when it is added. names is the section name table's index.
bool replacedSections(Elf* in, size_t names, const std::vector<SectionToWrite>& sections,
                      std::vector<size_t>* replaced) {
  replaced->assign(sections.size(), 0);
  for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(in, scn)) != nullptr;) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr) return false;
    const char* name = elf_strptr(in, names, shdr.sh_name);
    for (size_t k = 0; name != nullptr && k < sections.size(); ++k)
      if ((*replaced)[k] == 0 && sections[k].name == name) {
        (*replaced)[k] = elf_ndxscn(scn);
        break;
      }
  }
  return true;
}

bool isReplaced(const std::vector<size_t>& replaced, size_t index) {
  return std::find(replaced.begin(), replaced.end(), index) != replaced.end();
}

// The first byte after everything the output keeps where it is: the ELF
// header, the program header table, every segment's file bytes and every
// section that is neither replaced nor the name table (both are written
// anew after it, then the section table). The attribute segment is not
// kept when it moves with its section. So a repack puts its new bytes
// where the last one put them, and the file does not grow.
bool keptEnd(Elf* in, const GElf_Ehdr& ehdr, size_t names, const std::vector<size_t>& replaced,
             bool attributesMove, uint64_t* end) {
  size_t phnum = 0;
  if (elf_getphdrnum(in, &phnum) != 0) return false;
  *end = std::max<uint64_t>(ehdr.e_ehsize, ehdr.e_phoff + uint64_t{phnum} * ehdr.e_phentsize);
  for (size_t i = 0; i < phnum; ++i) {
    GElf_Phdr phdr;
    if (gelf_getphdr(in, static_cast<int>(i), &phdr) == nullptr) return false;
    if (phdr.p_type == PT_NULL || (attributesMove && phdr.p_type == PT_RISCV_ATTRIBUTES)) continue;
    *end = std::max<uint64_t>(*end, phdr.p_offset + phdr.p_filesz);
  }
  for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(in, scn)) != nullptr;) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr) return false;
    const size_t index = elf_ndxscn(scn);
    if (shdr.sh_type == SHT_NOBITS || index == names || isReplaced(replaced, index)) continue;
    *end = std::max<uint64_t>(*end, shdr.sh_offset + shdr.sh_size);
  }
  return true;
}

// Points the attribute segment (PT_RISCV_ATTRIBUTES) at the attribute
// section's new bytes, the one program header that changes.
bool moveAttributeSegment(Elf* out, size_t phnum, uint64_t offset, uint64_t size) {
  for (size_t i = 0; i < phnum; ++i) {
    GElf_Phdr phdr;
    if (gelf_getphdr(out, static_cast<int>(i), &phdr) == nullptr) return false;
    if (phdr.p_type != PT_RISCV_ATTRIBUTES) continue;
    if (phdr.p_memsz == phdr.p_filesz) phdr.p_memsz = size;
    phdr.p_offset = offset;
    phdr.p_filesz = size;
    if (!gelf_update_phdr(out, static_cast<int>(i), &phdr)) return false;
  }
  return true;
}

// Gives a section of out its bytes as they are, or a size alone for SHT_NOBITS.
bool addBytes(Elf_Scn* scn, const void* bytes, size_t size) {
  Elf_Data* data = elf_newdata(scn);
  if (data == nullptr) return false;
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
  shdr.sh_addralign = 1;
  *next = shdr.sh_type == SHT_NOBITS ? offset : offset + size;
  return gelf_update_shdr(scn, &shdr) != 0;
}

uint64_t contentSize(const SectionToWrite& s) {
  return s.type == SHT_NOBITS ? s.nobitsSize : s.bytes.size();
}

}  // namespace

bool writeElfWithSections(const uint8_t* image, size_t size, const std::string& name, int fd,
                          const std::vector<SectionToWrite>& sections, uint64_t* written,
                          std::string* error) {
  if (elf_version(EV_CURRENT) == EV_NONE) return libelfError("libelf is unusable", error);
  // The library's explainer first: libelf's errors carry no offsets.
  if (auto problem = kx_compiler::explainElfImage(image, size))
    return refuseImage(name, *problem, error);
  // elf_memory reads the caller's bytes in place; nothing here writes them.
  ElfHandle in(elf_memory(reinterpret_cast<char*>(const_cast<uint8_t*>(image)), size));
  if (!in) return libelfError(name + ": libelf cannot open it", error);
  if (elf_kind(in.get()) != ELF_K_ELF) return libelfError(name + ": not an ELF file", error);
  if (auto problem = findLyingExtent(in.get(), size)) return refuseImage(name, *problem, error);
  GElf_Ehdr ehdr;
  size_t shstrndx = 0, sectionCount = 0, phnum = 0;
  if (gelf_getehdr(in.get(), &ehdr) == nullptr || elf_getshdrstrndx(in.get(), &shstrndx) != 0 ||
      elf_getshdrnum(in.get(), &sectionCount) != 0 || elf_getphdrnum(in.get(), &phnum) != 0)
    return libelfError(name + ": unreadable ELF header", error);
  if (shstrndx == SHN_UNDEF || shstrndx >= SHN_LORESERVE || sectionCount >= SHN_LORESERVE)
    return (*error = name + ": no section name table, or too many sections", false);
  const int elfClass = gelf_getclass(in.get());
  if (elfClass == ELFCLASSNONE) return libelfError(name + ": unknown ELF class", error);

  ElfHandle out(elf_begin(fd, ELF_C_WRITE, nullptr));
  if (!out || gelf_newehdr(out.get(), elfClass) == nullptr)
    return libelfError("cannot start the output", error);
  // Every offset stays where the input has it; new bytes go after its end.
  if (elf_flagelf(out.get(), ELF_C_SET, ELF_F_LAYOUT) == 0)
    return libelfError("cannot keep the input's layout", error);
  if (phnum != 0) {
    if (gelf_newphdr(out.get(), phnum) == nullptr)
      return libelfError("cannot copy the program headers", error);
    for (size_t i = 0; i < phnum; ++i) {
      GElf_Phdr phdr;
      if (gelf_getphdr(in.get(), static_cast<int>(i), &phdr) == nullptr ||
          !gelf_update_phdr(out.get(), static_cast<int>(i), &phdr))
        return libelfError("cannot copy the program headers", error);
    }
  }

  // The name table grows by the names of sections that are new.
  Elf_Scn* oldNameTable = elf_getscn(in.get(), shstrndx);
  Elf_Data* oldNames = oldNameTable == nullptr ? nullptr : elf_rawdata(oldNameTable, nullptr);
  if (oldNames == nullptr) return libelfError(name + ": unreadable section name table", error);
  std::vector<uint8_t> names;
  if (oldNames->d_size != 0) {
    if (oldNames->d_buf == nullptr) return libelfError(name + ": empty section name table", error);
    const auto* first = static_cast<const uint8_t*>(oldNames->d_buf);
    names.assign(first, first + oldNames->d_size);
  }
  std::vector<size_t> replaced;
  if (!replacedSections(in.get(), shstrndx, sections, &replaced))
    return libelfError(name + ": unreadable section table", error);
  std::optional<std::pair<uint64_t, uint64_t>> attributes;  // new offset and size
  bool attributesMove = false;
  for (size_t k = 0; k < sections.size(); ++k)
    attributesMove =
        attributesMove || (replaced[k] != 0 && sections[k].name == ".riscv.attributes");
  uint64_t end = 0;
  if (!keptEnd(in.get(), ehdr, shstrndx, replaced, attributesMove, &end))
    return libelfError(name + ": unreadable section table", error);
  uint64_t added = 0;
  for (const SectionToWrite& s : sections) added += s.type == SHT_NOBITS ? 0 : s.bytes.size();

  for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(in.get(), scn)) != nullptr;) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr)
      return libelfError("cannot read a section header", error);
    const size_t index = elf_ndxscn(scn);
    const char* sectionName = elf_strptr(in.get(), shstrndx, shdr.sh_name);
    Elf_Scn* copy = newSection(out.get());
    if (copy == nullptr) return libelfError("cannot copy a section", error);
    // The name table keeps its bytes for the names: it cannot be replaced.
    for (const SectionToWrite& s : sections)
      if (index == shstrndx && sectionName != nullptr && s.name == sectionName)
        return (*error = name + ": the section name table (section " + std::to_string(index) +
                         ") is called " + s.name + ", a section kxc-pack writes",
                false);
    const size_t which = std::find(replaced.begin(), replaced.end(), index) - replaced.begin();
    if (which < sections.size()) {  // replaced: same index, new contents at the end
      const SectionToWrite& s = sections[which];
      shdr.sh_type = s.type;
      shdr.sh_flags &= ~static_cast<GElf_Xword>(SHF_ALLOC);  // its new bytes are not loaded
      shdr.sh_entsize = 0;
      const uint64_t at = end;
      if (!placeBytes(copy, shdr, s.bytes, contentSize(s), end, &end))
        return libelfError("cannot replace " + s.name, error);
      if (attributesMove && s.name == ".riscv.attributes") attributes.emplace(at, contentSize(s));
      continue;
    }
    if (index == shstrndx) continue;  // written last, once it has every name
    if (shdr.sh_type != SHT_NOBITS && shdr.sh_size != 0) {
      // Bytes the file should hold are copied as they are, or refused.
      Elf_Data* data = elf_rawdata(scn, nullptr);
      if (data == nullptr || data->d_buf == nullptr || data->d_size != shdr.sh_size)
        return libelfError(name + ": section " + std::to_string(index) + " (" +
                               std::to_string(shdr.sh_size) + " bytes at " +
                               std::to_string(shdr.sh_offset) + ") has bytes libelf cannot give",
                           error);
      if (!addBytes(copy, data->d_buf, data->d_size))
        return libelfError("cannot copy a section", error);
    }
    if (!gelf_update_shdr(copy, &shdr)) return libelfError("cannot copy a section header", error);
  }
  if (attributes && !moveAttributeSegment(out.get(), phnum, attributes->first, attributes->second))
    return libelfError("cannot move the attribute segment", error);
  for (size_t k = 0; k < sections.size(); ++k) {
    if (replaced[k] != 0) continue;
    const SectionToWrite& s = sections[k];
    Elf_Scn* scn = newSection(out.get());
    GElf_Shdr shdr;
    if (scn == nullptr || gelf_getshdr(scn, &shdr) == nullptr)
      return libelfError("cannot add " + s.name, error);
    std::memset(&shdr, 0, sizeof shdr);
    shdr.sh_name = static_cast<GElf_Word>(names.size());
    names.insert(names.end(), s.name.begin(), s.name.end());
    names.push_back(0);
    shdr.sh_type = s.type;
    if (!placeBytes(scn, shdr, s.bytes, contentSize(s), end, &end))
      return libelfError("cannot add " + s.name, error);
  }
  {
    Elf_Scn* scn = elf_getscn(out.get(), shstrndx);
    GElf_Shdr shdr;
    if (scn == nullptr || gelf_getshdr(oldNameTable, &shdr) == nullptr ||
        !placeBytes(scn, shdr, names, names.size(), end, &end))
      return libelfError("cannot write the section name table", error);
  }
  const uint64_t entry = elfClass == ELFCLASS64 ? 64 : 40;
  ehdr.e_shoff = alignTo(end, elfClass == ELFCLASS64 ? 8 : 4);
  ehdr.e_shnum = 0;  // libelf counts them
  if (!gelf_update_ehdr(out.get(), &ehdr)) return libelfError("cannot write the ELF header", error);
  // The layout pass first: never more than the input, the new bytes, a new
  // name table and a new section table (and its alignment).
  const int64_t laidOut = elf_update(out.get(), ELF_C_NULL);
  if (laidOut < 0) return libelfError("cannot lay out the output", error);
  const uint64_t bound = size + added + names.size() + (sectionCount + sections.size()) * entry + 8;
  if (uint64_t(laidOut) > bound)
    return (*error = name + ": the output would be " + std::to_string(laidOut) +
                     " bytes, more than the " + std::to_string(bound) + " it can need",
            false);
  *written = uint64_t(laidOut);
  if (elf_update(out.get(), ELF_C_WRITE) < 0) return libelfError("cannot write the output", error);
  return true;
}
