// Sizes that a LinkOut reserves, derived from a kernel's sections. The stack
// margins wrap modulo 2^32 like the device's own arithmetic; for stack
// values up to 2147483647 they never do.
#ifndef KXC_KERNEL_FORMULAS_H
#define KXC_KERNEL_FORMULAS_H

#include <cstdint>

namespace kx_compiler {

constexpr uint64_t alignUp(uint64_t x, uint64_t n) { return (x + n - 1) / n * n; }

// VPU: 20% margin, cleared to a multiple of 4, then 4 more.
constexpr uint32_t vpuStackWithMargin(uint32_t vpu) { return ((vpu + vpu / 5) & ~3u) + 4; }

// VCU: 20% margin, cleared to a multiple of 128, then 128 more.
constexpr uint32_t vcuStackWithMargin(uint32_t vcu) { return ((vcu + vcu / 5) & ~127u) + 128; }

// SPU: 20% margin and 128, cleared to a multiple of 128, then 4352 more.
constexpr uint32_t spuStackWithMargin(uint32_t spu) {
  return ((spu + spu / 5 + 128) & ~127u) + 128 + 128 + 4096;
}

// Local footprint in 64 bits, so that a caller can refuse what does not fit
// in 32: align4(align16(align4(localSize) + bss) + heap).
constexpr uint64_t localFootprint(uint64_t localSize, uint64_t bss, uint64_t heap) {
  return alignUp(alignUp(alignUp(localSize, 4) + bss, 16) + heap, 4);
}

}  // namespace kx_compiler

#endif
