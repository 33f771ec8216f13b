// Binding to the outside ELF access library, opened at first use. The four
// functions bear the library's own names and forward to it; while it cannot
// be opened (or lacks a function) they give their "unavailable" results.
#ifndef KXC_ELF_BINDING_H
#define KXC_ELF_BINDING_H

#include <cstdint>

#include "kx_compiler.h"

// A section's bytes and size, as the ELF library returns them by value.
struct QOVAELFSection {
  const uint8_t* data;
  uint64_t size;
};

extern "C" {
// A handle on the image, or null (cannot be opened, no ELF library, or the
// library threw).
QOVAELF* qovaELFLoad(const void* image, uint32_t size);
// Releases a handle; no effect without the library; never throws.
void qovaELFFree(QOVAELF* elf);
// A section's bytes; {null, 0} when missing or without the library. What
// the library throws passes through.
QOVAELFSection qovaELFGetSection(QOVAELF* elf, const char* name);
// A section's size; 0 when missing or without the library; its throws pass.
uint64_t qovaELFGetSectionSize(QOVAELF* elf, const char* name);
// Closes the ELF library when no forwarded call is in flight.
void _kxUnload();
}

namespace kx_compiler {
// File name under which the ELF library is opened.
inline constexpr const char* kElfLibraryName = "libqova_clc_30_qova_elf.so";

// Counts one call into the ELF library as in flight for its lifetime, so that
// _kxUnload leaves the library open meanwhile.
class ElfCallScope {
 public:
  ElfCallScope();
  ~ElfCallScope();
  ElfCallScope(const ElfCallScope&) = delete;
  ElfCallScope& operator=(const ElfCallScope&) = delete;
};

// Whether the ELF library is open at this moment.
bool elfLibraryIsOpen();
}  // namespace kx_compiler

#endif
