#!/usr/bin/env bash
# Rebuilds the disassembler's test objects: calls.c as GCC and clang compile
# it for rv32 and rv64, with and without the C extension, and a hand-written
# function with undecodable bytes, once with its arch string and once
# without; two of the GCC objects linked by GNU ld, which relaxes calls into
# jal and c.jal. Needs riscv64-unknown-elf-gcc (GCC 12 or later) with its
# binutils, clang and llvm-objcopy (LLVM 14 or later).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
gcc() { riscv64-unknown-elf-gcc -O2 -ffreestanding -nostdlib -fno-asynchronous-unwind-tables "$@"; }
cc() { clang -O2 -ffreestanding -nostdlib -fno-asynchronous-unwind-tables "$@"; }

gcc -march=rv32imac -mabi=ilp32 -c "$here/calls.c" -o "$here/calls-gcc-rv32imac.o"
gcc -march=rv32im -mabi=ilp32 -c "$here/calls.c" -o "$here/calls-gcc-rv32im.o"
gcc -march=rv64gc -mabi=lp64d -c "$here/calls.c" -o "$here/calls-gcc-rv64gc.o"
gcc -march=rv64imafd -mabi=lp64d -c "$here/calls.c" -o "$here/calls-gcc-rv64imafd.o"
cc --target=riscv32 -march=rv32im -mabi=ilp32 -c "$here/calls.c" -o "$here/calls-clang-rv32im.o"
cc --target=riscv64 -march=rv64imafd -mabi=lp64d -c "$here/calls.c" \
  -o "$here/calls-clang-rv64imafd.o"
cc --target=riscv64 -march=rv64gc -mabi=lp64d -c "$here/calls.c" -o "$here/calls-clang-rv64gc.o"
clang --target=riscv32 -march=rv32i -c "$here/undecodable.s" -o "$here/undecodable-rv32i.o"
llvm-objcopy --remove-section=.riscv.attributes "$here/undecodable-rv32i.o" \
  "$here/undecodable-no-arch.o"
llvm-objcopy --remove-section=.riscv.attributes "$here/calls-clang-rv64gc.o" \
  "$here/calls-clang-rv64gc-no-arch.o"
riscv64-unknown-elf-ld -m elf32lriscv -e kernel_entry -o "$here/calls-gcc-rv32imac.elf" \
  "$here/calls-gcc-rv32imac.o"
riscv64-unknown-elf-ld -m elf64lriscv -e kernel_entry -o "$here/calls-gcc-rv64imafd.elf" \
  "$here/calls-gcc-rv64imafd.o"
echo "rebuilt the objects in $here"
