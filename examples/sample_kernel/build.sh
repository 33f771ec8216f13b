#!/usr/bin/env bash
# Rebuilds saxpy.kx.elf from saxpy.c: compile and link for 32-bit RISC-V,
# then let kxc-pack add the kernel's own sections and attribute tags.
# Needs clang and ld.lld (LLVM 14 or later); kxc-pack is built when the
# build folder (KXC_BUILD, default build/ of the repository) lacks it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${KXC_BUILD:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [[ ! -x $build/bin/kxc-pack ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DKXC_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target kxc-pack >/dev/null
fi

clang --target=riscv32 -march=rv32imafc -mabi=ilp32f -O2 -ffreestanding -nostdlib \
  -c "$here/saxpy.c" -o "$work/saxpy.o"
printf 'MAPD\x01\x02\x03\x04\x05\x06\x07\x08' >"$work/map.data"
printf 'MAPR\x10\x20' >"$work/map.rodata"
# The map sections are linked in, so that .bss and .heap follow them where
# the import puts them.
for part in data rodata; do
  printf '.section .qova.map.%s,"aw"\n.incbin "%s"\n' "$part" "$work/map.$part" |
    clang --target=riscv32 -march=rv32imafc -mabi=ilp32f -c -x assembler - -o "$work/map-$part.o"
done
ld.lld -T "$root/examples/kernel.ld" -o "$work/saxpy.elf" "$work/saxpy.o" "$work/map-data.o" \
  "$work/map-rodata.o"

# Flags 0x26: async copy, EDMA and HSE wake; version code 0x2001000.
"$build/bin/kxc-pack" "$work/saxpy.elf" -o "$here/saxpy.kx.elf" \
  --stacks 2048,640,256 --signature f32p,f32p,u32,f32 \
  --flags HAS_ASYNC_COPY,HAS_EDMA,HAS_HSE_WAKE --version-code 0x2001000
