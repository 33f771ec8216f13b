/*
 * kx_compiler.h: C interface of libqova_kxc_kx_compiler_30.so, which turns
 * precompiled kernel ELF images into device-ready kernel objects (LinkOut)
 * for the SPU (a RISC-V scalar core), the VCU and the VPU.
 *
 * Conventions
 *  - Plain functions with C linkage over plain records. Records have the
 *    natural-alignment layout of the 64-bit target; counts and sizes in
 *    records are uint32_t, indices are uint64_t and are compared with the
 *    32-bit count widened to 64 bits (an index of 2^32 or more is out of
 *    range).
 *  - Results: operations that can fail return int32_t 1 on success and 0 on
 *    failure, or a pointer that is null on failure. Byte-moving operations
 *    return byte counts. There are no error codes and no error state; no C++
 *    exception ever leaves a function of this header.
 *  - Ownership: what a function creates belongs to the caller until the
 *    matching release function (LinkOut: kxFreeLinkOut; CompileOutList:
 *    kxFreeCompileOutList; stream: kxFreeReadWriteStream). Pointers that
 *    getters and info records give point into the owning object and live as
 *    long as it. Every record and buffer that crosses the interface comes from
 *    malloc/calloc and is released with free.
 *  - Release functions take the location of the caller's pointer and set it
 *    to null. Functions that fill an info record take the caller's record as
 *    their first argument and write every field (reserved fields as 0).
 *  - Kernel images and streams may come from anywhere: they are read
 *    carefully and never beyond the sizes given.
 *  - Console output: "[K+X] " lines on standard output (_kxPrintExeInfo) and
 *    "[K+X Error] " lines on standard error (_kxCreateKernelWithBinary).
 *  - Threads: the library keeps no state besides the lazily opened ELF
 *    access library. Records and streams are not synchronised: change or
 *    release each object from one thread at a time; an unchanging LinkOut or
 *    list may be read by many threads at once.
 */
#ifndef QOVA_KX_COMPILER_H
#define QOVA_KX_COMPILER_H

#include <stddef.h>
#include <stdint.h>

#if defined(KXC_BUILDING_LIBRARY) && defined(__GNUC__)
#define KX_API __attribute__((visibility("default")))
#else
#define KX_API
#endif

