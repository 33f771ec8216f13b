/*
 * qova_elf.h: the host build of the ELF access library
 * (libqova_clc_30_qova_elf.so). On a device the platform ships its own
 * library under the same name; this one lets the kernel compiler library run
 * on hosts. It reads little-endian ELF32 and ELF64 images in memory, checks
 * every offset and size against the image and never copies it: section
 * bytes point into the caller's image, which must outlive the handle.
 */
#ifndef QOVA_HOST_ELF_H
#define QOVA_HOST_ELF_H

#include <stdint.h>

#if defined(QOVA_ELF_BUILDING) && defined(__GNUC__)
#define QOVA_ELF_API __attribute__((visibility("default")))
#else
#define QOVA_ELF_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QOVAELF QOVAELF;

/* A section's bytes inside the image; {null, 0} when there are none. */
typedef struct QOVAELFSection {
  const uint8_t* data;
  uint64_t size;
} QOVAELFSection;

/* Opens the image (not copied). Null when it is not a well-formed
 * little-endian ELF32 or ELF64 image or memory runs out. */
QOVA_ELF_API QOVAELF* qovaELFLoad(const void* image, uint32_t size);

/* Releases a handle; null does nothing. */
QOVA_ELF_API void qovaELFFree(QOVAELF* elf);

/* The section named name, found by exact name: its bytes and size. A missing
 * section, or one without bytes in the file (SHT_NOBITS), gives {null, 0}. */
QOVA_ELF_API QOVAELFSection qovaELFGetSection(QOVAELF* elf, const char* name);

/* The size of the section named name, SHT_NOBITS included; 0 when missing. */
QOVA_ELF_API uint64_t qovaELFGetSectionSize(QOVAELF* elf, const char* name);

#ifdef __cplusplus
}
#endif

#endif /* QOVA_HOST_ELF_H */
