# A function with bytes no RISC-V decoder takes, for the listing's data
# lines: a custom-0 word and two zero parcels in rv32i code.
  .attribute arch, "rv32i2p0"
  .text
  .globl kernel_entry
  .type kernel_entry, @function
kernel_entry:
  addi a0, a0, 1
.Lloop:
  .4byte 0x0000000b
  .2byte 0
  .2byte 0
  addi a1, a1, -1
  bnez a1, .Lloop
  # A global label without a type labels code too.
  .globl kernel_tail
kernel_tail:
  ret
  .size kernel_entry, .-kernel_entry
