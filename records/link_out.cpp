// LinkOut getters, info record and release.
#include "link_out.h"

#include <cstdlib>

#include "../elf/elf_binding.h"

namespace kx_compiler {

// Each part is tested or may be null, because free accepts null, so this works at any stage of
// building. The LinkOut itself must not be null; kxFreeLinkOut checks that before calling.
void releaseLinkOut(LinkOut* linkOut) {
  if (linkOut->compileOuts != nullptr) kxFreeCompileOutList(&linkOut->compileOuts);
  if (LinkOutImage* image = linkOut->image) {
    // The buffers go before the image that holds their addresses, since deleting the image does
    // not free them. They come from malloc and need free, whereas the image is a typed object and
    // needs delete.
    std::free(image->elf);
    std::free(image->constPool);
    std::free(image->local);
    std::free(image->instrBuf);
    delete image;
    linkOut->image = nullptr;
  }
  std::free(linkOut);  // its instrBuf is the image's and went with it
}

}  // namespace kx_compiler

extern "C" void kxFreeLinkOut(LinkOut** location) {
  if (location == nullptr || *location == nullptr) return;  // like free(NULL)
  kx_compiler::releaseLinkOut(*location);
  *location = nullptr;
}

// This getter and the four after it read through image without a check, so they need a LinkOut
// whose image is set.
extern "C" QOVAELF* kxGetLinkOutELF(const LinkOut* linkOut) {
  return qovaELFLoad(linkOut->image->elf, linkOut->image->elfSize);
}

extern "C" uint32_t kxGetLinkOutELFSize(const LinkOut* linkOut) { return linkOut->image->elfSize; }

extern "C" BufferRef kxGetLinkOutInstrBuf(const LinkOut* linkOut) {
  // Refers to the image's own buffer without copying it, as the next two getters do; the bytes
  // last until kxFreeLinkOut and must not be freed by the caller.
  return BufferRef{linkOut->image->instrBuf, linkOut->image->instrSize};
}

extern "C" BufferRef kxGetLinkOutConstPool(const LinkOut* linkOut) {
  return BufferRef{linkOut->image->constPool, linkOut->image->constPoolSize};
}

extern "C" BufferRef kxGetLinkOutLocal(const LinkOut* linkOut) {
  return BufferRef{linkOut->image->local, linkOut->image->localSize};
}

extern "C" CompileOut* kxGetBinaryCompileOut(const LinkOut* linkOut) {
  // The entries test also covers an empty list, because kxNewCompileOutList leaves entries null
  // for a count of 0, so slot 0 is read only where an array exists. The record returned still
  // belongs to the list.
  if (linkOut == nullptr || linkOut->compileOuts == nullptr ||
      linkOut->compileOuts->entries == nullptr)
    return nullptr;
  return linkOut->compileOuts->entries[0];
}

extern "C" void kxGetLinkOutInfo(LinkOutInfo* info, const LinkOut* linkOut) {
  // Field by field: callerKept is neither read nor written.
  info->instrSize = linkOut->instrSize;
  // Zeros are stored one at a time because a memset, as the other info getters use, would wipe
  // callerKept.
  info->reserved0 = 0;
  info->reserved1 = 0;
  info->reserved2 = 0;
  info->reserved3 = 0;
  info->vpuStackSize = linkOut->vpuStackSize;
  info->localFootprint = linkOut->localFootprint;
  info->vcuStackSize = linkOut->vcuStackSize;
  info->spuStackSize = linkOut->spuStackSize;
  info->asyncCopyReserve = linkOut->asyncCopyReserve;
  // Unlike its numbered neighbours, this field is copied from the LinkOut and may be non-zero.
  info->reserved = linkOut->reserved;
  info->reserved4 = 0;
  info->reserved5 = 0;
  info->reserved6 = 0;
  info->reserved7 = 0;
  info->reserved8 = 0;
}
