// The sections of a kernel image that the import reads, each with its role:
// what the import makes of it. Every reader, writer and check names them
// from here.
#ifndef KXC_COMMON_KERNEL_SECTIONS_H
#define KXC_COMMON_KERNEL_SECTIONS_H

#include <cstddef>
#include <cstdint>

namespace kx_compiler {

enum class SectionRole {
  kStackText,          // a unit's stack size as decimal text (index: SPU 0, VCU 1, VPU 2)
  kSignature,          // the argument signature: type words between commas
  kSized,              // only its size counts, into the local footprint (.bss 0, .heap 1)
  kAttributes,         // the attribute section: exe-info flags and binary version
  kInstructionBuffer,  // copied whole into the instruction buffer
  kConstantPool,       // copied whole into the constant pool
  kLocalImagePiece,    // copied into the local image, pieces in index order
};

struct KernelSection {
  const char* name;
  SectionRole role;
  uint8_t index;  // its place among the sections of its role
};

// In the order the import looks them up.
inline constexpr KernelSection kKernelSections[] = {
    {".qova.stack.rv", SectionRole::kStackText, 0},
    {".qova.stack.vcu", SectionRole::kStackText, 1},
    {".qova.stack.vpu", SectionRole::kStackText, 2},
    {".qova.kernel.info", SectionRole::kSignature, 0},
    {".bss", SectionRole::kSized, 0},
    {".heap", SectionRole::kSized, 1},
    {".riscv.attributes", SectionRole::kAttributes, 0},
    {".text", SectionRole::kInstructionBuffer, 0},
    {".rodata", SectionRole::kConstantPool, 0},
    {".data", SectionRole::kLocalImagePiece, 0},
    {".qova.map.data", SectionRole::kLocalImagePiece, 1},
    {".qova.map.rodata", SectionRole::kLocalImagePiece, 2},
};

inline constexpr size_t kKernelSectionCount = sizeof kKernelSections / sizeof kKernelSections[0];

// Each local-image piece starts at a multiple of this many bytes; the gap
// before it is zero.
inline constexpr uint64_t kLocalImagePieceAlignment = 8;
inline constexpr size_t kLocalImagePieces = 3;

// The name of the section with role and index, at compile time; null when
// the table has none.
constexpr const char* kernelSectionName(SectionRole role, unsigned index = 0) {
  for (const KernelSection& s : kKernelSections)
    if (s.role == role && s.index == index) return s.name;
  return nullptr;
}

// The part of the LinkOut a section of role goes into: "the instruction
// buffer", "the constant pool", "the local image" (copied) or "the local
// footprint" (sized); null for the sections read for what they say.
constexpr const char* sectionDestination(SectionRole role) {
  switch (role) {
    case SectionRole::kInstructionBuffer:
      return "the instruction buffer";
    case SectionRole::kConstantPool:
      return "the constant pool";
    case SectionRole::kLocalImagePiece:
      return "the local image";
    case SectionRole::kSized:
      return "the local footprint";
    default:
      return nullptr;
  }
}

// Whether the import copies the bytes of a section of role.
constexpr bool isCopied(SectionRole role) {
  return role == SectionRole::kInstructionBuffer || role == SectionRole::kConstantPool ||
         role == SectionRole::kLocalImagePiece;
}

inline constexpr const char* kSpuStackSection = kernelSectionName(SectionRole::kStackText, 0);
inline constexpr const char* kVcuStackSection = kernelSectionName(SectionRole::kStackText, 1);
inline constexpr const char* kVpuStackSection = kernelSectionName(SectionRole::kStackText, 2);
inline constexpr const char* kSignatureSection = kernelSectionName(SectionRole::kSignature);
inline constexpr const char* kBssSection = kernelSectionName(SectionRole::kSized, 0);
inline constexpr const char* kHeapSection = kernelSectionName(SectionRole::kSized, 1);
inline constexpr const char* kAttributesSection = kernelSectionName(SectionRole::kAttributes);
inline constexpr const char* kTextSection = kernelSectionName(SectionRole::kInstructionBuffer);
inline constexpr const char* kRodataSection = kernelSectionName(SectionRole::kConstantPool);
inline constexpr const char* kDataSection = kernelSectionName(SectionRole::kLocalImagePiece, 0);
inline constexpr const char* kMapDataSection = kernelSectionName(SectionRole::kLocalImagePiece, 1);
inline constexpr const char* kMapRodataSection =
    kernelSectionName(SectionRole::kLocalImagePiece, 2);

// The local image's pieces in order: .data, .qova.map.data, .qova.map.rodata.
inline constexpr const char* kLocalImageSections[kLocalImagePieces] = {
    kernelSectionName(SectionRole::kLocalImagePiece, 0),
    kernelSectionName(SectionRole::kLocalImagePiece, 1),
    kernelSectionName(SectionRole::kLocalImagePiece, 2)};

}  // namespace kx_compiler

#endif
