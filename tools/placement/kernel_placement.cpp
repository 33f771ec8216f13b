#include "placement/kernel_placement.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "common/kernel_sections.h"
#include "placement/map_room.h"
#include "support/text_forms.h"

namespace kxc_tools {

namespace {

uint64_t alignUp(uint64_t value, uint64_t to) { return (value + to - 1) / to * to; }

// A section whose bytes the linked kernel places: allocated and not empty.
const FileSection* placed(const KernelFile& file, const char* name) {
  const FileSection* s = file.find(name);
  if (s == nullptr || (s->flags & SHF_ALLOC) == 0 || s->size == 0) return nullptr;
  return s;
}

// How to link it: the script holds the reference map's bases; under another
// map they are the ones to change.
std::string fixFor(const kxc_map::MemoryMap& map) {
  const kxc_map::MemoryMap reference = kxc_map::referenceMap();
  const bool isReference = map.instructions == reference.instructions &&
                           map.constants == reference.constants && map.local == reference.local &&
                           map.stackTop == reference.stackTop &&
                           map.arguments == reference.arguments;
  return isReference ? "as examples/kernel.ld does"
                     : "as examples/kernel.ld does with this memory map's bases in place of the "
                       "reference map's";
}

struct LocalPart {
  const char* name;
  uint64_t offset;
  uint64_t size;
  const char* where;  // how the import places it, for the message
};

// The local image's parts and what follows it, in the order of their offsets.
std::vector<LocalPart> localParts(const LocalLayout& l) {
  return {{kx_compiler::kDataSection, 0, l.data, "at local memory's base"},
          {kx_compiler::kMapDataSection, l.mapDataOffset(), l.mapData, "after .data padded to 8"},
          {kx_compiler::kMapRodataSection, l.mapRodataOffset(), l.mapRodata,
           "after .qova.map.data padded to 8"},
          {kx_compiler::kBssSection, l.bssOffset(), l.bss, "at align4 of the local image"},
          {kx_compiler::kHeapSection, l.heapOffset(), l.heap, "at align16 after .bss"}};
}

// What lies at offset of the laid-out local memory.
std::string occupantAt(const LocalLayout& l, uint64_t offset) {
  for (const LocalPart& p : localParts(l))
    if (offset >= p.offset && offset - p.offset < p.size) return p.name;
  if (offset >= l.footprint()) return "memory past the local footprint";
  return "the padding between the local parts";
}

struct Buffer {
  const char* what;     // "the instruction buffer"
  const char* section;  // the section that sets its base
  uint64_t start = 0;
  uint64_t size = 0;
  uint64_t mapBase = 0;
  const char* breaks;  // what goes wrong at run time when it is linked elsewhere
};

}  // namespace

uint64_t LocalLayout::mapDataOffset() const { return alignUp(data, 8); }
uint64_t LocalLayout::mapRodataOffset() const { return mapDataOffset() + alignUp(mapData, 8); }
uint64_t LocalLayout::imageSize() const { return mapRodataOffset() + mapRodata; }
uint64_t LocalLayout::bssOffset() const { return alignUp(imageSize(), 4); }
uint64_t LocalLayout::heapOffset() const { return alignUp(bssOffset() + bss, 16); }
uint64_t LocalLayout::footprint() const { return alignUp(heapOffset() + heap, 4); }

LocalLayout localLayoutOf(const KernelFile& file) {
  // The import copies no bytes of a copied piece without any in the file
  // (SHT_NOBITS); it sizes .bss and .heap by their headers.
  auto copied = [&](const char* name) {
    const FileSection* s = file.find(name);
    return s == nullptr || s->type == SHT_NOBITS ? uint64_t{0} : s->size;
  };
  auto sized = [&](const char* name) {
    const FileSection* s = file.find(name);
    return s == nullptr ? uint64_t{0} : s->size;
  };
  return {copied(kx_compiler::kDataSection), copied(kx_compiler::kMapDataSection),
          copied(kx_compiler::kMapRodataSection), sized(kx_compiler::kBssSection),
          sized(kx_compiler::kHeapSection)};
}

std::string KernelPlacement::linkedFor() const {
  if (!linked) return "not linked";
  std::string text;
  auto add = [&](const char* name, const std::optional<uint64_t>& base) {
    if (!base) return;
    text += (text.empty() ? "" : ", ") + std::string(name) + " " + hexText(*base);
  };
  add("instructions", instructions);
  add("constants", constants);
  add("local", local);
  return text.empty() ? "no buffer (nothing allocated)" : text;
}

KernelPlacement checkPlacement(const KernelFile& file, const kxc_map::MemoryMap& map,
                               const LocalLayout& layout) {
  KernelPlacement p;
  p.linked = file.type != ET_REL;
  if (!p.linked) return p;
  const std::string fix = fixFor(map);
  auto misfit = [&](const std::string& section, uint64_t address, uint64_t needed,
                    const std::string& why) {
    p.misfits.push_back({section, address, needed,
                         "is linked at " + hexText(address) + ", but " + why + " (link " + section +
                             " at " + hexText(needed) + ", " + fix + ")"});
  };

  std::vector<Buffer> buffers;
  if (const FileSection* text = placed(file, kx_compiler::kTextSection)) {
    p.instructions = text->address;
    buffers.push_back({"the instruction buffer", kx_compiler::kTextSection, text->address,
                       text->size, map.instructions,
                       "its jumps and calls through absolute addresses (function pointers, "
                       "tables of code addresses) land elsewhere when the kernel runs"});
  }
  if (const FileSection* rodata = placed(file, kx_compiler::kRodataSection)) {
    p.constants = rodata->address;
    buffers.push_back({"the constant pool", kx_compiler::kRodataSection, rodata->address,
                       rodata->size, map.constants,
                       "the code's absolute addresses of its constants read other memory when "
                       "the kernel runs"});
  }
  // Local memory's base as linked: .data's address, or that of the first
  // local part there is, less its offset in the layout.
  const LocalPart* basePart = nullptr;
  const std::vector<LocalPart> parts = localParts(layout);
  for (const LocalPart& part : parts) {
    const FileSection* s = placed(file, part.name);
    if (s == nullptr) continue;
    basePart = &part;
    p.local = s->address >= part.offset ? s->address - part.offset : s->address;
    buffers.push_back({"local memory", part.name, *p.local, layout.footprint(), map.local,
                       "the code's absolute addresses of its globals read and write other "
                       "memory when the kernel runs"});
    break;
  }

  // A section that runs past the end of the kernel's address space has no
  // place in any map.
  const uint64_t space = file.elf64 ? UINT64_MAX : uint64_t{0xffffffff};
  for (const char* name :
       {kx_compiler::kTextSection, kx_compiler::kRodataSection, kx_compiler::kDataSection,
        kx_compiler::kMapDataSection, kx_compiler::kMapRodataSection, kx_compiler::kBssSection,
        kx_compiler::kHeapSection}) {
    const FileSection* s = placed(file, name);
    if (s == nullptr || (s->address <= space && s->size - 1 <= space - s->address)) continue;
    p.misfits.push_back({name, s->address, 0,
                         "is linked at " + hexText(s->address) + " with " + hexText(s->size) +
                             " bytes, which run past the end of the " + (file.elf64 ? "64" : "32") +
                             "-bit address space: no memory map has a place for it"});
  }
  if (!p.misfits.empty()) return p;

  // Against the map in force: each base where the map has it.
  for (const Buffer& b : buffers) {
    if (b.start == b.mapBase) continue;
    const uint64_t offset =
        basePart != nullptr && std::string(b.section) == basePart->name ? basePart->offset : 0;
    const FileSection* s = placed(file, b.section);
    misfit(b.section, s->address, b.mapBase + offset,
           "the memory map puts " + std::string(b.what) + " at " + hexText(b.mapBase) + ": " +
               b.breaks);
  }

  // Local memory laid out as the import lays it out, from the kernel's own
  // base: the map sections after .data, .bss and .heap at the footprint's
  // offsets.
  if (basePart != nullptr) {
    for (const LocalPart& part : parts) {
      if (&part == basePart) continue;
      const FileSection* s = placed(file, part.name);
      if (s == nullptr) continue;
      const uint64_t needed = *p.local + part.offset;
      if (s->address == needed) continue;
      const std::string lands = s->address >= *p.local
                                    ? occupantAt(layout, s->address - *p.local)
                                    : std::string("memory below local memory's base");
      misfit(part.name, s->address, needed,
             "the import puts it " + std::string(part.where) + ", at " + hexText(needed) +
                 " from local memory's base " + hexText(*p.local) +
                 ": what the code writes to it " + "lands on " + lands +
                 " when the kernel runs, and what it reads comes from there");
    }
  }

  // The three buffers are apart on the device: no linked address may serve
  // two. The misfit is the buffer away from its map base (when both are at
  // theirs, the later one, which must then start past the other).
  for (size_t i = 0; i < buffers.size(); ++i)
    for (size_t j = i + 1; j < buffers.size(); ++j) {
      const Buffer* other = &buffers[i];
      const Buffer* moved = &buffers[j];
      if (other->start >= rangeEnd(moved->start, moved->size) ||
          moved->start >= rangeEnd(other->start, other->size))
        continue;
      if (moved->start == moved->mapBase && other->start != other->mapBase) std::swap(moved, other);
      const FileSection* s = placed(file, moved->section);
      const uint64_t offset = s->address - moved->start;
      const uint64_t needed = moved->start != moved->mapBase
                                  ? moved->mapBase + offset
                                  : rangeEnd(other->start, other->size) + offset;
      misfit(moved->section, s->address, needed,
             std::string(moved->what) + " (" + hexText(moved->start) + " to " +
                 hexText(rangeEnd(moved->start, moved->size)) + ") overlaps " + other->what + " (" +
                 hexText(other->start) + " to " + hexText(rangeEnd(other->start, other->size)) +
                 "), a buffer of its own on the device: absolute addresses into one of them "
                 "reach the other's bytes when the kernel runs");
    }
  return p;
}

}  // namespace kxc_tools
