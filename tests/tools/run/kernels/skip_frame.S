/* kernel_entry(u32 v): a 9 KB frame, larger than the stack's pages, with one
 * store at its bottom: sp skips the watched page below the stack. */
  .section .text.kernel_entry,"ax"
  .globl kernel_entry
kernel_entry:
  li t0, 0x2400
  sub sp, sp, t0
  sw a0, 0(sp)
  add sp, sp, t0
  ret
