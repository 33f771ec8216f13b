#include "kernel_code.h"

#include <gelf.h>

#include <algorithm>
#include <cstring>

#include "facts/riscv_attributes.h"

namespace {

constexpr uint32_t kArchTag = 5;  // Tag_RISCV_arch

struct ElfHandle {
  Elf* elf = nullptr;
  ~ElfHandle() { elf_end(elf); }
};

std::string sectionName(Elf* elf, size_t names, Elf_Scn* scn) {
  GElf_Shdr shdr;
  if (gelf_getshdr(scn, &shdr) == nullptr) return "";
  const char* name = elf_strptr(elf, names, shdr.sh_name);
  return name ? name : "";
}

// Function symbols of any binding, and global or weak ones of any type,
// label their first instruction; the assembler's local labels do not.
bool isLabel(const GElf_Sym& sym, const char* name) {
  const int type = GELF_ST_TYPE(sym.st_info);
  const int bind = GELF_ST_BIND(sym.st_info);
  if (name == nullptr || name[0] == '\0' || std::strncmp(name, ".L", 2) == 0) return false;
  if (type == STT_SECTION || type == STT_FILE) return false;
  return type == STT_FUNC || bind == STB_GLOBAL || bind == STB_WEAK;
}

// Orders labels at one offset: global before local, functions first.
int labelRank(const GElf_Sym& sym) {
  return (GELF_ST_BIND(sym.st_info) == STB_LOCAL ? 2 : 0) +
         (GELF_ST_TYPE(sym.st_info) == STT_FUNC ? 0 : 1);
}

struct RankedLabel {
  CodeLabel label;
  int rank;
};

void readLabels(Elf* elf, Elf_Scn* symtab, size_t textIndex, uint64_t base, uint64_t textSize,
                KernelCode& code) {
  GElf_Shdr shdr;
  Elf_Data* data = elf_getdata(symtab, nullptr);
  if (gelf_getshdr(symtab, &shdr) == nullptr || data == nullptr || shdr.sh_entsize == 0) return;
  std::vector<RankedLabel> found;
  const size_t count = data->d_size / shdr.sh_entsize;
  for (size_t i = 1; i < count; ++i) {
    GElf_Sym sym;
    if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) break;
    if (sym.st_shndx != textIndex || sym.st_value < base || sym.st_value - base > textSize)
      continue;
    const char* name = elf_strptr(elf, shdr.sh_link, sym.st_name);
    if (!isLabel(sym, name)) continue;
    found.push_back({{sym.st_value - base, name}, labelRank(sym)});
  }
  std::stable_sort(found.begin(), found.end(), [](const RankedLabel& a, const RankedLabel& b) {
    return a.label.offset != b.label.offset ? a.label.offset < b.label.offset : a.rank < b.rank;
  });
  for (RankedLabel& r : found) code.labels.push_back(std::move(r.label));
}

void readRelocations(Elf* elf, size_t names, Elf_Scn* scn, size_t textIndex, uint64_t base,
                     KernelCode& code) {
  GElf_Shdr shdr;
  if (gelf_getshdr(scn, &shdr) == nullptr) return;
  Elf_Data* data = elf_getdata(scn, nullptr);
  Elf_Scn* symScn = elf_getscn(elf, shdr.sh_link);
  GElf_Shdr symShdr;
  Elf_Data* syms = symScn ? elf_getdata(symScn, nullptr) : nullptr;
  if (data == nullptr || shdr.sh_entsize == 0 || syms == nullptr ||
      gelf_getshdr(symScn, &symShdr) == nullptr)
    return;
  const size_t count = data->d_size / shdr.sh_entsize;
  for (size_t i = 0; i < count; ++i) {
    GElf_Rela rela;
    if (shdr.sh_type == SHT_RELA) {
      if (gelf_getrela(data, static_cast<int>(i), &rela) == nullptr) break;
    } else {
      GElf_Rel rel;
      if (gelf_getrel(data, static_cast<int>(i), &rel) == nullptr) break;
      rela = {rel.r_offset, rel.r_info, 0};
    }
    CodeRelocation r;
    r.offset = rela.r_offset - base;
    r.type = static_cast<uint32_t>(GELF_R_TYPE(rela.r_info));
    r.addend = rela.r_addend;
    const size_t symIndex = GELF_R_SYM(rela.r_info);
    GElf_Sym sym;
    if (symIndex == 0 || gelf_getsym(syms, static_cast<int>(symIndex), &sym) == nullptr) {
      r.symbol = "*ABS*";
    } else {
      const char* name = elf_strptr(elf, symShdr.sh_link, sym.st_name);
      if (GELF_ST_TYPE(sym.st_info) == STT_SECTION) {
        Elf_Scn* target = elf_getscn(elf, sym.st_shndx);
        r.symbol = target ? sectionName(elf, names, target) : "";
      } else {
        r.symbol = name ? name : "";
      }
      if (sym.st_shndx == textIndex)
        r.target = sym.st_value - base + static_cast<uint64_t>(rela.r_addend);
    }
    code.relocations.push_back(std::move(r));
  }
}

}  // namespace

