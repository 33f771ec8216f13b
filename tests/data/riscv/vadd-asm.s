# The vadd kernel's shape in assembly, with the privileged-architecture and
# unaligned-access attributes that only the assembler writes.
  .attribute stack_align, 16
  .attribute unaligned_access, 1
  .attribute priv_spec, 1
  .attribute priv_spec_minor, 11
  .attribute priv_spec_revision, 0
  .section .rodata
  .p2align 2
weights:
  .word 1, 2, 3, 4
  .data
  .p2align 2
  .globl gBias
gBias:
  .word 5, 6, 7, 8
  .text
  .globl kernel_entry
  .p2align 1
kernel_entry:
  beqz a3, 2f
1:
  lw t0, 0(a1)
  lw t1, 0(a2)
  add t0, t0, t1
  sw t0, 0(a0)
  addi a0, a0, 4
  addi a1, a1, 4
  addi a2, a2, 4
  addi a3, a3, -1
  bnez a3, 1b
2:
  ret
