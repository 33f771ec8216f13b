#!/bin/sh
# Rebuilds the runner's fixture: the integer loop kernel of tests/run/kernels,
# by clang for rv32imac, linked with examples/kernel.ld and packed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../../..
pack=${1:-$root/build/bin/kxc-pack}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
clang --target=riscv32 -march=rv32imac -mabi=ilp32 -O2 -ffreestanding -nostdlib \
  -msmall-data-limit=0 -ffunction-sections -fdata-sections \
  -c "$root/tests/run/kernels/int_loop.c" -o "$tmp/loop.o"
ld.lld -T "$root/examples/kernel.ld" -o "$tmp/loop.elf" "$tmp/loop.o"
"$pack" "$tmp/loop.elf" -o "$here/loop-clang-rv32.kx.elf" --stacks 256,256,256 \
  --signature s32p,s32p,u32 --flags HAS_ASYNC_COPY --version-code 0x2001000
