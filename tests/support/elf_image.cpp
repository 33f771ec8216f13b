/*
 * Assembles relocatable RISC-V ELF images in memory, little-endian, in either word size. The
 * adding methods just queue sections in order; build() then lays out the file header, the section
 * bytes, the name table, the section table and last the trailing bytes, and fills in the file
 * header once the offsets are known. kernelImage() drives this from a set of optional sections,
 * while sampleKernel() reads a finished image from disk.
 */
#include "elf_image.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/elf_layout.h"

namespace kxc_test {

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An odd last digit is dropped: "7a2" gives 0x7A alone.
Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

ElfImage& ElfImage::section(const std::string& name, const Bytes& bytes, uint32_t type) {
  sections_.push_back(Section{name, type, bytes, bytes.size()});
  return *this;
}

ElfImage& ElfImage::trailing(const std::string& name, const Bytes& bytes, uint32_t type) {
  sections_.push_back(Section{name, type, bytes, bytes.size(), true});
  return *this;
}

// The size goes into the section header alone; with no bytes queued, build() adds nothing to the
// image for it.
ElfImage& ElfImage::nobits(const std::string& name, uint64_t size) {
  sections_.push_back(Section{name, SHT_NOBITS, {}, size});
  return *this;
}

namespace {

void put(Bytes& out, size_t at, kx_compiler::ElfField field, uint64_t value) {
  if (out.size() < at + field.offset + field.width) out.resize(at + field.offset + field.width);
  kx_compiler::storeLittleEndian(out.data() + at + field.offset, field.width, value);
}

}  // namespace

Bytes ElfImage::build() const {
  const kx_compiler::ElfLayout& l = layout(class_);
  const size_t ehdrSize = l.ehdrSize;
  const size_t shdrSize = l.shdrSize;

  // Name table: "", each name, ".shstrtab".
  std::string names(1, '\0');
  std::vector<size_t> nameOffsets;
  for (const Section& s : sections_) {
    // Taken before the name is appended. With .text and .data the offsets are 1 and 7, and
    // .shstrtab follows at 13.
    nameOffsets.push_back(names.size());
    names += s.name + '\0';
  }
  size_t shstrtabName = names.size();
  names += std::string(".shstrtab") + '\0';

  Bytes out(ehdrSize, 0);
  std::vector<size_t> offsets;
  for (const Section& s : sections_) {
    offsets.push_back(out.size());
    // A trailing section gets a provisional offset here, replaced once its bytes are placed after
    // the table.
    if (!s.trailing) out.insert(out.end(), s.bytes.begin(), s.bytes.end());
  }
  size_t namesOffset = out.size();
  out.insert(out.end(), names.begin(), names.end());
  while (out.size() % 8) out.push_back(0);
  size_t shoff = out.size();
  // Two more than the queued sections: the null entry at index 0 and .shstrtab at the end. The
  // zero fill below supplies the null entry and the fields that header() does not set.
  size_t count = sections_.size() + 2;
  out.resize(shoff + count * shdrSize, 0);

  auto header = [&](size_t index, size_t name, uint32_t type, uint64_t offset, uint64_t size) {
    size_t h = shoff + index * shdrSize;
    put(out, h, l.shName, name);
    put(out, h, l.shType, type);
    put(out, h, l.shOffset, offset);
    put(out, h, l.shSize, size);
  };
  for (size_t i = 0; i < sections_.size(); ++i)
    header(i + 1, nameOffsets[i], sections_[i].type, offsets[i], sections_[i].size);
  header(count - 1, shstrtabName, SHT_STRTAB, namesOffset, names.size());
  for (size_t i = 0; i < sections_.size(); ++i) {
    if (!sections_[i].trailing) continue;
    // Must run before the insert, while out.size() is still the offset where these bytes will
    // start.
    header(i + 1, nameOffsets[i], sections_[i].type, out.size(), sections_[i].size);
    out.insert(out.end(), sections_[i].bytes.begin(), sections_[i].bytes.end());
  }

  std::memcpy(out.data(), ELFMAG, SELFMAG);
  out[EI_CLASS] = l.elfClass;
  out[EI_DATA] = ELFDATA2LSB;
  out[EI_VERSION] = EV_CURRENT;
  put(out, 0, l.type, ET_REL);
  put(out, 0, l.machine, EM_RISCV);
  put(out, 0, l.version, EV_CURRENT);
  put(out, 0, l.shoff, shoff);
  put(out, 0, l.ehsize, ehdrSize);
  put(out, 0, l.shentsize, shdrSize);
  put(out, 0, l.shnum, count);
  put(out, 0, l.shstrndx, count - 1);
  return out;
}

// The order of the calls fixes the section indexes, and a section left out moves the later ones
// down by one.
Bytes kernelImage(const KernelSections& k) {
  ElfImage image(k.elfClass);
  auto add = [&](const char* name, const std::optional<std::string>& text) {
    if (text) image.section(name, *text);
  };
  add(".qova.stack.rv", k.stackRv);
  add(".qova.stack.vcu", k.stackVcu);
  add(".qova.stack.vpu", k.stackVpu);
  add(".qova.kernel.info", k.info);
  add(".text", k.text);
  add(".rodata", k.rodata);
  add(".data", k.data);
  add(".qova.map.data", k.mapData);
  add(".qova.map.rodata", k.mapRodata);
  if (k.bss) image.nobits(".bss", *k.bss);
  if (k.heap) image.nobits(".heap", *k.heap);
  if (k.attributes) image.section(".riscv.attributes", *k.attributes, SHT_RISCV_ATTRIBUTES);
  return image.build();
}

Bytes sampleKernel() {
  std::ifstream in(KXC_SAMPLE_KERNEL_PATH, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " KXC_SAMPLE_KERNEL_PATH);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kxc_test
