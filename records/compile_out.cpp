// Compile-out lists: creation, slot access, info records and release. Every
// level of the tree is a malloc-family block released with free.
#include <cstdlib>
#include <cstring>

#include "kx_compiler.h"

extern "C" CompileOutList* kxNewCompileOutList(uint32_t count) {
  auto* list = static_cast<CompileOutList*>(std::malloc(sizeof(CompileOutList)));
  if (list == nullptr) return nullptr;
  list->count = count;
  list->entries = nullptr;
  // With a count of 0 entries stays null and calloc is not called, since calloc may return null
  // for zero elements and that would look like a failed allocation.
  if (count != 0) {
    // Cleared slots make a list that was never filled safe to release.
    list->entries = static_cast<CompileOut**>(std::calloc(count, sizeof(CompileOut*)));
    if (list->entries == nullptr) {
      std::free(list);
      return nullptr;
    }
  }
  return list;
}

// Frees from the leaves up, because each level is reached through the one above it. The data
// pointer is not freed: the list reader stores the same caller's pointer in every record. Clearing
// *location makes a second call through it do nothing.
extern "C" void kxFreeCompileOut(CompileOut** location) {
  if (location == nullptr) return;
  CompileOut* out = *location;
  if (out == nullptr) return;
  if (KernelFuncList* funcs = out->funcs) {
    if (funcs->entries != nullptr)
      for (uint32_t i = 0; i < funcs->count; ++i) std::free(funcs->entries[i].argTypes);
    std::free(funcs->entries);
    std::free(funcs);
  }
  std::free(out);
  *location = nullptr;
}

// Null slots are skipped by kxFreeCompileOut, so a partly filled list can be released too. The
// records go with the list, so pointers obtained from kxGetCompileOut end here.
extern "C" void kxFreeCompileOutList(CompileOutList** location) {
  if (location == nullptr) return;
  CompileOutList* list = *location;
  if (list == nullptr) return;
  if (list->entries != nullptr)
    for (uint32_t i = 0; i < list->count; ++i) kxFreeCompileOut(&list->entries[i]);
  std::free(list->entries);
  std::free(list);
  *location = nullptr;
}

extern "C" uint32_t kxGetCompileOutCount(const CompileOutList* list) {
  return list == nullptr ? 0 : list->count;
}

extern "C" CompileOut* kxGetCompileOut(const CompileOutList* list, uint64_t index) {
  // The index is compared in 64 bits, so 4294967296 is out of range and does not wrap to slot 0.
  // The list itself must not be null here.
  return index < uint64_t{list->count} ? list->entries[index] : nullptr;
}

extern "C" void kxSetCompileOut(CompileOutList* list, uint64_t index, CompileOut* out) {
  // An index out of range stores nothing, and out then stays with the caller. A record already in
  // the slot is replaced, not freed.
  if (index < uint64_t{list->count}) list->entries[index] = out;
}

extern "C" void kxGetCompileOutInfo(CompileOutInfo* info, const CompileOut* out) {
  // Clearing first means a record without a function list reports a count of 0 and a null array.
  // The array reported otherwise still belongs to out.
  std::memset(info, 0, sizeof *info);
  if (out->funcs != nullptr) {
    info->funcCount = out->funcs->count;
    info->funcs = out->funcs->entries;
  }
}

extern "C" void kxGetFuncOutInfo(FuncOutInfo* info, const KernelFunc* funcs, uint64_t index) {
  // The index is not checked and must be below the funcCount reported with funcs. The name is a
  // string literal and must not be freed.
  std::memset(info, 0, sizeof *info);
  info->name = "kernel_entry";
  info->argCount = funcs[index].argCount;
  info->argTypes = funcs[index].argTypes;
}

extern "C" void kxGetArgOutInfo(ArgOutInfo* info, const ArgTypeCode* argTypes, uint64_t index) {
  std::memset(info, 0, sizeof *info);
  info->typeCode = argTypes[index];
}
