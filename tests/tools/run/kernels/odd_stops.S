/* kernel_entry(u32 which): 0 waits for an interrupt, 1 jumps past the end
 * of .text but inside its page, 2 and 3 return from a trap that never was
 * (mret, sret), 4 reads machine CSRs (which run) and returns mhartid + 5. */
  .section .text.kernel_entry,"ax"
  .globl kernel_entry
kernel_entry:
  li t0, 2
  beq a0, t0, 2f
  li t0, 3
  beq a0, t0, 3f
  li t0, 4
  beq a0, t0, 4f
  beqz a0, 1f
  la t1, end_of_code
  addi t1, t1, 64
  jr t1
1:
  wfi
  ret
2:
  mret
  ret
3:
  sret
  ret
4:
  csrr t0, mstatus
  csrr a0, mhartid
  addi a0, a0, 5
  ret
end_of_code:
