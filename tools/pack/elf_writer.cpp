#include "pack/elf_writer.h"

#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/kernel_sections.h"
#include "common/quoted.h"
#include "elf/elf_explain.h"
#include "model/elf_handle.h"
#include "model/kernel_file.h"
#include "pack/elf_input_checks.h"
#include "pack/pack_plan.h"

namespace kxc_tools {

namespace {

uint64_t alignTo(uint64_t x, uint64_t n) { return (x + n - 1) / n * n; }

// libelf's error of a call whose result cannot show it (0: the last one).
int gHiddenElfError = 0;

bool libelfError(const std::string& what, std::string* error) {
  const char* reason = elf_errmsg(gHiddenElfError != 0 ? gHiddenElfError : -1);
  gHiddenElfError = 0;
  *error = what + " (libelf: " + (reason != nullptr ? reason : "no reason given") + ")";
  return false;
}

bool refuse(const std::string& message, std::string* error) {
  *error = message;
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
  return refuse(name + (p.offset ? ", offset " + std::to_string(*p.offset) : std::string()) + ": " +
                    p.message,
                error);
}

uint64_t contentSize(const SectionToWrite& s) {
  return s.type == SHT_NOBITS ? s.nobitsSize : s.bytes.size();
}

// The input as libelf reads it, with the header fields the writer uses.
struct Input {
  ElfHandle elf;
  GElf_Ehdr ehdr;
  size_t names = 0;  // the section name table's index
  size_t sectionCount = 0;
  size_t phnum = 0;
  int elfClass = ELFCLASSNONE;
};

// Opens the image, refusing what the explainer or the extent checks find.
bool openInput(const uint8_t* image, size_t size, const std::string& name, Input* in,
               std::string* error) {
  if (elf_version(EV_CURRENT) == EV_NONE) return libelfError("libelf is unusable", error);
  // The library's explainer first: libelf's errors carry no offsets.
  if (auto problem = kx_compiler::explainElfImage(image, size))
    return refuseImage(name, *problem, error);
  // libelf reads the caller's bytes in place and writes none of them (the
  // rule in model/elf_handle.h).
  in->elf = openElfImage(image, size);
  Elf* e = in->elf.get();
  if (!e) return libelfError(name + ": libelf cannot open it", error);
  if (elf_kind(e) != ELF_K_ELF) return libelfError(name + ": not an ELF file", error);
  if (auto problem = findLyingExtent(e, size)) return refuseImage(name, *problem, error);
  if (gelf_getehdr(e, &in->ehdr) == nullptr || elf_getshdrstrndx(e, &in->names) != 0 ||
      elf_getshdrnum(e, &in->sectionCount) != 0 || elf_getphdrnum(e, &in->phnum) != 0)
    return libelfError(name + ": unreadable ELF header", error);
  if (in->names == SHN_UNDEF || in->names >= SHN_LORESERVE || in->sectionCount >= SHN_LORESERVE)
    return refuse(name + ": no section name table, or too many sections", error);
  in->elfClass = gelf_getclass(e);
  if (in->elfClass == ELFCLASSNONE) return libelfError(name + ": unknown ELF class", error);
  return true;
}

// Each edit that replaces names a section of its name, and no edit has the
// name table's name: that table keeps its bytes for the names.
bool checkEdits(const Input& in, const std::string& name, const std::vector<SectionToWrite>& edits,
                std::string* error) {
  Elf* e = in.elf.get();
  GElf_Shdr shdr;
  Elf_Scn* table = elf_getscn(e, in.names);
  const char* tableName = table != nullptr && gelf_getshdr(table, &shdr) != nullptr
                              ? elf_strptr(e, in.names, shdr.sh_name)
                              : nullptr;
  for (const SectionToWrite& s : edits) {
    if (tableName != nullptr && s.name == tableName)
      return refuse(name + ": the section name table (section " + std::to_string(in.names) +
                        ") is called " + s.name + ", a section kxc-pack writes",
                    error);
    if (s.replaces == 0) continue;
    Elf_Scn* scn = elf_getscn(e, s.replaces);
    const char* old = scn != nullptr && gelf_getshdr(scn, &shdr) != nullptr
                          ? elf_strptr(e, in.names, shdr.sh_name)
                          : nullptr;
    if (old == nullptr || s.name != old)
      return refuse(
          name + ": section " + std::to_string(s.replaces) + " is not " + s.name + " as planned",
          error);
  }
  // An inactive (SHT_NULL) header is no section, but a name it carries would
  // stand in the output beside the section kxc-pack writes of that name.
  for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(e, scn)) != nullptr;) {
    if (gelf_getshdr(scn, &shdr) == nullptr || shdr.sh_type != SHT_NULL) continue;
    const char* inactive = elf_strptr(e, in.names, shdr.sh_name);
    for (const SectionToWrite& s : edits)
      if (inactive != nullptr && s.name == inactive)
        return refuse(name + ": section " + std::to_string(elf_ndxscn(scn)) +
                          " is inactive (SHT_NULL) but named " + s.name +
                          ", a section kxc-pack writes: the output would name two sections so",
                      error);
  }
  return true;
}

