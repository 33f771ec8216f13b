// _kxCreateKernelWithBinary: builds a LinkOut from a kernel image. It either
// succeeds completely or releases everything, the ELF handle first.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "../elf/attributes.h"
#include "../elf/elf_binding.h"
#include "../records/link_out.h"
#include "exe_info.h"
#include "formulas.h"
#include "signature.h"
#include "stack_size.h"

namespace {

using kx_compiler::StackUnit;

// A malloc copy of a section; null for an empty one (no failure).
bool copySection(const QOVAELFSection& section, uint8_t** block, uint32_t* size) {
  uint64_t bytes = section.data == nullptr ? 0 : section.size;
  *size = static_cast<uint32_t>(bytes);
  if (bytes == 0) return true;
  *block = static_cast<uint8_t*>(std::malloc(bytes));
  if (*block == nullptr) return false;
  std::memcpy(*block, section.data, bytes);
  return true;
}

uint64_t bytesOf(const QOVAELFSection& s) { return s.data == nullptr ? 0 : s.size; }

// Writes "[K+X Error] <what> : <value> does not fit in 32 bits".
void reportTooLarge(const char* what, uint64_t value) {
  std::cerr << "[K+X Error] " << what << " : " << value << " does not fit in 32 bits\n";
}

// The zero-filled local image: ".data", ".qova.map.data" and
// ".qova.map.rodata", the first two each padded to a multiple of 8.
bool buildLocalImage(QOVAELF* elf, LinkOutImage* image) {
  QOVAELFSection parts[3] = {qovaELFGetSection(elf, ".data"),
                             qovaELFGetSection(elf, ".qova.map.data"),
                             qovaELFGetSection(elf, ".qova.map.rodata")};
  uint64_t offsets[3];
  offsets[0] = 0;
  offsets[1] = kx_compiler::alignUp(bytesOf(parts[0]), 8);
  offsets[2] = offsets[1] + kx_compiler::alignUp(bytesOf(parts[1]), 8);
  uint64_t total = offsets[2] + bytesOf(parts[2]);
  if (total > UINT32_MAX) {
    reportTooLarge("local image size", total);
    return false;
  }
  image->localSize = static_cast<uint32_t>(total);
  if (total == 0) return true;
  image->local = static_cast<uint8_t*>(std::calloc(total, 1));
  if (image->local == nullptr) return false;
  for (int i = 0; i < 3; ++i)
    if (bytesOf(parts[i]) != 0)
      std::memcpy(image->local + offsets[i], parts[i].data, parts[i].size);
  return true;
}

// Everything after opening the handle; false sends the import to its
// failure path. May throw std::bad_alloc (the attribute map).
bool fillFromElf(QOVAELF* elf, LinkOut* linkOut) {
  LinkOutImage* image = linkOut->image;
  const QOVAELFSection stacks[3] = {qovaELFGetSection(elf, ".qova.stack.rv"),
                                    qovaELFGetSection(elf, ".qova.stack.vcu"),
                                    qovaELFGetSection(elf, ".qova.stack.vpu")};
  for (const QOVAELFSection& s : stacks)
    if (s.data == nullptr) return false;
  int32_t spu = 0, vcu = 0, vpu = 0;
  if (!kx_compiler::readStackSize(stacks[0].data, stacks[0].size, StackUnit::kSpu, &spu) ||
      !kx_compiler::readStackSize(stacks[1].data, stacks[1].size, StackUnit::kVcu, &vcu) ||
      !kx_compiler::readStackSize(stacks[2].data, stacks[2].size, StackUnit::kVpu, &vpu))
    return false;

  QOVAELFSection info = qovaELFGetSection(elf, ".qova.kernel.info");
  KernelFuncList* funcs = parseKernelSignature(reinterpret_cast<const char*>(info.data), info.size);
  if (funcs == nullptr) return false;
  linkOut->compileOuts->entries[0]->funcs = funcs;

  // A wrapped footprint would make a runtime under-allocate local memory.
  uint64_t bss = qovaELFGetSectionSize(elf, ".bss");
  uint64_t heap = qovaELFGetSectionSize(elf, ".heap");
  if (bss > UINT32_MAX) {
    reportTooLarge(".bss size", bss);
    return false;
  }
  if (heap > UINT32_MAX) {
    reportTooLarge(".heap size", heap);
    return false;
  }
  kx_compiler::AttributeMap attrs = parseELFAttributes(elf);
  kx_compiler::ExeInfoFlags flags = getKXExeInfo(attrs);

  if (!copySection(qovaELFGetSection(elf, ".text"), &image->instrBuf, &image->instrSize) ||
      !copySection(qovaELFGetSection(elf, ".rodata"), &image->constPool, &image->constPoolSize) ||
      !buildLocalImage(elf, image))
    return false;

  uint64_t footprint = kx_compiler::localFootprint(image->localSize, bss, heap);
  if (footprint > UINT32_MAX) {
    reportTooLarge("local footprint", footprint);
    return false;
  }

  linkOut->instrSize = image->instrSize;
  linkOut->instrBuf = image->instrBuf;
  linkOut->vpuStackSize = kx_compiler::vpuStackWithMargin(static_cast<uint32_t>(vpu));
  linkOut->localFootprint = static_cast<uint32_t>(footprint);
  linkOut->vcuStackSize = kx_compiler::vcuStackWithMargin(static_cast<uint32_t>(vcu));
  linkOut->spuStackSize = kx_compiler::spuStackWithMargin(static_cast<uint32_t>(spu));
  linkOut->asyncCopyReserve = (flags & KX_EXFB_HAS_ASYNC_COPY) ? 8 : 0;
  linkOut->reserved = 0;
  return true;
}

// The LinkOut with its image record, image copy and one-entry list, or null.
LinkOut* allocateLinkOut(const void* image, uint64_t size, LinkOut** out) {
  auto* linkOut = static_cast<LinkOut*>(std::calloc(1, sizeof(LinkOut)));
  *out = linkOut;
  if (linkOut == nullptr) return nullptr;
  bool ok = false;
  if ((linkOut->image = new (std::nothrow) LinkOutImage()) != nullptr &&
      (linkOut->image->elf = static_cast<uint8_t*>(std::malloc(size))) != nullptr) {
    auto* list = static_cast<CompileOutList*>(std::malloc(sizeof(CompileOutList)));
    auto* entries = static_cast<CompileOut**>(std::malloc(sizeof(CompileOut*)));
    auto* entry = static_cast<CompileOut*>(std::malloc(sizeof(CompileOut)));
    ok = list != nullptr && entries != nullptr && entry != nullptr;
    if (ok) {
      entry->data = nullptr;
      entry->funcs = nullptr;
      entries[0] = entry;
      list->count = 1;
      list->entries = entries;
      linkOut->compileOuts = list;
    } else {
      std::free(entry);
      std::free(entries);
      std::free(list);
    }
  }
  if (!ok) {
    kx_compiler::releaseLinkOut(linkOut);
    *out = nullptr;
    return nullptr;
  }
  std::memcpy(linkOut->image->elf, image, size);
  linkOut->image->elfSize = static_cast<uint32_t>(size);
  return linkOut;
}

}  // namespace

extern "C" int32_t _kxCreateKernelWithBinary(const void* image, uint64_t size, LinkOut** out) {
  if (size == 0 || image == nullptr || out == nullptr) return 0;
  LinkOut* linkOut = allocateLinkOut(image, size, out);
  if (linkOut == nullptr) return 0;

  QOVAELF* elf = qovaELFLoad(linkOut->image->elf, linkOut->image->elfSize);
  bool ok = false;
  if (elf != nullptr) {
    try {
      ok = fillFromElf(elf, linkOut);
    } catch (...) {  // out of memory building the attribute map
      ok = false;
    }
    qovaELFFree(elf);  // before the copy it was opened on can go
  }
  if (!ok) {
    kx_compiler::releaseLinkOut(linkOut);
    *out = nullptr;
    return 0;
  }
  return 1;
}
