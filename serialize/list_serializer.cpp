// kxSerializeCompileOutList issues one fixed sequence of serialize calls; the
// counts it passes on come from the records it has just written or read.
// Writing checks the whole list first so that it writes all or nothing;
// reading clears each pointer slot of a block it has just read (they hold
// the writer's addresses) before replacing it, so a read that stops halfway
// can release exactly what it built.
#include "list_serializer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "../common/no_throw.h"
#include "read_cursor.h"
#include "streams.h"

namespace kx_compiler {

uint64_t serializedListSize(const CompileOutList& list) {
  // Length of the record for an array block of n bytes.
  auto array = [](uint64_t n) { return n == 0 ? 1 : kRecordHeaderSize + n; };
  if (list.count != 0 && list.entries == nullptr) return 0;
  // The sum stops once it passes the stream's limit: one function adds at
  // most about 2^36.4, so checking after each one keeps it far from wrapping.
  uint64_t total = 9 + array(uint64_t{list.count} * 8);
  for (uint32_t i = 0; i < list.count; ++i) {
    const CompileOut* entry = list.entries[i];
    if (entry == nullptr) return 0;
    total += 21;
    const KernelFuncList* funcs = entry->funcs;
    if (funcs == nullptr) {
      total += 1;
      continue;
    }
    if (funcs->count != 0 && funcs->entries == nullptr) return 0;
    total += 21 + 9 + array(uint64_t{funcs->count} * 16);
    for (uint32_t j = 0; j < funcs->count; ++j) {
      const KernelFunc& f = funcs->entries[j];
      if (f.argCount != 0 && f.argTypes == nullptr) return 0;
      total += 9 + array(uint64_t{f.argCount} * 8) + uint64_t{f.argCount} * 13;
      if (total > kListSizeLimit) return total;
    }
    if (total > kListSizeLimit) return total;
  }
  return total;
}

namespace {

// Array sizes travel as u32; a count whose array cannot fails the stream.
template <typename Stream>
bool arrayBytes(Stream& s, uint64_t count, uint64_t elementSize, uint32_t* bytes) {
  uint64_t n = count * elementSize;
  if (n > UINT32_MAX) {
    // A write never gets here: the whole list was measured and reserved.
    if constexpr (!std::is_same_v<Stream, WriteStream>) s.rejectCount(count, elementSize);
    return false;
  }
  *bytes = static_cast<uint32_t>(n);
  return true;
}

// Whether the sequence must stop. Writing has reserved room for the whole
// list before it starts, so only a read can stop halfway.
template <typename Stream>
bool stopped(const Stream& s) {
  if constexpr (!std::is_same_v<Stream, WriteStream>) return s.hasFailed();
  return false;
}

// The fixed sequence of records. Returns false as soon as the stream fails.
// Instantiated for the write stream and the read cursor, so that the calls
// need no virtual dispatch, and inline into its one caller, where the
// cursor is a local whose position stays in registers across allocations.
template <typename Stream>
KXC_STREAM_INLINE bool moveList(Stream& s, void* data, CompileOutList* list, uint32_t* total) {
  constexpr bool reading = !std::is_same_v<Stream, WriteStream>;
  // An entries array the caller's record held before is not ours to release.
  if (reading) list->entries = nullptr;
  *total += s.serialize(&list->count, 4, false);
  uint32_t bytes = 0;
  if (stopped(s) || !arrayBytes(s, list->count, 8, &bytes)) return false;
  *total += s.serialize(&list->entries, bytes, true);
  if (stopped(s)) return false;
  if (reading && list->entries != nullptr) std::memset(list->entries, 0, bytes);

  // Counts and arrays do not change once read: held in locals, they need no
  // reloading after each allocation.
  CompileOut** const slots = list->entries;
  const uint32_t count = list->count;
  for (uint32_t i = 0; i < count; ++i) {
    *total += s.serialize(&slots[i], 16, true);
    if (stopped(s)) return false;
    CompileOut* e = slots[i];
    bool hasFuncs = e->funcs != nullptr;
    if (reading) e->data = e->funcs = nullptr;
    *total += s.serialize(&e->funcs, hasFuncs ? 16 : 0, true);
    if (stopped(s)) return false;
    if (KernelFuncList* funcs = e->funcs) {
      if (reading) funcs->entries = nullptr;
      *total += s.serialize(&funcs->count, 4, false);
      if (stopped(s) || !arrayBytes(s, funcs->count, 16, &bytes)) return false;
      *total += s.serialize(&funcs->entries, bytes, true);
      if (stopped(s)) return false;
      KernelFunc* const entries = funcs->entries;
      const uint32_t funcCount = funcs->count;
      if (reading)
        for (uint32_t j = 0; j < funcCount; ++j) entries[j].argTypes = nullptr;
      for (uint32_t j = 0; j < funcCount; ++j) {
        KernelFunc* f = &entries[j];
        if constexpr (reading) {
          if (uint32_t moved =
                  s.readCountedValueArray(&f->argCount, reinterpret_cast<void**>(&f->argTypes))) {
            *total += moved;
            if (stopped(s)) return false;
            continue;
          }
        }
        *total += s.serialize(&f->argCount, 4, false);
        if (stopped(s) || !arrayBytes(s, f->argCount, 8, &bytes)) return false;
        if constexpr (reading) {
          *total += s.serializeValueArray(reinterpret_cast<void**>(&f->argTypes), f->argCount);
        } else {
          *total += s.serialize(&f->argTypes, bytes, true);
          *total += s.serializeValues(f->argTypes, f->argCount, 8);
        }
        if (stopped(s)) return false;
      }
    }
    e->data = data;
  }
  return true;
}

// Releases what a failed read built; the slots not yet replaced are null.
void discardReadList(CompileOutList* list) {
  if (list->entries != nullptr) {
    for (uint32_t i = 0; i < list->count; ++i) kxFreeCompileOut(&list->entries[i]);
    std::free(list->entries);
  }
  list->count = 0;
  list->entries = nullptr;
}

}  // namespace

}  // namespace kx_compiler