// Where everything new goes: each edit's bytes, the name table (the old
// names and those of added sections) and the section table.
struct Layout {
  std::vector<uint64_t> offsets;  // of each edit
  std::vector<uint8_t> names;
  uint64_t namesOffset = 0;
  uint64_t tableOffset = 0;
  const SectionToWrite* attributes = nullptr;  // a replaced .riscv.attributes
  uint64_t attributesOffset = 0;
};

bool isReplaced(const std::vector<SectionToWrite>& edits, size_t index) {
  for (const SectionToWrite& s : edits)
    if (s.replaces == index) return true;
  return false;
}

// The first byte after everything the output keeps where it is: the ELF
// header, the program header table, every segment's file bytes and every
// section that is neither replaced nor the name table (both are written
// anew after it, then the section table). The attribute segment is not
// kept when it moves with its section. So a repack puts its new bytes
// where the last one put them, and the file does not grow.
bool keptEnd(const Input& in, const std::vector<SectionToWrite>& edits, bool attributesMove,
             uint64_t* end) {
  // libelf writes the class's whole header and program headers, whatever
  // e_ehsize and e_phentsize claim: a smaller claim must not let new bytes
  // start inside them.
  const bool elf64 = in.elfClass == ELFCLASS64;
  const uint64_t ehdr = elf64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  const uint64_t phdr = elf64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
  *end = std::max<uint64_t>(
      std::max<uint64_t>(in.ehdr.e_ehsize, ehdr),
      in.ehdr.e_phoff + uint64_t{in.phnum} * std::max<uint64_t>(in.ehdr.e_phentsize, phdr));
  for (size_t i = 0; i < in.phnum; ++i) {
    GElf_Phdr phdr;
    if (gelf_getphdr(in.elf.get(), static_cast<int>(i), &phdr) == nullptr) return false;
    if (phdr.p_type == PT_NULL || (attributesMove && phdr.p_type == PT_RISCV_ATTRIBUTES)) continue;
    *end = std::max<uint64_t>(*end, phdr.p_offset + phdr.p_filesz);
  }
  for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(in.elf.get(), scn)) != nullptr;) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr) return false;
    const size_t index = elf_ndxscn(scn);
    if (shdr.sh_type == SHT_NOBITS || index == in.names || isReplaced(edits, index)) continue;
    *end = std::max<uint64_t>(*end, shdr.sh_offset + shdr.sh_size);
  }
  return true;
}

// Replaced sections' bytes first, by index, then added ones in order, then
// the name table and the section table.
bool layOut(const Input& in, const std::string& name, const std::vector<SectionToWrite>& edits,
            Layout* layout, std::string* error) {
  for (const SectionToWrite& s : edits)
    if (s.replaces != 0 && s.name == kx_compiler::kAttributesSection) layout->attributes = &s;
  uint64_t end = 0;
  if (!keptEnd(in, edits, layout->attributes != nullptr, &end))
    return libelfError(name + ": unreadable section table", error);
  std::vector<size_t> order(edits.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const size_t x = edits[a].replaces == 0 ? SIZE_MAX : edits[a].replaces;
    const size_t y = edits[b].replaces == 0 ? SIZE_MAX : edits[b].replaces;
    return x < y;
  });
  layout->offsets.assign(edits.size(), 0);
  for (size_t k : order) {
    layout->offsets[k] = end;
    if (edits[k].type != SHT_NOBITS) end += edits[k].bytes.size();
  }
  if (layout->attributes != nullptr)
    layout->attributesOffset = layout->offsets[layout->attributes - edits.data()];
  Elf_Scn* table = elf_getscn(in.elf.get(), in.names);
  Elf_Data* old = table == nullptr ? nullptr : elf_rawdata(table, nullptr);
  if (old == nullptr) return libelfError(name + ": unreadable section name table", error);
  if (old->d_size != 0 && old->d_buf == nullptr)
    return libelfError(name + ": empty section name table", error);
  const auto* first = static_cast<const uint8_t*>(old->d_buf);
  layout->names.assign(first, first + old->d_size);
  for (const SectionToWrite& s : edits) {
    if (s.replaces != 0) continue;
    layout->names.insert(layout->names.end(), s.name.begin(), s.name.end());
    layout->names.push_back(0);
  }
  layout->namesOffset = end;
  layout->tableOffset = alignTo(end + layout->names.size(), in.elfClass == ELFCLASS64 ? 8 : 4);
  return true;
}