#ifdef __cplusplus
namespace kx_compiler {
class ReadWriteStream;
}
/* A read or write stream; see kxCreateReadStream and kxCreateWriteStream. */
typedef kx_compiler::ReadWriteStream KXReadWriteStream;
extern "C" {
#else
typedef struct KXReadWriteStream KXReadWriteStream;
#endif

/* ---- Argument type codes ---------------------------------------------- */

/* One kernel argument: a 64-bit set of the KX_TY_ bits below. */
typedef uint64_t ArgTypeCode;

#define KX_TY_UNSIGNED UINT64_C(0x1)
#define KX_TY_SIZE1 UINT64_C(0x4)
#define KX_TY_INT8 UINT64_C(0x8)
#define KX_TY_INT16 UINT64_C(0x10)
#define KX_TY_INT32 UINT64_C(0x20)
#define KX_TY_INT64 UINT64_C(0x40)
#define KX_TY_FLOAT UINT64_C(0x80)
#define KX_TY_SIZE2 UINT64_C(0x100)
#define KX_TY_POINTER UINT64_C(0x400)
#define KX_TY_VALUE UINT64_C(0x800)
#define KX_TY_FIXED4_A UINT64_C(0x8000)
#define KX_TY_FIXED4_B UINT64_C(0x10000)
#define KX_TY_FIXED4_C UINT64_C(0x20000)
#define KX_TY_FIXED4_D UINT64_C(0x40000)
#define KX_TY_TIMES2 UINT64_C(0x400000)
#define KX_TY_TIMES4_A UINT64_C(0x800000)
#define KX_TY_TIMES4_B UINT64_C(0x1000000)
#define KX_TY_TIMES8 UINT64_C(0x2000000)
#define KX_TY_TIMES16 UINT64_C(0x4000000)
#define KX_TY_UNRECOGNISED UINT64_C(0x8000000000)
#define KX_TY_H32 UINT64_C(0x10000000000)
#define KX_TY_J64 UINT64_C(0x400000000000)

/* ---- Exe-info flags ---------------------------------------------------- */

#define KX_EXFB_G UINT64_C(0x1)
#define KX_EXFB_HAS_ASYNC_COPY UINT64_C(0x2)
#define KX_EXFB_HAS_EDMA UINT64_C(0x4)
#define KX_EXFB_HAS_HSE_SET_WAIT UINT64_C(0x8)
#define KX_EXFB_HAS_HSE_WAIT UINT64_C(0x10)
#define KX_EXFB_HAS_HSE_WAKE UINT64_C(0x20)
#define KX_EXFB_QOVA25 UINT64_C(0x40)
#define KX_EXFB_USE_OSG_BUFFER UINT64_C(0x80)

/* ---- Records ----------------------------------------------------------- */

/* One kernel function: its arguments' type codes, in argument order. */
typedef struct KernelFunc {
  uint32_t argCount;
  ArgTypeCode* argTypes; /* owned; argCount codes, null when argCount is 0 */
} KernelFunc;

/* The kernel functions of one compiled program. */
typedef struct KernelFuncList {
  uint32_t count;
  KernelFunc* entries; /* owned; count records back to back */
} KernelFuncList;

/* One compiled program. */
typedef struct CompileOut {
  void* data;            /* not owned; kxSerializeCompileOutList stores its data argument */
  KernelFuncList* funcs; /* owned; may be null */
} CompileOut;

/* A counted array of CompileOut slots; a slot may hold null. */
typedef struct CompileOutList {
  uint32_t count;
  CompileOut** entries; /* owned, with every CompileOut it holds */
} CompileOutList;

/* Filled by kxGetCompileOutInfo; pointers point into the list. */
typedef struct CompileOutInfo {
  uint32_t funcCount;
  KernelFunc* funcs;
  uint32_t reserved0;
  uint64_t reserved1[6];
} CompileOutInfo;

/* Filled by kxGetFuncOutInfo. */
typedef struct FuncOutInfo {
  const char* name; /* always "kernel_entry" */
  uint64_t reserved0;
  uint32_t reserved1;
  uint32_t argCount;
  ArgTypeCode* argTypes;
} FuncOutInfo;

/* Filled by kxGetArgOutInfo. */
typedef struct ArgOutInfo {
  uint64_t reserved0;
  uint64_t reserved1;
  ArgTypeCode typeCode;
  uint64_t reserved2;
  uint64_t reserved3;
} ArgOutInfo;

struct LinkOutImage; /* internal: the buffers a LinkOut owns */

/* A device-ready kernel, made by _kxCreateKernelWithBinary. */
typedef struct LinkOut {
  uint32_t instrSize;
  void* instrBuf; /* same block as the image's instruction copy */
  uint32_t vpuStackSize;
  uint32_t localFootprint;
  uint32_t vcuStackSize;
  uint32_t spuStackSize;
  uint32_t asyncCopyReserve;   /* 8 or 0 */
  CompileOutList* compileOuts; /* one entry: the argument signature */
  struct LinkOutImage* image;
  uint64_t reserved;
} LinkOut;

/* Filled by kxGetLinkOutInfo. */
typedef struct LinkOutInfo {
  uint32_t instrSize;
  uint64_t reserved0;
  uint64_t reserved1;
  uint64_t reserved2;
  uint32_t reserved3;
  uint32_t vpuStackSize;
  uint32_t localFootprint;
  uint32_t vcuStackSize;
  uint32_t spuStackSize;
  uint32_t asyncCopyReserve;
  uint64_t callerKept; /* never read or written by the library */
  uint64_t reserved;   /* the LinkOut's reserved field */
  uint64_t reserved4;
  uint32_t reserved5;
  uint64_t reserved6;
  uint64_t reserved7;
  uint64_t reserved8;
} LinkOutInfo;

/* A view into a LinkOut's buffer; nothing is copied. */
typedef struct BufferRef {
  const uint8_t* ptr;
  uint32_t size;
} BufferRef;

/* Opaque handle of the ELF access library (libqova_clc_30_qova_elf.so). */
typedef struct QOVAELF QOVAELF;

/* Allocation function for kxFlushWriteStream's block; malloc fits. */
typedef void* (*StreamAllocFn)(size_t size);

/* Layouts that the stream format carries as memory images (LP64). */
#if defined(__LP64__) || defined(_LP64)
#if defined(__cplusplus)
#define KX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L) || \
    defined(__GNUC__)
#ifdef __GNUC__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
KX_STATIC_ASSERT(sizeof(CompileOut) == 16 && offsetof(CompileOut, funcs) == 8, "CompileOut");
KX_STATIC_ASSERT(sizeof(KernelFuncList) == 16 && offsetof(KernelFuncList, entries) == 8,
                 "KernelFuncList");
KX_STATIC_ASSERT(sizeof(KernelFunc) == 16 && offsetof(KernelFunc, argTypes) == 8, "KernelFunc");
KX_STATIC_ASSERT(sizeof(CompileOutList) == 16, "CompileOutList");
KX_STATIC_ASSERT(sizeof(CompileOutInfo) == 72 && offsetof(CompileOutInfo, reserved1) == 24,
                 "CompileOutInfo");
KX_STATIC_ASSERT(sizeof(FuncOutInfo) == 32 && offsetof(FuncOutInfo, argCount) == 20, "FuncOutInfo");
KX_STATIC_ASSERT(sizeof(ArgOutInfo) == 40 && offsetof(ArgOutInfo, typeCode) == 16, "ArgOutInfo");
KX_STATIC_ASSERT(sizeof(LinkOut) == 64 && offsetof(LinkOut, asyncCopyReserve) == 32 &&
                     offsetof(LinkOut, compileOuts) == 40 && offsetof(LinkOut, reserved) == 56,
                 "LinkOut");
KX_STATIC_ASSERT(sizeof(LinkOutInfo) == 112 && offsetof(LinkOutInfo, vpuStackSize) == 36 &&
                     offsetof(LinkOutInfo, callerKept) == 56 &&
                     offsetof(LinkOutInfo, reserved5) == 80 &&
                     offsetof(LinkOutInfo, reserved8) == 104,
                 "LinkOutInfo");
KX_STATIC_ASSERT(sizeof(BufferRef) == 16, "BufferRef");
#ifdef __GNUC__
#pragma GCC diagnostic pop
#endif
#endif
#undef KX_STATIC_ASSERT
#endif

/* ---- Compile-out lists ------------------------------------------------- */

/* Creates a list of count slots, all null. Null when out of memory.
 * The caller releases it with kxFreeCompileOutList. */
KX_API CompileOutList* kxNewCompileOutList(uint32_t count);

/* Releases *location with its function lists (not its data block) and sets
 * *location to null. A location that holds null (or a null location) does
 * nothing. */
KX_API void kxFreeCompileOut(CompileOut** location);

/* Releases the list at *location with every CompileOut it holds and sets
 * *location to null. A location that holds null (or a null location) does
 * nothing. */
KX_API void kxFreeCompileOutList(CompileOutList** location);

/* Number of slots; 0 for a null list. */
KX_API uint32_t kxGetCompileOutCount(const CompileOutList* list);

/* The CompileOut in slot index (null included); null when out of range. */
KX_API CompileOut* kxGetCompileOut(const CompileOutList* list, uint64_t index);

/* Puts out (may be null) into slot index; the list then owns it. Does
 * nothing when index is out of range. The previous occupant is not freed. */
KX_API void kxSetCompileOut(CompileOutList* list, uint64_t index, CompileOut* out);

/* Fills info from out's function list (funcCount 0, funcs null without
 * one). */
KX_API void kxGetCompileOutInfo(CompileOutInfo* info, const CompileOut* out);

/* Fills info from funcs[index]; index must be below the function count. */
KX_API void kxGetFuncOutInfo(FuncOutInfo* info, const KernelFunc* funcs, uint64_t index);

/* Fills info from argTypes[index]; index must be below the argument count. */
KX_API void kxGetArgOutInfo(ArgOutInfo* info, const ArgTypeCode* argTypes, uint64_t index);

/* ---- Argument type sizes ----------------------------------------------- */

/* Byte size of an argument with this code; 0 when the code names no size.
 * Pointers are 4 bytes on the device. */
KX_API uint32_t kxGetTySize(ArgTypeCode code);

/* ---- Kernel import ------------------------------------------------------- */

/* Imports the kernel ELF image at image (size bytes) into a new LinkOut.
 * Returns 1 and stores the LinkOut in *out, which the caller releases with
 * kxFreeLinkOut. Returns 0 on failure: *out is untouched when size is 0 or
 * image or out is null, and null after any later failure. The caller's image
 * is not kept. */
KX_API int32_t _kxCreateKernelWithBinary(const void* image, uint64_t size, LinkOut** out);

/* ---- LinkOut access ---------------------------------------------------- */

/* Releases *location with everything it owns and sets *location to null.
 * A location that holds null (or a null location) does nothing. */
KX_API void kxFreeLinkOut(LinkOut** location);

/* Opens a new ELF handle on the LinkOut's copy of the image, or null. The
 * caller releases it with the ELF library's qovaELFFree before the
 * LinkOut. */
KX_API QOVAELF* kxGetLinkOutELF(const LinkOut* linkOut);

/* Byte size of the LinkOut's image copy (low 32 bits of the imported size). */
KX_API uint32_t kxGetLinkOutELFSize(const LinkOut* linkOut);

/* The instruction buffer (".text"); points into the LinkOut. */
KX_API BufferRef kxGetLinkOutInstrBuf(const LinkOut* linkOut);

/* The constant pool (".rodata"); points into the LinkOut. */
KX_API BufferRef kxGetLinkOutConstPool(const LinkOut* linkOut);

/* The initial local-memory image; points into the LinkOut. */
KX_API BufferRef kxGetLinkOutLocal(const LinkOut* linkOut);

/* The CompileOut carrying the kernel's signature, or null (null linkOut
 * included). The LinkOut keeps ownership. */
KX_API CompileOut* kxGetBinaryCompileOut(const LinkOut* linkOut);

/* Fills info from the LinkOut; info->callerKept is left untouched. */
KX_API void kxGetLinkOutInfo(LinkOutInfo* info, const LinkOut* linkOut);

/* ---- Exe-info flags and version ---------------------------------------- */

/* The kernel's exe-info flags (KX_EXFB_ bits); all ones when the image
 * cannot be opened or has no attributes. */
KX_API uint64_t _kxGetExeInfo(const void* binary, uint32_t size);

/* The kernel's binary version: 0, 1 or 2; 0 when the image cannot be
 * opened. */
KX_API int32_t _kxGetBinaryVersion(const void* binary, uint32_t size);

/* Writes "[K+X] " lines describing flags to standard output. */
KX_API void _kxPrintExeInfo(uint64_t flags);

/* ---- Streams and serialization ------------------------------------------ */

/* A new read stream over size bytes at bytes, which are neither copied nor
 * owned and must outlive the stream; null bytes hold nothing, whatever the
 * size. Null when out of memory. */
KX_API KXReadWriteStream* kxCreateReadStream(const void* bytes, uint32_t size);

/* A new, empty write stream; kxFlushWriteStream allocates its block with
 * allocFn (malloc when null). Null when out of memory. */
KX_API KXReadWriteStream* kxCreateWriteStream(StreamAllocFn allocFn);

/* Destroys a stream (a write stream with its bytes). Null does nothing. */
KX_API void kxFreeReadWriteStream(KXReadWriteStream* stream);

/* A caller-owned copy of everything written so far, its length stored in
 * *outSize. Null, with *outSize untouched, for an empty, read or null
 * stream, or when the allocation fails. */
KX_API void* kxFlushWriteStream(KXReadWriteStream* stream, uint32_t* outSize);

/* Writes list into a write stream, storing data into each entry's data
 * field afterwards; or fills list from a read stream, each entry's data set
 * to data. Returns the bytes moved. Returns 0 and changes nothing, neither
 * the list nor the stream, when a list cannot be written (null slot, null
 * array with a non-zero count, a stream that would pass 4 GiB, or no memory
 * for it); later lists can still be written. Returns 0 with list->count 0
 * and list->entries null when the bytes cannot be read as a list, and on
 * every read from a stream that failed before. An entries array that list
 * held before reading is not released. */
KX_API uint32_t kxSerializeCompileOutList(KXReadWriteStream* stream, void* data,
                                          CompileOutList* list);

/* ---- Compiler entry points (no compiler behind them) -------------------- */

/* Stores the all-ones handle into *compiler; returns 1. */
KX_API int32_t kxParseOptionAndInitializeCompiler(uint64_t* compiler, const char* options);

/* Stores the all-ones handle into *compiler; returns 1. */
KX_API int32_t kxInitializeCompiler(uint64_t* compiler);

/* Stores 0 into *compiler. */
KX_API void kxFinalizeCompiler(uint64_t* compiler);

/* Does nothing; returns 0. */
KX_API int32_t kxCompile(uint64_t compiler, const char* source, uint64_t sourceSize,
                         const char* options, CompileOutList** out);

/* Does nothing; returns 0. */
KX_API int32_t kxLink(uint64_t compiler, const CompileOutList* list, const char* options,
                      LinkOut** out);

/* Does nothing and prints nothing; returns 0. */
KX_API int32_t kxPrintInstrBuf(const void* instrBuf, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* QOVA_KX_COMPILER_H */
