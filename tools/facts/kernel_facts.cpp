#include "facts/kernel_facts.h"

#include <iostream>
#include <new>

#include "common/kernel_sections.h"
#include "elf/attributes.h"
#include "elf/elf_binding.h"
#include "facts/kernel_checks.h"
#include "kernel/exe_info.h"
#include "kernel/kernel_import.h"
#include "placement/map_room.h"
#include "support/signature_words.h"
#include "support/stderr_capture.h"

namespace kxc_tools {

namespace {

// The flags and version exactly as the exported queries work them out: from
// the library's walk of the section that the ELF library gives, all ones and
// 0 when it cannot open the image. The walk of the tools' reading is reused
// when it covers the same bytes. The signature text comes along, as the
// import reads it. Returns whether the ELF library opened the image.
bool readExeInfo(KernelFacts& f) {
  f.exeFlags = kx_compiler::kAllExeInfoFlags;
  f.binaryVersion = 0;
  QOVAELF* elf = qovaELFLoad(f.data, static_cast<uint32_t>(f.size));
  if (elf == nullptr) return false;
  const QOVAELFSection info = qovaELFGetSection(elf, kx_compiler::kSignatureSection);
  if (info.data != nullptr)
    f.signatureText.assign(reinterpret_cast<const char*>(info.data),
                           static_cast<size_t>(info.size));
  const QOVAELFSection s = qovaELFGetSection(elf, kx_compiler::kAttributesSection);
  kx_compiler::AttributeMap map;
  const AttributeReadings& r = f.attributes;
  if (r.present && s.data == f.data + r.offset && s.size == r.size) {
    map = r.library;
  } else {
    KernelTagValues unused;
    walkLibrarySummary(s.data, s.size, map, unused);
  }
  qovaELFFree(elf);
  f.exeFlags = getKXExeInfo(map);
  f.binaryVersion = binaryVersionOf(map);
  return true;
}

}  // namespace

KernelFacts readKernelFacts(const uint8_t* data, uint64_t size, LibraryOutput output,
                            const std::optional<std::string>& entry, DebugInfo debug,
                            const IsaProfile* isa) {
  KernelFacts f;
  f.data = data;
  f.size = size;
  LinkOut* linkOut = nullptr;
  auto import = [&] { kx_compiler::importKernel(data, size, &linkOut, &f.diagnostics); };
  f.libraryOutput = capturingStderr(import);
  if (output == LibraryOutput::kPassThrough) std::cerr << escapedConsoleLines(f.libraryOutput);
  f.linkOut.reset(linkOut);
  f.file = readKernelFile(data, static_cast<size_t>(size));
  f.attributes = readAttributeSection(f.file ? &*f.file : nullptr, data, size);
  // What the import leaves out is told only of an image it can open: the
  // verdict of another says what is wrong with it.
  const bool opened = readExeInfo(f);
  if (opened && f.file) checkCompilerOutput(*f.file, f.attributes, f.diagnostics);
  // Words the import reads as something else than they say.
  for (const SignatureFinding& w : lintSignature(f.signatureText.data(), f.signatureText.size()))
    f.diagnostics.warning("section .qova.kernel.info",
                          kx_compiler::quoted(w.word.data(), w.word.size()) + " " + w.message,
                          w.offset);
  if (opened && !f.file)
    f.diagnostics.warning("ELF header",
                          "libelf cannot read the section table, so what the import leaves out "
                          "of the kernel is not checked");
  // The entry and the ISA are a RISC-V image's; of any other the machine
  // warning says what there is to say.
  const bool riscv = opened && f.file && f.file->machine == EM_RISCV;
  if (riscv) {
    f.entry = chooseEntryWithDebugInfo(*f.file, entry);
    if (!f.entry.problem.empty()) f.diagnostics.warning("section .text", f.entry.problem);
    if (isa != nullptr) checkTargetIsa(*f.file, archString(f.attributes), *isa, f.diagnostics);
  }
  if (debug == DebugInfo::kCompare && riscv) {
    f.debug = checkDebugInfo(*f.file, f.entry);
    addDebugWarnings(f.debug, f.diagnostics);
  }
  // A report that lost a warning to memory would pass for a whole one.
  if (f.diagnostics.lost() != 0) throw std::bad_alloc();
  return f;
}

void checkPlacementOf(KernelFacts& f, const kxc_map::MemoryMap& map) {
  if (!f.file) return;
  f.placement = checkPlacement(*f.file, map, localLayoutOf(*f.file));
  for (const PlacementMisfit& m : f.placement.misfits)
    f.diagnostics.warning("section " + m.section, m.message);
  if (f.linkOut) {
    LinkOutInfo info;
    kxGetLinkOutInfo(&info, f.linkOut.get());
    const BufferSizes sizes{
        kxGetLinkOutInstrBuf(f.linkOut.get()).size, kxGetLinkOutConstPool(f.linkOut.get()).size,
        uint64_t{info.localFootprint} + info.asyncCopyReserve, info.spuStackSize};
    for (const std::string& problem : mapRoomProblems(map, sizes))
      f.diagnostics.warning("memory map", problem);
  }
  if (f.diagnostics.lost() != 0) throw std::bad_alloc();
}

}  // namespace kxc_tools
