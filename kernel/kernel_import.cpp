// _kxCreateKernelWithBinary: builds a LinkOut from a kernel image. It either
// succeeds completely or releases everything, the ELF handle first.
#include "kernel_import.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "../common/kernel_sections.h"
#include "../common/no_throw.h"
#include "../elf/attributes.h"
#include "../elf/elf_binding.h"
#include "../elf/elf_explain.h"
#include "../records/link_out.h"
#include "exe_info.h"
#include "formulas.h"
#include "signature.h"
#include "stack_size.h"

namespace kx_compiler {

namespace {

uint64_t bytesOf(const QOVAELFSection& s) { return s.data == nullptr ? 0 : s.size; }

std::string section(const char* name) { return std::string("section ") + name; }

// Writes "[K+X Error] <subject><suffix> : <value> does not fit in 32 bits".
// context names a section when it starts with a dot.
void reportTooLarge(const char* subject, const char* suffix, uint64_t value, const char* context,
                    Diagnostics* diag) {
  std::cerr << "[K+X Error] " << subject << suffix << " : " << value
            << " does not fit in 32 bits\n";
  tell(diag, [&](Diagnostics& d) {
    d.error(
        context[0] == '.' ? section(context) : std::string(context),
        std::string(subject) + suffix + " " + std::to_string(value) + " does not fit in 32 bits");
  });
}

// A malloc copy of a section; null for an empty one (no failure).
bool copySection(QOVAELF* elf, const char* name, uint8_t** block, uint32_t* size,
                 Diagnostics* diag) {
  QOVAELFSection s = qovaELFGetSection(elf, name);
  uint64_t bytes = bytesOf(s);
  if (bytes > UINT32_MAX) {  // its size field could not hold it
    reportTooLarge(name, " size", bytes, name, diag);
    return false;
  }
  *size = static_cast<uint32_t>(bytes);
  if (bytes == 0) return true;
  *block = static_cast<uint8_t*>(std::malloc(bytes));
  if (*block == nullptr) {
    tell(diag, [&](Diagnostics& d) {
      d.error(section(name), "out of memory for its " + std::to_string(bytes) + "-byte copy");
    });
    return false;
  }
  std::memcpy(*block, s.data, bytes);
  return true;
}

// The local image: its pieces (.data, .qova.map.data, .qova.map.rodata) in
// order, each starting at a multiple of 8.
bool buildLocalImage(QOVAELF* elf, LinkOutImage* image, Diagnostics* diag) {
  static_assert(kLocalImagePieces == 3, "the local image has three pieces");
  const char* const* kNames = kLocalImageSections;
  QOVAELFSection parts[3] = {qovaELFGetSection(elf, kNames[0]), qovaELFGetSection(elf, kNames[1]),
                             qovaELFGetSection(elf, kNames[2])};
  // Each part below 2^32 first, so that no sum or alignment can wrap.
  for (int i = 0; i < 3; ++i) {
    if (bytesOf(parts[i]) > UINT32_MAX) {
      reportTooLarge(kNames[i], " size", bytesOf(parts[i]), kNames[i], diag);
      return false;
    }
  }
  uint64_t offsets[3];
  offsets[0] = 0;
  offsets[1] = alignUp(bytesOf(parts[0]), kLocalImagePieceAlignment);
  offsets[2] = offsets[1] + alignUp(bytesOf(parts[1]), kLocalImagePieceAlignment);
  uint64_t total = offsets[2] + bytesOf(parts[2]);
  if (total > UINT32_MAX) {
    reportTooLarge("local image", " size", total, "local image", diag);
    return false;
  }
  image->localSize = static_cast<uint32_t>(total);
  if (total == 0) return true;
  // Every byte is either copied or one of the padding bytes zeroed here, so
  // the block needs no zero-fill of its own.
  image->local = static_cast<uint8_t*>(std::malloc(total));
  if (image->local == nullptr) {
    tell(diag, [&](Diagnostics& d) {
      d.error("local image", "out of memory for " + std::to_string(total) + " bytes");
    });
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    uint64_t n = bytesOf(parts[i]);
    if (n != 0) std::memcpy(image->local + offsets[i], parts[i].data, n);
    uint64_t end = i < 2 ? offsets[i + 1] : total;
    if (end > offsets[i] + n) std::memset(image->local + offsets[i] + n, 0, end - offsets[i] - n);
  }
  return true;
}

// Everything after opening the handle; false sends the import to its
// failure path. May throw std::bad_alloc (the attribute map).
bool fillFromElf(QOVAELF* elf, LinkOut* linkOut, Diagnostics* diag) {
  LinkOutImage* image = linkOut->image;
  const StackUnit units[3] = {StackUnit::kSpu, StackUnit::kVcu, StackUnit::kVpu};
  QOVAELFSection stacks[3];
  for (int i = 0; i < 3; ++i) stacks[i] = qovaELFGetSection(elf, stackSectionName(units[i]));
  for (int i = 0; i < 3; ++i) {
    if (stacks[i].data == nullptr) {
      tell(diag, [&](Diagnostics& d) {
        d.error(section(stackSectionName(units[i])),
                "is missing (the SPU, VCU and VPU stack sizes are all required)");
      });
      return false;
    }
  }
  int32_t values[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i)
    if (!readStackSize(stacks[i].data, stacks[i].size, units[i], &values[i], diag)) return false;

  QOVAELFSection info = qovaELFGetSection(elf, kSignatureSection);
  if (info.data == nullptr)
    tell(diag, [](Diagnostics& d) {
      d.warning(section(kSignatureSection), "is missing: the kernel takes no arguments");
    });
  KernelFuncList* funcs =
      parseKernelSignature(reinterpret_cast<const char*>(info.data), info.size, diag);
  if (funcs == nullptr) return false;
  linkOut->compileOuts->entries[0]->funcs = funcs;

  // A wrapped footprint would make a runtime under-allocate local memory.
  uint64_t bss = qovaELFGetSectionSize(elf, kBssSection);
  uint64_t heap = qovaELFGetSectionSize(elf, kHeapSection);
  if (bss > UINT32_MAX) {
    reportTooLarge(kBssSection, " size", bss, kBssSection, diag);
    return false;
  }
  if (heap > UINT32_MAX) {
    reportTooLarge(kHeapSection, " size", heap, kHeapSection, diag);
    return false;
  }
  AttributeMap attrs = parseELFAttributes(elf, diag);
  ExeInfoFlags flags = getKXExeInfo(attrs);
  // A present section without kernel tags is the tools' to explain: they
  // read it the way the psABI lays it out.
  if (diag && attrs.empty() && qovaELFGetSection(elf, kAttributesSection).data == nullptr)
    tell(diag, [](Diagnostics& d) {
      d.warning(section(kAttributesSection),
                "is missing: the exe-info flags are all ones, so the async-copy reserve is 8");
    });

  if (!copySection(elf, kTextSection, &image->instrBuf, &image->instrSize, diag) ||
      !copySection(elf, kRodataSection, &image->constPool, &image->constPoolSize, diag) ||
      !buildLocalImage(elf, image, diag))
    return false;

  uint64_t footprint = localFootprint(image->localSize, bss, heap);
  if (footprint > UINT32_MAX) {
    reportTooLarge("local footprint", "", footprint, "local memory", diag);
    return false;
  }

  linkOut->instrSize = image->instrSize;
  linkOut->instrBuf = image->instrBuf;
  linkOut->vpuStackSize = vpuStackWithMargin(static_cast<uint32_t>(values[2]));
  linkOut->localFootprint = static_cast<uint32_t>(footprint);
  linkOut->vcuStackSize = vcuStackWithMargin(static_cast<uint32_t>(values[1]));
  linkOut->spuStackSize = spuStackWithMargin(static_cast<uint32_t>(values[0]));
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
    releaseLinkOut(linkOut);
    *out = nullptr;
    return nullptr;
  }
  std::memcpy(linkOut->image->elf, image, size);
  linkOut->image->elfSize = static_cast<uint32_t>(size);
  return linkOut;
}

// Called through tell(): builds message text, so it may throw.
void explainUnopenable(const LinkOutImage& image, uint64_t size, Diagnostics& diag) {
  if (!elfLibraryIsOpen()) {
    diag.error("image",
               std::string("the ELF access library ") + kElfLibraryName + " could not be opened");
    return;
  }
  auto problem = explainElfImage(image.elf, image.elfSize);
  if (problem)
    diag.error("image", problem->message, problem->offset);
  else if (size > UINT32_MAX)
    diag.error("image", "of " + std::to_string(size) +
                            " bytes: the ELF library opens only the low 32 bits of its size");
  else
    diag.error("image", "the ELF access library could not open it");
}

}  // namespace

