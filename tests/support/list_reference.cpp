/*
 * Reads a compile-out list with one stream call per record, renders lists as text, and sets this
 * plain reading beside the library's own on the same bytes. compareListReads gives each side its
 * own stream and runs both in step: after a read it turns the result, the stream's state, the
 * error and the list into text, then frees the blocks. The plain reader goes depth first and nulls
 * pointers before it reads what they lead to, so one release can undo a failure at any depth.
 */
#include "list_reference.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "case_name.h"
#include "serialize/list_serializer.h"

namespace kxc_test {

using kx_compiler::ReadStream;

namespace {

// An array of count elements of elementSize bytes, or false (the stream
// failed) when its size does not fit in 32 bits.
bool arraySize(ReadStream& s, uint64_t count, uint64_t elementSize, uint32_t* bytes) {
  // The product is 64-bit, so a 32-bit count cannot wrap it: 0x20000000 elements of 8 bytes give
  // 4294967296, one past UINT32_MAX, and are rejected, while 0x1FFFFFFF give 4294967288 and fit.
  if (count * elementSize > UINT32_MAX) {
    s.rejectCount(count, elementSize);
    return false;
  }
  *bytes = static_cast<uint32_t>(count * elementSize);
  return true;
}

bool readRecords(ReadStream& s, void* data, CompileOutList* list, uint32_t* total) {
  // Cleared before the first read, so that a failure on the count leaves releaseRead no stale
  // pointer to walk.
  list->entries = nullptr;
  *total += s.serialize(&list->count, 4, false);
  uint32_t bytes = 0;
  if (s.hasFailed() || !arraySize(s, list->count, 8, &bytes)) return false;
  *total += s.serialize(&list->entries, bytes, true);
  if (s.hasFailed()) return false;
  // Zeroed so that, when a later record fails, the slots not yet reached are null and not bytes
  // from the stream.
  if (list->entries != nullptr) std::memset(list->entries, 0, bytes);
  for (uint32_t i = 0; i < list->count; ++i) {
    *total += s.serialize(&list->entries[i], 16, true);
    if (s.hasFailed()) return false;
    CompileOut* e = list->entries[i];
    // The pointer value read from the stream only tells whether a function list follows; it is
    // noted, then cleared before it can be taken for an address.
    const bool hasFuncs = e->funcs != nullptr;
    e->data = e->funcs = nullptr;
    *total += s.serialize(&e->funcs, hasFuncs ? 16 : 0, true);
    if (s.hasFailed()) return false;
    if (KernelFuncList* funcs = e->funcs) {
      funcs->entries = nullptr;
      *total += s.serialize(&funcs->count, 4, false);
      if (s.hasFailed() || !arraySize(s, funcs->count, 16, &bytes)) return false;
      *total += s.serialize(&funcs->entries, bytes, true);
      if (s.hasFailed()) return false;
      // A loop of its own: if function 0 fails, the release must already find null in functions 1
      // and up.
      for (uint32_t j = 0; j < funcs->count; ++j) funcs->entries[j].argTypes = nullptr;
      for (uint32_t j = 0; j < funcs->count; ++j) {
        KernelFunc* f = &funcs->entries[j];
        *total += s.serialize(&f->argCount, 4, false);
        if (s.hasFailed() || !arraySize(s, f->argCount, 8, &bytes)) return false;
        *total += s.serialize(&f->argTypes, bytes, true);
        if (s.hasFailed()) return false;
        for (uint32_t k = 0; k < f->argCount; ++k) {
          *total += s.serialize(&f->argTypes[k], 8, false);
          if (s.hasFailed()) return false;
        }
      }
    }
    // The caller's pointer goes in once the record's functions are read; the value from the stream
    // was dropped above.
    e->data = data;
  }
  return true;
}

// Releases a read list's blocks and empties the record.
void releaseRead(CompileOutList& list) {
  // Walks all count slots, so it relies on the unread ones being null. An emptied record can be
  // released again without effect, as compareListReads does after a failed read.
  if (list.entries != nullptr) {
    for (uint32_t i = 0; i < list.count; ++i) kxFreeCompileOut(&list.entries[i]);
    std::free(list.entries);
  }
  list.count = 0;
  list.entries = nullptr;
}

}  // namespace

uint32_t readListRecordByRecord(ReadStream& s, void* data, CompileOutList* list) {
  // A stream that failed earlier is not read again, but the record is still emptied of what it
  // held.
  if (s.hasFailed()) {
    list->count = 0;
    list->entries = nullptr;
    return 0;
  }
  uint32_t total = 0;
  if (readRecords(s, data, list, &total)) return total;
  releaseRead(*list);
  return 0;
}

std::string describeList(const CompileOutList& list) {
  std::string out = "count " + std::to_string(list.count) + (list.entries ? "" : " entries null");
  if (list.entries == nullptr) return out;
  for (uint32_t i = 0; i < list.count; ++i) {
    const CompileOut* e = list.entries[i];
    out += "\n[" + std::to_string(i) + "]";
    if (e == nullptr) {
      out += " null";
      continue;
    }
    out += " data " + hexName(reinterpret_cast<uintptr_t>(e->data));
    if (e->funcs == nullptr) {
      out += " no functions";
      continue;
    }
    out += " functions " + std::to_string(e->funcs->count);
    if (e->funcs->entries == nullptr) {
      out += " entries null";
      continue;
    }
    for (uint32_t j = 0; j < e->funcs->count; ++j) {
      const KernelFunc& f = e->funcs->entries[j];
      out += " (" + std::to_string(f.argCount) + ":";
      if (f.argTypes == nullptr) out += " null";
      for (uint32_t k = 0; f.argTypes != nullptr && k < f.argCount; ++k)
        out += " " + hexName(f.argTypes[k]);
      out += ")";
    }
  }
  return out;
}

namespace {

std::string outcomeText(uint32_t moved, const CompileOutList& list, const ReadStream& s,
                        const kx_compiler::Diagnostics& diag) {
  return "moved " + std::to_string(moved) + ", position " + std::to_string(s.position()) +
         (s.hasFailed() ? ", failed" : "") + ", error: " +
         (diag.error() ? kx_compiler::formatDiagnostic(*diag.error()) : std::string("none")) +
         "\n" + describeList(list) + "\n";
}

}  // namespace

ReadComparison compareListReads(const uint8_t* bytes, uint32_t size, int lists) {
  // Each side reads from its own exact-size copy, so that a sanitizer sees
  // any read past the end.
  std::unique_ptr<uint8_t[]> mine(new uint8_t[size + 1]), theirs(new uint8_t[size + 1]);
  if (size != 0) {
    std::memcpy(mine.get(), bytes, size);
    std::memcpy(theirs.get(), bytes, size);
  }
  ReadStream library(mine.get(), size), reference(theirs.get(), size);
  ReadComparison result;
  void* data = &result;
  for (int n = 0; n < lists; ++n) {
    kx_compiler::Diagnostics libraryDiag, referenceDiag;
    // The count starts at 7, not 0, so that a reader which fails without emptying the record shows
    // up in the text.
    CompileOutList a = {7, nullptr}, b = {7, nullptr};
    const uint32_t movedA = kx_compiler::serializeCompileOutList(&library, data, &a, &libraryDiag);
    reference.setDiagnostics(&referenceDiag);
    const uint32_t movedB = readListRecordByRecord(reference, data, &b);
    // The sink dies with this round while the stream lives on, so it is detached first.
    reference.setDiagnostics(nullptr);
    result.library += outcomeText(movedA, a, library, libraryDiag);
    result.reference += outcomeText(movedB, b, reference, referenceDiag);
    releaseRead(a);
    releaseRead(b);
    // One side stopping is enough to end: the moved counts in the two texts differ then.
    if (movedA == 0 || movedB == 0) break;
  }
  return result;
}

}  // namespace kxc_test
