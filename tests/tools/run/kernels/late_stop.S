/* kernel_entry(u32 which): 0 stops at once (c.ebreak at offset 0), else it
 * jumps over 4 MiB of c.nop to an ebreak at an offset 2 past a multiple of
 * 4: a stop's instruction text is decoded where it is, however much code
 * lies before it. */
  .section .text.kernel_entry,"ax"
  .globl kernel_entry
  .type kernel_entry, @function
kernel_entry:
  bnez a0, 1f
  c.ebreak
1:
  la t0, far
  jr t0
  .fill 2097152, 2, 0x0001
far:
  .4byte 0x00100073 /* ebreak */
  ret