// The output, laid out by the writer (ELF_F_LAYOUT): every offset is ours.
bool startOutput(int fd, const Input& in, ElfHandle* out, std::string* error) {
  out->reset(elf_begin(fd, ELF_C_WRITE, nullptr));
  if (!*out || gelf_newehdr(out->get(), in.elfClass) == nullptr)
    return libelfError("cannot start the output", error);
  if (elf_flagelf(out->get(), ELF_C_SET, ELF_F_LAYOUT) == 0)
    return libelfError("cannot keep the input's layout", error);
  return true;
}

// The program headers as they are, but the attribute segment, which
// follows its section's new bytes.
bool copyProgramHeaders(const Input& in, Elf* out, const Layout& layout, std::string* error) {
  if (in.phnum == 0) return true;
  if (gelf_newphdr(out, in.phnum) == nullptr)
    return libelfError("cannot copy the program headers", error);
  for (size_t i = 0; i < in.phnum; ++i) {
    GElf_Phdr phdr;
    if (gelf_getphdr(in.elf.get(), static_cast<int>(i), &phdr) == nullptr)
      return libelfError("cannot copy the program headers", error);
    if (layout.attributes != nullptr && phdr.p_type == PT_RISCV_ATTRIBUTES) {
      const uint64_t size = layout.attributes->bytes.size();
      if (phdr.p_memsz == phdr.p_filesz) phdr.p_memsz = size;
      phdr.p_offset = layout.attributesOffset;
      phdr.p_filesz = size;
    }
    if (!gelf_update_phdr(out, static_cast<int>(i), &phdr))
      return libelfError("cannot copy the program headers", error);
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
// offset.
bool placeBytes(Elf_Scn* scn, GElf_Shdr& shdr, const std::vector<uint8_t>& bytes, uint64_t size,
                uint64_t offset) {
  if (!addBytes(scn, bytes.empty() ? nullptr : bytes.data(), size)) return false;
  shdr.sh_offset = offset;
  shdr.sh_size = size;
  shdr.sh_addralign = 1;
  return gelf_update_shdr(scn, &shdr) != 0;
}

// A section kept: its header and bytes as they are, or refused when libelf
// cannot give the bytes the file should hold.
bool copySection(Elf_Scn* from, Elf_Scn* to, const std::string& name, std::string* error) {
  GElf_Shdr shdr;
  if (gelf_getshdr(from, &shdr) == nullptr)
    return libelfError("cannot read a section header", error);
  if (shdr.sh_type != SHT_NOBITS && shdr.sh_size != 0) {
    Elf_Data* data = elf_rawdata(from, nullptr);
    if (data == nullptr || data->d_buf == nullptr || data->d_size != shdr.sh_size)
      return libelfError(name + ": section " + std::to_string(elf_ndxscn(from)) + " (" +
                             std::to_string(shdr.sh_size) + " bytes at " +
                             std::to_string(shdr.sh_offset) + ") has bytes libelf cannot give",
                         error);
    if (!addBytes(to, data->d_buf, data->d_size))
      return libelfError("cannot copy a section", error);
  }
  if (!gelf_update_shdr(to, &shdr)) return libelfError("cannot copy a section header", error);
  return true;
}

// A section replaced: the same index and name, the new type and bytes.
bool replaceSection(Elf_Scn* from, Elf_Scn* to, const SectionToWrite& s, uint64_t offset,
                    std::string* error) {
  GElf_Shdr shdr;
  if (gelf_getshdr(from, &shdr) == nullptr)
    return libelfError("cannot read a section header", error);
  shdr.sh_type = s.type;
  if (s.unloads) shdr.sh_flags &= ~static_cast<GElf_Xword>(SHF_ALLOC);
  shdr.sh_entsize = 0;
  if (!placeBytes(to, shdr, s.bytes, contentSize(s), offset))
    return libelfError("cannot replace " + s.name, error);
  return true;
}

// Every input section in its place: kept, replaced, or (the name table)
// given its header now and its bytes last.
bool copySections(const Input& in, Elf* out, const std::string& name,
                  const std::vector<SectionToWrite>& edits, const Layout& layout,
                  std::string* error) {
  for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(in.elf.get(), scn)) != nullptr;) {
    Elf_Scn* copy = newSection(out);
    if (copy == nullptr) return libelfError("cannot copy a section", error);
    const size_t index = elf_ndxscn(scn);
    if (index == in.names) continue;  // written last, once it has every name
    const SectionToWrite* edit = nullptr;
    for (const SectionToWrite& s : edits)
      if (s.replaces == index) edit = &s;
    if (edit != nullptr
            ? !replaceSection(scn, copy, *edit, layout.offsets[edit - edits.data()], error)
            : !copySection(scn, copy, name, error))
      return false;
  }
  return true;
}