int32_t importKernel(const void* image, uint64_t size, LinkOut** out, Diagnostics* diag) {
  if (size == 0 || image == nullptr || out == nullptr) {
    tell(diag, [](Diagnostics& d) {
      d.error("arguments", "the image is empty or null, or there is no out-pointer");
    });
    return 0;
  }
  LinkOut* linkOut = allocateLinkOut(image, size, out);
  if (linkOut == nullptr) {
    tell(diag, [size](Diagnostics& d) {
      d.error("import", "out of memory for the LinkOut and a copy of the " + std::to_string(size) +
                            "-byte image");
    });
    return 0;
  }

  QOVAELF* elf = qovaELFLoad(linkOut->image->elf, linkOut->image->elfSize);
  bool ok = false;
  if (elf != nullptr) {
    try {
      ok = fillFromElf(elf, linkOut, diag);
    } catch (...) {  // out of memory building the attribute map
      tell(diag, [](Diagnostics& d) {
        d.error(section(kAttributesSection), "out of memory while reading it");
      });
      ok = false;
    }
    qovaELFFree(elf);  // before the copy it was opened on can go
  } else {
    tell(diag, [&](Diagnostics& d) { explainUnopenable(*linkOut->image, size, d); });
  }
  if (!ok) {
    releaseLinkOut(linkOut);
    *out = nullptr;
    return 0;
  }
  return 1;
}

}  // namespace kx_compiler

extern "C" int32_t _kxCreateKernelWithBinary(const void* image, uint64_t size, LinkOut** out) {
  return kx_compiler::noThrow(int32_t{0},
                              [&] { return kx_compiler::importKernel(image, size, out, nullptr); });
}
