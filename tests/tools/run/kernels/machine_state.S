/* kernel_entry(u32 which): what a kernel may and may not do to the machine.
 * 0 reads mhartid, 1 stores into the stack's lowest page, 2 does neither;
 * each then spins forever. 3 reads mhartid, then counts 100 down and
 * returns 3; 4 is 3 without the read.
 * 5 sets mstatus.FS and adds two floats, 6 writes satp, 7 writes mtvec
 * (csrwi with 0), 8 clears pmpcfg0 bits, 9 sets medeleg bits (csrsi),
 * 10 reads mhartid before writing mstatus, 11 runs sfence.vma.
 * 12 writes fcsr, sets fflags (user CSRs) and returns fflags; 13 reads
 * mstatus in every read form (rs1 x0, uimm 0) and returns 13.
 * ARCH, when defined, is the Tag_RISCV_arch to record. */
#ifdef ARCH
  .attribute arch, ARCH
#endif
  .section .text.kernel_entry,"ax"
  .globl kernel_entry
  .type kernel_entry, @function
kernel_entry:
  slli t0, a0, 2
  la t1, table
  add t1, t1, t0
  lw t1, 0(t1)
  jr t1
read_then_spin:
  csrr t0, mhartid
1:
  j 1b
low_store_then_spin:
  li t1, 4700
  sub t1, sp, t1
  sw zero, 0(t1)
2:
  j 2b
spin:
  li t0, 0
3:
  j 3b
read_then_count:
  csrr t0, mhartid
  j count
no_read_then_count:
  li t0, 0
  j count
count:
  li t2, 100
4:
  addi t2, t2, -1
  bnez t2, 4b
  li a0, 3
  ret
float_on:
  li t0, 0x6000
  csrs mstatus, t0
  .4byte 0x00a57553 /* fadd.s fa0, fa0, fa0 */
  ret
satp_write:
  csrw satp, zero
  ret
mtvec_write:
  csrwi mtvec, 0
  ret
pmp_clear:
  li t0, 0x1f
  csrc pmpcfg0, t0
  ret
medeleg_set:
  csrsi medeleg, 1
  ret
read_then_write:
  csrr t0, mhartid
  csrw mstatus, t0
  ret
fence_pages:
  sfence.vma
  ret
user_csrs:
  csrw 0x003, zero /* fcsr */
  csrsi 0x001, 4   /* fflags */
  csrr a0, 0x001
  ret
read_forms:
  csrr t0, mstatus
  csrrs t0, mstatus, zero
  csrrc t0, mstatus, zero
  csrrsi t0, mstatus, 0
  csrrci t0, mstatus, 0
  li a0, 13
  ret

  .section .rodata.table,"a"
  .p2align 2
table:
  .word read_then_spin, low_store_then_spin, spin, read_then_count, no_read_then_count
  .word float_on, satp_write, mtvec_write, pmp_clear, medeleg_set, read_then_write
  .word fence_pages, user_csrs, read_forms
