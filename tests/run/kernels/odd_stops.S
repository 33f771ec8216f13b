/* kernel_entry(u32 which): 0 waits for an interrupt, 1 jumps past the end
 * of .text but inside its page. */
  .section .text.kernel_entry,"ax"
  .globl kernel_entry
kernel_entry:
  beqz a0, 1f
  la t1, end_of_code
  addi t1, t1, 64
  jr t1
1:
  wfi
  ret
end_of_code:
