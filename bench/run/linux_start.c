/* A Linux program around the kernel's loops, for qemu-user: N and WHICH
   come from the command line of the compiler (-D). */
#include <stdint.h>

uint32_t kernel_entry(uint32_t* buf, uint32_t n, uint32_t which);
static uint32_t buf[256];

__attribute__((noreturn)) void _start(void) {
  register long a0 __asm__("a0") = (long)(kernel_entry(buf, N, WHICH) & 0);
  register long a7 __asm__("a7") = 93; /* exit */
  __asm__ volatile("ecall" : : "r"(a0), "r"(a7));
  for (;;) {
  }
}
