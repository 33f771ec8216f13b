/*
 * Refuses, before anything is planned or written, options that would make a linked kernel's local
 * memory overlap or fall short. One check places the kernel twice, with its present map data and
 * with the map data to be added, and objects only to what the second placement newly breaks. The
 * other compares the linked .heap with --heap. Relocatable input passes both.
 */
#include "pack/pack_map_room.h"

#include <elf.h>

#include <set>
#include <string>

#include "common/kernel_sections.h"
#include "pack/pack_refusal.h"
#include "placement/kernel_placement.h"
#include "support/text_forms.h"

namespace kxc_tools {

namespace {

std::set<std::string> misplaced(const KernelPlacement& placement) {
  std::set<std::string> names;
  for (const PlacementMisfit& m : placement.misfits)
    if (m.section == kx_compiler::kBssSection || m.section == kx_compiler::kHeapSection)
      names.insert(m.section);
  return names;
}

}  // namespace

int refuseMapDataOverLinkedSections(const PackOptions& o, const PackInput& in,
                                    const kxc_map::MemoryMap& map) {
  if ((!o.mapData && !o.mapRodata) || in.file.type == ET_REL) return kGoOn;
  const LocalLayout before = localLayoutOf(in.file);
  // A copy, so that a map section whose option is absent keeps its present size.
  LocalLayout after = before;
  if (o.mapData) after.mapData = in.mapData.size();
  if (o.mapRodata) after.mapRodata = in.mapRodata.size();
  const KernelPlacement was = checkPlacement(in.file, map, before);
  const KernelPlacement will = checkPlacement(in.file, map, after);
  // Without a local base there is no address to compute the range from.
  if (!will.local) return kGoOn;
  const std::set<std::string> already = misplaced(was);
  // Starts at the first section added: with both options given, that is the map data. A base of
  // 0x1000, an offset of 0x200 and an image size of 0x300 print as 0x1200 to 0x1300.
  const uint64_t mapStart =
      *will.local + (o.mapData ? after.mapDataOffset() : after.mapRodataOffset());
  const uint64_t mapEnd = *will.local + after.imageSize();
  // A section that misfits without the added data as well is skipped, since the options did not
  // cause that.
  for (const PlacementMisfit& m : will.misfits) {
    if ((m.section != kx_compiler::kBssSection && m.section != kx_compiler::kHeapSection) ||
        already.count(m.section))
      continue;
    const char* added = o.mapData ? "--map-data" : "--map-rodata";
    const char* section = o.mapData ? kx_compiler::kMapDataSection : kx_compiler::kMapRodataSection;
    return refuse("error: section " + m.section + ": is linked at " + hexText(m.address) +
                  ", where the map data that " + added + " adds would lie (" + hexText(mapStart) +
                  " to " + hexText(mapEnd) + " of local memory): the kernel would write over " +
                  section +
                  "; link the map data in, as examples/kernel.ld does; nothing was written");
  }
  return kGoOn;
}

int refuseHeapSmallerThanLinked(const PackOptions& o, const PackInput& in) {
  if (!o.heap || in.file.type == ET_REL) return kGoOn;
  const FileSection* heap = in.file.find(kx_compiler::kHeapSection);
  // An equal size passes: a heap linked with 4096 bytes goes on with --heap 4096 and is refused
  // with 4095.
  if (heap == nullptr || heap->address == 0 || heap->size <= *o.heap) return kGoOn;
  return refuse("error: section .heap: is linked with " + byteCount(heap->size) + " at " +
                hexText(heap->address) + ", but --heap " + std::to_string(*o.heap) +
                " would reserve less: the kernel would use local memory past its footprint; give "
                "--heap " +
                std::to_string(heap->size) + " or more; nothing was written");
}

}  // namespace kxc_tools
