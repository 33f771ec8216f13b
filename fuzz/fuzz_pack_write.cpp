// kxc-pack's reading and writing path on arbitrary bytes, without files on
// disk: the bytes go to libelf in memory, the kernel is written to a memfd
// and read back through it. Oracles: the output is never larger than the
// input, the sections added, a new name table and a new section table; what
// was read back is what libelf laid out; libelf and the library read the
// added sections alike, and the import never refuses them.
#include <gelf.h>
#include <libelf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_cursor.h"
#include "common/diagnostics.h"
#include "common/elf_layout.h"
#include "common/kernel_sections.h"
#include "elf/elf_explain.h"
#include "kernel/kernel_import.h"
#include "pack/elf_writer.h"
#include "records/link_out.h"
#include "support/file_io.h"

using namespace kxc_tools;

namespace {

std::vector<uint8_t> text(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

const std::vector<SectionToWrite>& sectionsToAdd() {
  static const std::vector<SectionToWrite> sections = {
      {kx_compiler::kSpuStackSection, SHT_PROGBITS, text("1024\n"), 0},
      {kx_compiler::kVcuStackSection, SHT_PROGBITS, text("512\n"), 0},
      {kx_compiler::kVpuStackSection, SHT_PROGBITS, text("256\n"), 0},
      {kx_compiler::kSignatureSection, SHT_PROGBITS, text("f32p,u32\n"), 0},
      {kx_compiler::kHeapSection, SHT_NOBITS, {}, 4096},
      {kx_compiler::kLocalImageSections[1], SHT_PROGBITS, text("map bytes"), 0},
  };
  return sections;
}

// The most the output may hold, from the input's own header: the input, the
// new bytes, the name table with the new names, and a section table of the
// old and new sections (and its alignment).
uint64_t outputBound(const uint8_t* in, size_t size) {
  using kx_compiler::readField;
  const kx_compiler::ElfLayout& l =
      in[EI_CLASS] == ELFCLASS64 ? kx_compiler::kElf64Layout : kx_compiler::kElf32Layout;
  const kx_compiler::ByteCursor image(in, size);
  kx_compiler::ByteCursor ehdr = image.slice(0, l.ehdrSize);
  const uint64_t shoff = readField(ehdr, l.shoff);
  const uint64_t entsize = readField(ehdr, l.shentsize);
  uint64_t count = readField(ehdr, l.shnum);
  uint64_t names = readField(ehdr, l.shstrndx);
  kx_compiler::ByteCursor first = image.slice(shoff, l.shdrSize);
  if (count == 0) count = readField(first, l.shSize);
  if (names == SHN_XINDEX) names = readField(first, l.shLink);
  kx_compiler::ByteCursor nameHeader = image.slice(shoff + names * entsize, l.shdrSize);
  const uint64_t nameTable = readField(nameHeader, l.shSize);
  uint64_t bound = size + nameTable + 8;
  for (const SectionToWrite& s : sectionsToAdd())
    bound += s.bytes.size() + s.name.size() + 1 + l.shdrSize;
  return bound + count * l.shdrSize;
}

// The bytes of the section called name as libelf reads the output, or false.
bool libelfSection(const std::vector<unsigned char>& out, const std::string& name,
                   std::vector<uint8_t>* bytes) {
  Elf* e = elf_memory(reinterpret_cast<char*>(const_cast<unsigned char*>(out.data())), out.size());
  size_t names = 0;
  bool found = false;
  if (e != nullptr && elf_getshdrstrndx(e, &names) == 0) {
    for (Elf_Scn* scn = nullptr; !found && (scn = elf_nextscn(e, scn)) != nullptr;) {
      GElf_Shdr shdr;
      const char* n = gelf_getshdr(scn, &shdr) ? elf_strptr(e, names, shdr.sh_name) : nullptr;
      if (n == nullptr || name != n) continue;
      Elf_Data* data = elf_rawdata(scn, nullptr);
      found = true;
      bytes->clear();
      if (data != nullptr && data->d_buf != nullptr && data->d_size != 0)
        bytes->assign(static_cast<uint8_t*>(data->d_buf),
                      static_cast<uint8_t*>(data->d_buf) + data->d_size);
    }
  }
  elf_end(e);
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("fuzz_pack_write", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) __builtin_trap();
  std::vector<uint8_t> input(data, data + size);  // exact size for ASan
  uint64_t written = 0;
  std::string error;
  if (!writeElfWithSections(input.data(), input.size(), "input", fd, sectionsToAdd(), &written,
                            &error))
    return 0;
  std::vector<unsigned char> out;
  if (lseek(fd, 0, SEEK_SET) != 0 || !readDescriptor(fd, "memfd", out, &error)) __builtin_trap();
  if (out.size() != written || written > outputBound(input.data(), input.size())) __builtin_trap();
  // The output is an image the library's explainer finds nothing wrong in.
  if (kx_compiler::explainElfImage(out.data(), out.size())) __builtin_trap();
  for (const SectionToWrite& s : sectionsToAdd()) {
    std::vector<uint8_t> bytes;
    if (!libelfSection(out, s.name, &bytes) || (s.type != SHT_NOBITS && bytes != s.bytes))
      __builtin_trap();
  }
  LinkOut* linkOut = nullptr;
  kx_compiler::Diagnostics diag;
  if (kx_compiler::importKernel(out.data(), out.size(), &linkOut, &diag) == 1) {
    if (linkOut->compileOuts->entries[0]->funcs->entries[0].argCount != 2) __builtin_trap();
    kxFreeLinkOut(&linkOut);
  } else if (const kx_compiler::Diagnostic* e = diag.error()) {
    // Whatever else the input holds, the sections kxc-pack wrote import.
    if (e->context.find(".qova.") != std::string::npos) __builtin_trap();
  }
  return 0;
}