bool addSections(Elf* out, const std::vector<SectionToWrite>& edits, const Layout& layout,
                 size_t oldNames, std::string* error) {
  uint64_t nameOffset = oldNames;
  for (size_t k = 0; k < edits.size(); ++k) {
    const SectionToWrite& s = edits[k];
    if (s.replaces != 0) continue;
    Elf_Scn* scn = newSection(out);
    GElf_Shdr shdr;
    if (scn == nullptr || gelf_getshdr(scn, &shdr) == nullptr)
      return libelfError("cannot add " + s.name, error);
    std::memset(&shdr, 0, sizeof shdr);
    shdr.sh_name = static_cast<GElf_Word>(nameOffset);
    nameOffset += s.name.size() + 1;
    shdr.sh_type = s.type;
    if (!placeBytes(scn, shdr, s.bytes, contentSize(s), layout.offsets[k]))
      return libelfError("cannot add " + s.name, error);
  }
  return true;
}

bool writeNameTable(const Input& in, Elf* out, const Layout& layout, std::string* error) {
  Elf_Scn* scn = elf_getscn(out, in.names);
  GElf_Shdr shdr;
  if (scn == nullptr || gelf_getshdr(elf_getscn(in.elf.get(), in.names), &shdr) == nullptr ||
      !placeBytes(scn, shdr, layout.names, layout.names.size(), layout.namesOffset))
    return libelfError("cannot write the section name table", error);
  return true;
}

// The layout pass first: never more than the input, the new bytes, a new
// name table and a new section table (and its alignment). Then the write.
bool finish(Input& in, Elf* out, const std::string& name, size_t size,
            const std::vector<SectionToWrite>& edits, const Layout& layout, uint64_t* written,
            std::string* error) {
  in.ehdr.e_shoff = layout.tableOffset;
  in.ehdr.e_shnum = 0;  // libelf counts them
  if (!gelf_update_ehdr(out, &in.ehdr)) return libelfError("cannot write the ELF header", error);
  const int64_t laidOut = elf_update(out, ELF_C_NULL);
  if (laidOut < 0) return libelfError("cannot lay out the output", error);
  uint64_t added = 0;
  for (const SectionToWrite& s : edits) added += s.type == SHT_NOBITS ? 0 : s.bytes.size();
  const uint64_t entry = in.elfClass == ELFCLASS64 ? 64 : 40;
  const uint64_t bound =
      size + added + layout.names.size() + (in.sectionCount + edits.size()) * entry + 8;
  if (uint64_t(laidOut) > bound)
    return refuse(name + ": the output would be " + std::to_string(laidOut) +
                      " bytes, more than the " + std::to_string(bound) + " it can need",
                  error);
  *written = uint64_t(laidOut);
  if (elf_update(out, ELF_C_WRITE) < 0) return libelfError("cannot write the output", error);
  return true;
}

}  // namespace

bool writeElfEdits(const uint8_t* image, size_t size, const std::string& file, int fd,
                   const std::vector<SectionToWrite>& edits, uint64_t* written,
                   std::string* error) {
  const std::string name = kx_compiler::escaped(file);  // as the messages show it
  Input in;
  if (!openInput(image, size, name, &in, error) || !checkEdits(in, name, edits, error))
    return false;
  Layout layout;
  if (!layOut(in, name, edits, &layout, error)) return false;
  size_t oldNames = layout.names.size();
  for (const SectionToWrite& s : edits)
    if (s.replaces == 0) oldNames -= s.name.size() + 1;
  ElfHandle out;
  return startOutput(fd, in, &out, error) && copyProgramHeaders(in, out.get(), layout, error) &&
         copySections(in, out.get(), name, edits, layout, error) &&
         addSections(out.get(), edits, layout, oldNames, error) &&
         writeNameTable(in, out.get(), layout, error) &&
         finish(in, out.get(), name, size, edits, layout, written, error);
}

bool writeElfWithSections(const uint8_t* image, size_t size, const std::string& name, int fd,
                          std::vector<SectionToWrite> sections, uint64_t* written,
                          std::string* error) {
  // An image the listing cannot read is refused by the writer, with why.
  if (std::optional<KernelFile> file = readKernelFile(image, size))
    resolveSectionEdits(*file, sections);
  return writeElfEdits(image, size, name, fd, sections, written, error);
}

}  // namespace kxc_tools
