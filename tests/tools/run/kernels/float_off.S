/* kernel_entry(u32 which), assembled for a core without F (the attributes
 * say rv32imac): 0 adds two floats, 1 reads fcsr, 2 loads a float, 3
 * returns 7 without touching the unit. */
  .attribute arch, "rv32i2p0_m2p0_a2p0_c2p0"
  .section .text.kernel_entry,"ax"
  .globl kernel_entry
kernel_entry:
  li t0, 1
  beq a0, t0, 1f
  li t0, 2
  beq a0, t0, 2f
  li t0, 3
  beq a0, t0, 3f
  .4byte 0x00a57553 /* fadd.s fa0, fa0, fa0 */
  ret
1:
  .4byte 0x00302573 /* frcsr a0 */
  ret
2:
  .4byte 0xffc12007 /* flw ft0, -4(sp) */
  ret
3:
  li a0, 7
  ret
