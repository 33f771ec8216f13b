// A faulty ELF access library for tests: it opens any image and reports
// whatever section sizes a test sets through lyingElfSetSize, while every
// section's bytes are one small buffer. It lets the import's own size
// arithmetic be tried with sizes no real image can have.
#include <cstdint>
#include <cstring>

#include "qova_elf.h"

#define LYING_API extern "C" __attribute__((visibility("default")))

struct QOVAELF {
  int unused;
};

namespace {

struct Section {
  const char* name;
  const uint8_t* data;
  uint64_t size;
};

uint8_t gBytes[64];
const char kStack[] = "1000\n";
const char kInfo[] = "u32\n";

Section gSections[] = {
    {".qova.stack.rv", reinterpret_cast<const uint8_t*>(kStack), 5},
    {".qova.stack.vcu", reinterpret_cast<const uint8_t*>(kStack), 5},
    {".qova.stack.vpu", reinterpret_cast<const uint8_t*>(kStack), 5},
    {".qova.kernel.info", reinterpret_cast<const uint8_t*>(kInfo), 4},
    {".text", gBytes, 8},
    {".rodata", gBytes, 4},
    {".data", gBytes, 3},
    {".qova.map.data", gBytes, 5},
    {".qova.map.rodata", gBytes, 2},
    {".bss", gBytes, 40},
    {".heap", gBytes, 100},
};

Section* find(const char* name) {
  for (Section& s : gSections)
    if (std::strcmp(s.name, name) == 0) return &s;
  return nullptr;
}

QOVAELF gHandle;

}  // namespace

// Sets the size reported for name; returns 0 for a name it does not know.
LYING_API int lyingElfSetSize(const char* name, uint64_t size) {
  Section* s = find(name);
  if (s == nullptr) return 0;
  s->size = size;
  return 1;
}

LYING_API QOVAELF* qovaELFLoad(const void*, uint32_t) { return &gHandle; }
LYING_API void qovaELFFree(QOVAELF*) {}
LYING_API QOVAELFSection qovaELFGetSection(QOVAELF*, const char* name) {
  const Section* s = find(name);
  return s == nullptr ? QOVAELFSection{nullptr, 0} : QOVAELFSection{s->data, s->size};
}
LYING_API uint64_t qovaELFGetSectionSize(QOVAELF*, const char* name) {
  const Section* s = find(name);
  return s == nullptr ? 0 : s->size;
}
