/*
 * kxc_run.h: C interface of libqova_kxc_run.so, which runs a kernel's SPU
 * code on a CPU emulator (no VCU, VPU or DMA) with real arguments, under the
 * reference SPU memory map or a device's own, and reports what it did.
 *
 * Conventions (as in kx_compiler.h)
 *  - Plain functions with C linkage. kxcRunKernel returns a new result or
 *    null; everything else reads a result. There is no error state; no C++
 *    exception ever leaves a function of this header.
 *  - Ownership: a result belongs to the caller until kxcRunFree, which takes
 *    the location of the caller's pointer and sets it to null. Strings and
 *    buffers a getter gives point into the result and live as long as it.
 *  - The kernel image and the argument texts are read, never kept or
 *    changed; images may come from anywhere and are read within their size.
 *  - Threads: a result may be read by many threads at once; runs in
 *    separate threads share nothing.
 */
#ifndef QOVA_KXC_RUN_H
#define QOVA_KXC_RUN_H

#include <stdint.h>

#if defined(KXC_BUILDING_RUN_LIBRARY) && defined(__GNUC__)
#define KXC_RUN_API __attribute__((visibility("default")))
#else
#define KXC_RUN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* How a run ended (kxcRunStatus). */
#define KXC_RUN_RETURNED 0 /* the entry returned */
#define KXC_RUN_STOPPED 1  /* a fault, ecall, ebreak or an instruction not run */
#define KXC_RUN_LIMIT 2    /* the instruction limit was reached */
#define KXC_RUN_REFUSED 3  /* the kernel cannot be run as it is; nothing ran */
#define KXC_RUN_USAGE 4    /* the arguments or options do not fit; nothing ran */

typedef struct KxcRunOptions {
  uint64_t maxInstructions;  /* 0: 100 million */
  const char* memoryMapText; /* a map file's text; null: the reference map */
  const char* memoryMapName; /* names it in messages; may be null */
  int32_t force;             /* nonzero: run a kernel whose placement misfits */
  uint32_t reserved0;        /* 0 */
  uint64_t reserved1;        /* 0 */
} KxcRunOptions;

typedef struct KxcRunResult KxcRunResult;

/* One pointer argument's buffer after the run. */
typedef struct KxcRunBuffer {
  uint32_t argIndex;   /* the signature word it belongs to */
  uint32_t size;       /* bytes */
  uint64_t address;    /* where the SPU saw it */
  const uint8_t* data; /* size bytes, owned by the result */
} KxcRunBuffer;

/* Imports the kernel image (size bytes) with the main library, places it in
 * the memory map, passes one argument text per signature word (argTexts
 * holds argCount of them: a number, or for a pointer "@FILE", "TYPE:V,V,..."
 * or "zero:BYTES") and runs it. options may be null (defaults). Returns a new
 * result whatever the kernel did (see kxcRunStatus), or null only when
 * memory ran out or image or argTexts (with argCount > 0) is null. The
 * emulator's own allocations end the process when they fail, as the engine
 * does. */
KXC_RUN_API KxcRunResult* kxcRunKernel(const void* image, uint64_t size, uint32_t argCount,
                                       const char* const* argTexts, const KxcRunOptions* options);

/* Releases a result and sets *location to null; null or *location null is
 * a no-op. */
KXC_RUN_API void kxcRunFree(KxcRunResult** location);

/* One of KXC_RUN_RETURNED ... KXC_RUN_USAGE. */
KXC_RUN_API int32_t kxcRunStatus(const KxcRunResult* result);
/* One line: what happened ("returned", or the stop, refusal or usage error
 * with where and why). */
KXC_RUN_API const char* kxcRunMessage(const KxcRunResult* result);
/* The whole report as text lines, and as one JSON document. */
KXC_RUN_API const char* kxcRunReportText(const KxcRunResult* result);
KXC_RUN_API const char* kxcRunReportJson(const KxcRunResult* result);
/* Instructions retired, exactly. */
KXC_RUN_API uint64_t kxcRunInstructions(const KxcRunResult* result);
/* A register after the run: 0-31 the x registers, 32-63 the f registers'
 * raw 64 bits; 0 for other numbers or a run that did not start. */
KXC_RUN_API uint64_t kxcRunRegister(const KxcRunResult* result, uint32_t number);
/* The deepest SPU stack use seen, in bytes. */
KXC_RUN_API uint64_t kxcRunStackUsed(const KxcRunResult* result);
/* Pointer arguments' buffers, in argument order. */
KXC_RUN_API uint32_t kxcRunBufferCount(const KxcRunResult* result);
/* Fills *buffer (every field; zeroes for an index out of range) and returns
 * 1, or 0 for an index out of range. */
KXC_RUN_API int32_t kxcRunGetBuffer(KxcRunBuffer* buffer, const KxcRunResult* result,
                                    uint64_t index);

#ifdef __cplusplus
}
#endif

#endif
