#!/usr/bin/env bash
# Rebuilds the compiler objects that the kxc-pack tests pack: vadd.c as
# clang 14 compiles it for rv32imac, rv32gc and rv64gc, once with
# -ffunction-sections and once with small data, and one linked executable;
# vadd.c as GCC compiles it for rv32imac and rv64gc, with and without
# -mno-strict-align (one linked by GNU ld, which adds a RISCV_ATTRIBUTES
# program header); vadd-asm.s as the GNU assembler assembles it for rv32
# and rv64. Needs clang and ld.lld (LLVM 14 or later), riscv64-unknown-elf-gcc
# and riscv64-unknown-elf-as (Debian gcc-riscv64-unknown-elf and
# binutils-riscv64-unknown-elf).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cc() { clang -O2 -ffreestanding -nostdlib -fno-asynchronous-unwind-tables "$@"; }

cc --target=riscv32 -march=rv32imac -mabi=ilp32 -msmall-data-limit=0 -c "$here/vadd.c" \
  -o "$here/vadd-rv32imac.o"
cc --target=riscv32 -march=rv32gc -mabi=ilp32d -msmall-data-limit=0 -c "$here/vadd.c" \
  -o "$here/vadd-rv32gc.o"
cc --target=riscv64 -march=rv64gc -mabi=lp64d -msmall-data-limit=0 -c "$here/vadd.c" \
  -o "$here/vadd-rv64gc.o"
cc --target=riscv32 -march=rv32imac -mabi=ilp32 -msmall-data-limit=0 -ffunction-sections \
  -fdata-sections -c "$here/vadd.c" -o "$here/vadd-sections-rv32imac.o"
cc --target=riscv32 -march=rv32imac -mabi=ilp32 -msmall-data-limit=16 -c "$here/vadd.c" \
  -o "$here/vadd-sdata-rv32imac.o"
ld.lld -m elf32lriscv -e kernel_entry -o "$here/vadd-rv32imac.elf" "$here/vadd-rv32imac.o"
gcc() { riscv64-unknown-elf-gcc -O2 -ffreestanding -nostdlib -fno-asynchronous-unwind-tables \
  -msmall-data-limit=0 "$@"; }
gcc -march=rv32imac -mabi=ilp32 -c "$here/vadd.c" -o "$here/vadd-gcc-rv32imac.o"
gcc -march=rv32imac -mabi=ilp32 -mno-strict-align -c "$here/vadd.c" \
  -o "$here/vadd-gcc-unaligned-rv32imac.o"
gcc -march=rv64gc -mabi=lp64d -c "$here/vadd.c" -o "$here/vadd-gcc-rv64gc.o"
gcc -march=rv64gc -mabi=lp64d -mno-strict-align -c "$here/vadd.c" \
  -o "$here/vadd-gcc-unaligned-rv64gc.o"
riscv64-unknown-elf-ld -m elf32lriscv -e kernel_entry -o "$here/vadd-gcc-unaligned-rv32imac.elf" \
  "$here/vadd-gcc-unaligned-rv32imac.o"
riscv64-unknown-elf-as -march=rv32imac -mabi=ilp32 "$here/vadd-asm.s" -o "$here/vadd-as-rv32imac.o"
riscv64-unknown-elf-as -march=rv64gc -mabi=lp64d "$here/vadd-asm.s" -o "$here/vadd-as-rv64gc.o"
# GCC's object with attribute sections that compilers do not write: the
# attributes in two "riscv" file scopes (packed once each), and an arch
# string without its terminating zero byte (refused).
with_attributes() {
  local bytes=$1 out=$2 tmp
  tmp=$(mktemp)
  printf "$bytes" >"$tmp"
  riscv64-unknown-elf-objcopy --update-section .riscv.attributes="$tmp" \
    "$here/vadd-gcc-rv32imac.o" "$out"
  rm -f "$tmp"
}
arch='\x05rv32i2p1_m2p0_a2p1_c2p0_zmmul1p0\x00'
with_attributes "A\x5e\x00\x00\x00riscv\x00\x01\x29\x00\x00\x00\x04\x10$arch\x01\x2b\x00\x00\x00\x04\x10$arch\x06\x01" \
  "$here/vadd-gcc-two-scopes-rv32imac.o"
with_attributes 'A\x1a\x00\x00\x00riscv\x00\x01\x10\x00\x00\x00\x04\x10\x05rv32i2p1' \
  "$here/vadd-gcc-arch-unterminated-rv32imac.o"
echo "rebuilt the objects in $here"
