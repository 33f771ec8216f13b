/* One kernel, one stop per selector: each thing the runner stops on. */
#include <stdint.h>

static const uint32_t kConstant[2] = {1, 2};
static uint32_t gData[2];
uint32_t gStart = 0x00008067; /* ret, placed in local memory */

static uint32_t deep(uint32_t n) {
  volatile uint32_t frame[32];
  frame[n & 31] = n;
  return n == 0 ? frame[0] : deep(n - 1) + frame[n & 31];
}

uint32_t kernel_entry(uint32_t which, uint32_t n) {
  switch (which) {
    case 0:
      return deep(n); /* stack overflow for a large n */
    case 1: {         /* write into the constant pool */
      volatile uint32_t* p = (volatile uint32_t*)(uintptr_t)&kConstant[0];
      __asm__("" : "+r"(p));
      *p = n;
      return 0;
    }
    case 2:
      return *(volatile uint32_t*)0x50000000u; /* outside every region */
    case 3:
      return *(volatile uint32_t*)(uintptr_t)&deep; /* data read of the instructions */
    case 4:
      __asm__ volatile("ecall");
      return 0;
    case 5:
      __asm__ volatile("ebreak");
      return 0;
    case 6:
      __asm__ volatile(".insn r 0x0b, 0, 0, a0, a0, a0");
      return 0; /* custom-0 */
    case 7: {
      uint32_t v;
      __asm__ volatile("csrr %0, 0x7c0" : "=r"(v));
      return v;
    }
    case 8:
      __asm__ volatile(".insn r 0x33, 7, 0x20, a0, a0, a1");
      return 0; /* Zbb andn */
    case 9:
      __asm__ volatile(".4byte 0x00000077");
      return 0; /* no RISC-V instruction */
    case 10:
      return ((uint32_t(*)(void))(uintptr_t)&gStart)(); /* jump into local memory */
    case 11:
      for (;;) gData[0] += n; /* runs into the instruction limit */
    case 12: {
      uint32_t c;
      __asm__ volatile("rdcycle %0" : "=r"(c));
      return (c - c) + gData[1];
    }
    default:
      return gData[0] + kConstant[n & 1];
  }
}
