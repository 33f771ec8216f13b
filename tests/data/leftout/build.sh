#!/usr/bin/env bash
# Rebuilds the objects of the left-out-section checks with clang 14 and
# Debian's bare-metal GCC (gcc-riscv64-unknown-elf).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
common=(-O2 -ffreestanding -nostdlib -fno-asynchronous-unwind-tables -msmall-data-limit=0
        -fdata-sections -fcommon)
clang --target=riscv32 -march=rv32imac -mabi=ilp32 "${common[@]}" -c "$here/leftout.c" \
  -o "$here/leftout-clang-rv32.o"
riscv64-unknown-elf-gcc -march=rv64gc -mabi=lp64d "${common[@]}" -c "$here/leftout.c" \
  -o "$here/leftout-gcc-rv64.o"
clang --target=riscv32 -march=rv32imac -mabi=ilp32 "${common[@]}" -c "$here/empty.c" \
  -o "$here/empty-clang-rv32.o"
# Unwind tables are a host's business: no warning for them.
clang --target=riscv32 -march=rv32imac -mabi=ilp32 -O2 -ffreestanding -nostdlib \
  -fasynchronous-unwind-tables -msmall-data-limit=0 -c "$here/../riscv/vadd.c" \
  -o "$here/unwind-clang-rv32.o"
# Linked with the linker script of examples/: every family gathered into the
# four sections the import reads (by ld.lld and by GNU ld).
ld.lld -T "$here/../../../examples/kernel.ld" -o "$here/vadd-sections-linked-rv32.elf" \
  "$here/../riscv/vadd-sections-rv32imac.o"
riscv64-unknown-elf-gcc -march=rv64gc -mabi=lp64d "${common[@]}" -fno-common -c \
  "$here/../riscv/vadd.c" -o "$here/vadd-gcc-rv64.o"
riscv64-unknown-elf-ld -T "$here/../../../examples/kernel.ld" --no-warn-rwx-segments \
  -o "$here/vadd-gcc-linked-rv64.elf" "$here/vadd-gcc-rv64.o"
# Position-independent: dynamic sections and relocations the import ignores.
clang --target=riscv32 -march=rv32imac -mabi=ilp32 -O2 -ffreestanding -nostdlib -fPIC \
  -c "$here/pie.c" -o "$here/pie-clang-rv32.o"
ld.lld -m elf32lriscv -pie -e kernel_entry "$here/pie-clang-rv32.o" -o "$here/pie-clang-rv32.elf"
echo "rebuilt the objects in $here"