using kx_compiler::ReadStream;
using kx_compiler::ReadWriteStream;
using kx_compiler::WriteStream;

namespace kx_compiler {

uint32_t serializeCompileOutList(KXReadWriteStream* stream, void* data, CompileOutList* list,
                                 Diagnostics* diag) {
  if (stream == nullptr || list == nullptr) {
    tell(diag, [](Diagnostics& d) { d.error("list stream", "no stream or list"); });
    return 0;
  }
  uint32_t total = 0;
  if (!stream->isReadStream()) {
    uint64_t size = serializedListSize(*list);
    if (size == 0) {
      tell(diag, [](Diagnostics& d) {
        d.error("compile-out list",
                "cannot be written: a slot is null, or an array is null while its count is not");
      });
      return 0;
    }
    // All or nothing: a list the stream cannot take leaves it as it was.
    if (size > kListSizeLimit) {
      tell(diag, [](Diagnostics& d) {
        d.error("write stream", "cannot take a list of more than " +
                                    std::to_string(kListSizeLimit) + " bytes (4 GiB - 1)");
      });
      return 0;
    }
    if (!static_cast<WriteStream*>(stream)->reserve(size)) {
      tell(diag, [size](Diagnostics& d) {
        d.error("write stream", "cannot take " + std::to_string(size) +
                                    " more bytes (4 GiB - 1 at most, or out of memory)");
      });
      return 0;
    }
    moveList(*static_cast<WriteStream*>(stream), data, list, &total);
    return total;
  }
  auto* reader = static_cast<ReadStream*>(stream);
  if (reader->hasFailed()) {
    tell(diag, [](Diagnostics& d) { d.error("list stream", "has failed before"); });
    list->count = 0;
    list->entries = nullptr;
    return 0;
  }
  reader->setDiagnostics(diag);
  bool ok;
  {
    ReadCursor cursor(*reader);
    ok = moveList(cursor, data, list, &total);
  }
  reader->setDiagnostics(nullptr);
  if (!ok) {
    discardReadList(list);
    return 0;
  }
  return total;
}

}  // namespace kx_compiler

extern "C" uint32_t kxSerializeCompileOutList(KXReadWriteStream* stream, void* data,
                                              CompileOutList* list) {
  return kx_compiler::noThrow(uint32_t{0}, [&] {
    return kx_compiler::serializeCompileOutList(stream, data, list, nullptr);
  });
}

extern "C" KXReadWriteStream* kxCreateReadStream(const void* bytes, uint32_t size) {
  return new (std::nothrow) ReadStream(bytes, size);
}

extern "C" KXReadWriteStream* kxCreateWriteStream(StreamAllocFn allocFn) {
  return new (std::nothrow) WriteStream(allocFn);
}

extern "C" void kxFreeReadWriteStream(KXReadWriteStream* stream) { delete stream; }

extern "C" void* kxFlushWriteStream(KXReadWriteStream* stream, uint32_t* outSize) {
  if (stream == nullptr || stream->isReadStream()) return nullptr;
  return static_cast<WriteStream*>(stream)->flush(outSize);
}
