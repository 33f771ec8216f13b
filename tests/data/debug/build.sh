#!/usr/bin/env bash
# Rebuilds the kernels with debug information that the signature checks
# read: params.c from clang 14 and GCC 12 (riscv64-unknown-elf-gcc), rv32
# and rv64, DWARF 4 and 5, as -c objects and linked with ld.lld or GNU ld;
# plus an entry with two names, one compiled with -ffunction-sections (no
# function at offset 0 of .text) and one taking a double and a structure by
# value; and inlined.c, whose entry GCC also inlines into a caller. Then the
# compilers' other shapes: compressed debug sections (-gz), GCC's split
# DWARF (its .dwo removed: the tools never read it), K&R and variadic
# entries and the f() and f(void) forms (kr.c), GCC's -g1, pointers to
# arrays, vectors and functions (arrays.c) and C++ entries (entry.cpp).
# Needs clang, ld.lld and the riscv64-unknown-elf GCC toolchain.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
common=(-O2 -g -ffreestanding -nostdlib -fno-asynchronous-unwind-tables -fdebug-prefix-map="$here"=.)
clang32() { clang --target=riscv32 -march=rv32imac -mabi=ilp32 -msmall-data-limit=0 "${common[@]}" "$@"; }
clang64() { clang --target=riscv64 -march=rv64gc -mabi=lp64d -msmall-data-limit=0 "${common[@]}" "$@"; }
gcc32() { riscv64-unknown-elf-gcc -march=rv32imac -mabi=ilp32 -msmall-data-limit=0 "${common[@]}" "$@"; }
gcc64() { riscv64-unknown-elf-gcc -march=rv64gc -mabi=lp64d -msmall-data-limit=0 "${common[@]}" "$@"; }

clang32 -gdwarf-4 -c params.c -o clang-rv32imac-dwarf4.o
clang32 -gdwarf-5 -c params.c -o clang-rv32imac-dwarf5.o
clang64 -gdwarf-4 -c params.c -o clang-rv64gc-dwarf4.o
clang64 -gdwarf-5 -c params.c -o clang-rv64gc-dwarf5.o
ld.lld -m elf32lriscv -e kernel_entry -o clang-rv32imac-dwarf5.elf clang-rv32imac-dwarf5.o
ld.lld -m elf64lriscv -e kernel_entry -o clang-rv64gc-dwarf4.elf clang-rv64gc-dwarf4.o

gcc32 -gdwarf-4 -c params.c -o gcc-rv32imac-dwarf4.o
gcc32 -gdwarf-5 -c params.c -o gcc-rv32imac-dwarf5.o
gcc64 -gdwarf-4 -c params.c -o gcc-rv64gc-dwarf4.o
gcc64 -gdwarf-5 -c params.c -o gcc-rv64gc-dwarf5.o
riscv64-unknown-elf-ld -m elf32lriscv -e kernel_entry -o gcc-rv32imac-dwarf5.elf gcc-rv32imac-dwarf5.o
riscv64-unknown-elf-ld -m elf64lriscv -e kernel_entry -o gcc-rv64gc-dwarf4.elf gcc-rv64gc-dwarf4.o

clang32 -gdwarf-5 -DWITH_ALIAS -c params.c -o clang-rv32imac-alias.o
clang32 -gdwarf-5 -ffunction-sections -c params.c -o clang-rv32imac-sections.o
clang32 -gdwarf-5 -DBY_VALUE -c params.c -o clang-rv32imac-byvalue.o
gcc64 -gdwarf-5 -DBY_VALUE -c params.c -o gcc-rv64gc-byvalue.o
clang32 -g0 -c params.c -o clang-rv32imac-nodebug.o
gcc64 -gdwarf-5 -c inlined.c -o gcc-rv64gc-inlined.o

gcc64 -gdwarf-5 -gz=zlib -c params.c -o gcc-rv64gc-gz.o
clang32 -gdwarf-5 -gz=zlib -c params.c -o clang-rv32imac-gz.o
gcc64 -gdwarf-5 -gsplit-dwarf -c params.c -o gcc-rv64gc-split.o
gcc32 -gdwarf-4 -gsplit-dwarf -c params.c -o gcc-rv32imac-split4.o
rm -f gcc-rv64gc-split.dwo gcc-rv32imac-split4.dwo
for v in "" -DVARIADIC; do
  n=${v:+-variadic}
  gcc32 -gdwarf-5 -std=gnu99 $v -c kr.c -o gcc-rv32imac-kr$n.o
  clang64 -gdwarf-4 -std=gnu99 $v -c kr.c -o clang-rv64gc-kr$n.o
done
gcc32 -gdwarf-5 -std=gnu99 -DNO_PROTOTYPE -c kr.c -o gcc-rv32imac-noproto.o
gcc32 -gdwarf-5 -std=gnu99 -DVOID_PARAMETERS -c kr.c -o gcc-rv32imac-void.o
# -g1: GCC keeps the functions but drops their parameters and prototype marks.
gcc32 -g1 -c params.c -o gcc-rv32imac-g1.o
for v in "" -DBY_VALUE; do
  n=${v:+-byvalue}
  gcc32 -gdwarf-5 $v -c arrays.c -o gcc-rv32imac-arrays$n.o
  clang64 -gdwarf-4 $v -c arrays.c -o clang-rv64gc-arrays$n.o
done
cxx=(-fno-exceptions -fno-rtti -fno-toplevel-reorder)
riscv64-unknown-elf-g++ -march=rv64gc -mabi=lp64d "${common[@]}" "${cxx[@]}" -gdwarf-5 \
  -c entry.cpp -o gcc-rv64gc-cxx.o
clang++ --target=riscv32 -march=rv32imac -mabi=ilp32 "${common[@]}" -fno-exceptions -fno-rtti \
  -gdwarf-5 -c entry.cpp -o clang-rv32imac-cxx.o
echo "rebuilt the kernels in $here"
