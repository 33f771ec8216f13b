// A faulty ELF access library for tests: it opens any image as a small valid
// kernel, and throws a C++ exception out of the function a test names
// through throwingElfArm (for qovaELFGetSection and qovaELFGetSectionSize
// optionally only for one section). Handles are heap blocks, counted, so that
// a test sees a handle the library never released.
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "qova_elf.h"

#define THROWING_API extern "C" __attribute__((visibility("default")))

struct QOVAELF {
  int unused;
};

namespace {

struct Section {
  const char* name;
  const char* text;
  uint64_t size;
};

// Word form 0x26, version code 0x2001000 (binary version 2).
const uint8_t kAttributes[] = {0x7A, 0x26, 0x7B, 0x00, 0x79, 0x80, 0xA0, 0x80, 0x10};

const Section kSections[] = {
    {".qova.stack.rv", "1000\n", 5},
    {".qova.stack.vcu", "1000\n", 5},
    {".qova.stack.vpu", "1000\n", 5},
    {".qova.kernel.info", "u32,f32p\n", 9},
    {".text", "\x13\0\0\0\x67\x80\0\0", 8},
    {".rodata", "CONST", 5},
    {".data", "DAT", 3},
    {".riscv.attributes", reinterpret_cast<const char*>(kAttributes), sizeof kAttributes},
    {".bss", nullptr, 40},
};

const Section* find(const char* name) {
  for (const Section& s : kSections)
    if (std::strcmp(s.name, name) == 0) return &s;
  return nullptr;
}

char gFunction[64];  // the function that throws; empty: none
char gSection[64];   // only for this section; empty: any
int gKind = 0;
int gOpen = 0;

bool armedFor(const char* function, const char* name) {
  return std::strcmp(gFunction, function) == 0 &&
         (gSection[0] == '\0' || (name != nullptr && std::strcmp(gSection, name) == 0));
}

// What a broken library might throw: a standard exception, or something else.
[[noreturn]] void raise() {
  switch (gKind) {
    case 0:
      throw std::bad_alloc();
    case 1:
      throw std::runtime_error("the ELF library gave up");
    default:
      throw 42;
  }
}

}  // namespace

// From now on function (null: none) throws an exception of kind (0
// std::bad_alloc, 1 std::runtime_error, 2 an int); section, when not null,
// limits the section lookups that throw to that name.
THROWING_API void throwingElfArm(const char* function, const char* section, int kind) {
  std::strncpy(gFunction, function ? function : "", sizeof gFunction - 1);
  std::strncpy(gSection, section ? section : "", sizeof gSection - 1);
  gKind = kind;
}

// Handles opened and not yet released.
THROWING_API int throwingElfOpenHandles() { return gOpen; }

THROWING_API QOVAELF* qovaELFLoad(const void*, uint32_t) {
  if (armedFor("qovaELFLoad", nullptr)) raise();
  ++gOpen;
  return new QOVAELF();
}

THROWING_API void qovaELFFree(QOVAELF* elf) {
  if (elf == nullptr) return;
  --gOpen;
  delete elf;
  if (armedFor("qovaELFFree", nullptr)) raise();  // released, then thrown
}

THROWING_API QOVAELFSection qovaELFGetSection(QOVAELF*, const char* name) {
  if (armedFor("qovaELFGetSection", name)) raise();
  const Section* s = find(name);
  if (s == nullptr || s->text == nullptr) return QOVAELFSection{nullptr, 0};
  return QOVAELFSection{reinterpret_cast<const uint8_t*>(s->text), s->size};
}

THROWING_API uint64_t qovaELFGetSectionSize(QOVAELF*, const char* name) {
  if (armedFor("qovaELFGetSectionSize", name)) raise();
  const Section* s = find(name);
  return s == nullptr ? 0 : s->size;
}