const CodeLabel* labelAtOrBefore(const std::vector<CodeLabel>& labels, uint64_t offset) {
  auto after = std::upper_bound(labels.begin(), labels.end(), offset,
                                [](uint64_t o, const CodeLabel& l) { return o < l.offset; });
  if (after == labels.begin()) return nullptr;
  // The first of the labels at that offset is the preferred one.
  auto at = std::prev(after);
  while (at != labels.begin() && std::prev(at)->offset == at->offset) --at;
  return &*at;
}

KernelCode readKernelCode(const uint8_t* image, size_t size) {
  KernelCode code;
  elf_version(EV_CURRENT);
  // libelf reads from memory it may not change: give it a private copy.
  std::vector<char> copy(image, image + size);
  ElfHandle h;
  h.elf = elf_memory(copy.data(), copy.size());
  GElf_Ehdr ehdr;
  size_t names = 0;
  if (h.elf == nullptr || elf_kind(h.elf) != ELF_K_ELF || gelf_getehdr(h.elf, &ehdr) == nullptr ||
      elf_getshdrstrndx(h.elf, &names) != 0) {
    code.error = "not an ELF image that libelf can read";
    return code;
  }
  if (ehdr.e_machine != EM_RISCV) {
    code.error = "not a RISC-V ELF image (e_machine " + std::to_string(ehdr.e_machine) +
                 "): the SPU runs RISC-V code";
    return code;
  }
  if (ehdr.e_ident[EI_DATA] != ELFDATA2LSB) {
    code.error = "a big-endian ELF image: the SPU runs little-endian RISC-V code";
    return code;
  }
  code.elf64 = ehdr.e_ident[EI_CLASS] == ELFCLASS64;
  code.relocatable = ehdr.e_type == ET_REL;

  Elf_Scn* text = nullptr;
  Elf_Scn* symtab = nullptr;
  std::vector<Elf_Scn*> relocationSections;
  for (Elf_Scn* scn = elf_nextscn(h.elf, nullptr); scn; scn = elf_nextscn(h.elf, scn)) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr || shdr.sh_type == SHT_NULL) continue;
    const std::string name = sectionName(h.elf, names, scn);
    if (name == ".text" && text == nullptr) {
      text = scn;
    } else if (shdr.sh_type == SHT_SYMTAB && symtab == nullptr) {
      symtab = scn;
    } else if (shdr.sh_type == SHT_RELA || shdr.sh_type == SHT_REL) {
      relocationSections.push_back(scn);
    } else if ((shdr.sh_flags & SHF_EXECINSTR) && shdr.sh_size != 0) {
      code.otherCode.push_back(name);
    }
    if (name == ".riscv.attributes" && !code.arch && shdr.sh_type != SHT_NOBITS) {
      Elf_Data* data = elf_getdata(scn, nullptr);
      if (data != nullptr && data->d_buf != nullptr) {
        const RiscvAttributeReading reading =
            readRiscvAttributes(static_cast<const uint8_t*>(data->d_buf), data->d_size);
        for (const RiscvAttribute& a : reading.attributes)
          if (a.tag == kArchTag && a.isString) {
            code.arch = a.text;
            break;
          }
      }
    }
  }
  if (text == nullptr) return code;
  GElf_Shdr textShdr;
  gelf_getshdr(text, &textShdr);
  code.hasText = true;
  if (textShdr.sh_type != SHT_NOBITS) {
    Elf_Data* data = elf_getdata(text, nullptr);
    if (data == nullptr) {
      code.error = std::string("section .text cannot be read: ") + elf_errmsg(-1);
      return code;
    }
    if (data->d_buf != nullptr) {
      const auto* bytes = static_cast<const uint8_t*>(data->d_buf);
      code.text.assign(bytes, bytes + data->d_size);
    }
  }
  const size_t textIndex = elf_ndxscn(text);
  // A linked image's symbols and relocation offsets are addresses.
  const uint64_t base = code.relocatable ? 0 : textShdr.sh_addr;
  if (symtab != nullptr) readLabels(h.elf, symtab, textIndex, base, code.text.size(), code);
  for (Elf_Scn* scn : relocationSections) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) != nullptr && shdr.sh_info == textIndex)
      readRelocations(h.elf, names, scn, textIndex, base, code);
  }
  std::stable_sort(
      code.relocations.begin(), code.relocations.end(),
      [](const CodeRelocation& a, const CodeRelocation& b) { return a.offset < b.offset; });
  return code;
}
