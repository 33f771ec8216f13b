#!/usr/bin/env bash
# Rebuilds saxpy.kx.elf from saxpy.c: compile and link for 32-bit RISC-V,
# then add the kernel's own sections and its attribute section.
# Needs clang, ld.lld and llvm-objcopy (LLVM 14 or later).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

clang --target=riscv32 -march=rv32imafc -mabi=ilp32f -O2 -ffreestanding -nostdlib \
  -c "$here/saxpy.c" -o "$work/saxpy.o"
ld.lld -m elf32lriscv -e kernel_entry -o "$work/saxpy.elf" "$work/saxpy.o"

printf '2048\n' >"$work/stack.rv"
printf '640\n' >"$work/stack.vcu"
printf '256\n' >"$work/stack.vpu"
printf 'f32p,f32p,u32,f32\n' >"$work/kernel.info"
printf 'MAPD\x01\x02\x03\x04\x05\x06\x07\x08' >"$work/map.data"
printf 'MAPR\x10\x20' >"$work/map.rodata"

# Attribute section: the usual head ("A", length, "riscv", file tag, size,
# stack alignment 16, arch string), then the kernel's own tags: 122 (low flag
# word 0x26: async copy, EDMA, HSE wake), 123 (high word 0) and 121
# (version code 0x2001000).
arch='rv32i2p0_m2p0_a2p0_f2p0_c2p0'
{
  sub_len=$((1 + 4 + 3 + ${#arch} + 1 + 2 + 2 + 5))
  total=$((4 + 6 + sub_len))
  printf 'A'
  printf "\\x$(printf %02x $total)\\x00\\x00\\x00"
  printf 'riscv\x00'
  printf "\\x01\\x$(printf %02x $sub_len)\\x00\\x00\\x00"
  printf '\x04\x10\x05%s\x00' "$arch"
  printf '\x7a\x26\x7b\x00\x79\x80\xa0\x80\x10'
} >"$work/attributes"

llvm-objcopy \
  --add-section .qova.stack.rv="$work/stack.rv" \
  --add-section .qova.stack.vcu="$work/stack.vcu" \
  --add-section .qova.stack.vpu="$work/stack.vpu" \
  --add-section .qova.kernel.info="$work/kernel.info" \
  --add-section .qova.map.data="$work/map.data" \
  --add-section .qova.map.rodata="$work/map.rodata" \
  --update-section .riscv.attributes="$work/attributes" \
  --strip-debug \
  "$work/saxpy.elf" "$here/saxpy.kx.elf"
echo "wrote $here/saxpy.kx.elf"
