// Lists built from the input are written and read back; what comes back
// must equal what went in.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

#include "kx_compiler.h"

namespace {

// Builds a list of up to 8 entries, each with up to 6 functions of up to 20 arguments; the caller
// frees it. The small caps keep runs fast, and exhausted input yields zero counts.
CompileOutList* buildList(FuzzedDataProvider& in) {
  uint32_t count = in.ConsumeIntegralInRange<uint32_t>(0, 8);
  CompileOutList* list = kxNewCompileOutList(count);
  for (uint32_t i = 0; i < count; ++i) {
    auto* out = static_cast<CompileOut*>(std::calloc(1, sizeof(CompileOut)));
    // Without this branch funcs stays null, which must survive the round trip as something other
    // than a function list with no entries.
    if (in.ConsumeBool()) {
      auto* funcs = static_cast<KernelFuncList*>(std::calloc(1, sizeof(KernelFuncList)));
      funcs->count = in.ConsumeIntegralInRange<uint32_t>(0, 6);
      if (funcs->count)
        funcs->entries = static_cast<KernelFunc*>(std::calloc(funcs->count, sizeof(KernelFunc)));
      for (uint32_t j = 0; j < funcs->count; ++j) {
        KernelFunc& f = funcs->entries[j];
        f.argCount = in.ConsumeIntegralInRange<uint32_t>(0, 20);
        if (f.argCount)
          f.argTypes = static_cast<ArgTypeCode*>(std::malloc(f.argCount * sizeof(ArgTypeCode)));
        for (uint32_t k = 0; k < f.argCount; ++k) f.argTypes[k] = in.ConsumeIntegral<uint64_t>();
      }
      out->funcs = funcs;
    }
    kxSetCompileOut(list, i, out);
  }
  return list;
}

// Compares structure and type codes only; the data pointers are checked separately by the caller.
bool sameList(const CompileOutList& a, const CompileOutList& b) {
  if (a.count != b.count) return false;
  for (uint32_t i = 0; i < a.count; ++i) {
    const KernelFuncList* fa = a.entries[i]->funcs;
    const KernelFuncList* fb = b.entries[i]->funcs;
    // Past this test both are null or neither is, so checking fa alone is enough below.
    if ((fa == nullptr) != (fb == nullptr)) return false;
    if (fa == nullptr) continue;
    if (fa->count != fb->count) return false;
    for (uint32_t j = 0; j < fa->count; ++j) {
      const KernelFunc& x = fa->entries[j];
      const KernelFunc& y = fb->entries[j];
      if (x.argCount != y.argCount) return false;
      for (uint32_t k = 0; k < x.argCount; ++k)
        if (x.argTypes[k] != y.argTypes[k]) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  CompileOutList* original = buildList(in);
  // Only the address matters: it is handed to both the write and the read, and its contents are
  // not used here.
  static char dataTag;
  KXReadWriteStream* w = kxCreateWriteStream(nullptr);
  uint32_t written = kxSerializeCompileOutList(w, &dataTag, original);
  uint32_t flushedSize = 0;
  void* bytes = kxFlushWriteStream(w, &flushedSize);
  kxFreeReadWriteStream(w);
  // Even a list with no entries must write some bytes, since a result of 0 stands for failure.
  if (written == 0 || bytes == nullptr || flushedSize != written) __builtin_trap();

  KXReadWriteStream* r = kxCreateReadStream(bytes, flushedSize);
  CompileOutList* copy = kxNewCompileOutList(0);
  uint32_t read = kxSerializeCompileOutList(r, &dataTag, copy);
  // The stream and its buffer go before the comparison, so a copy still pointing into them would
  // show up as a use after free under ASan.
  kxFreeReadWriteStream(r);
  std::free(bytes);
  if (read != written || !sameList(*original, *copy)) __builtin_trap();
  // Reading must set each entry's data to the pointer passed to the read call.
  for (uint32_t i = 0; i < copy->count; ++i)
    if (copy->entries[i]->data != &dataTag) __builtin_trap();
  kxFreeCompileOutList(&original);
  kxFreeCompileOutList(&copy);
  return 0;
}
