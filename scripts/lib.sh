# Shared helpers of the scripts: install what a build needs when it is
# missing (as root with apt-get), or say which packages to install.
# shellcheck shell=bash

kxc_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Parallelism: the standard CMAKE_BUILD_PARALLEL_LEVEL (cmake --build) and
# CTEST_PARALLEL_LEVEL (ctest), all cores unless set.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}

# kxc_need COMMAND-OR-FILE PACKAGE...: make sure something is there.
kxc_need() {
  local what=$1
  shift
  if [[ $what == /* ]]; then [[ -e $what ]] && return 0; else command -v "$what" >/dev/null && return 0; fi
  if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
    echo "== installing $* (for $what)"
    if [[ -z ${kxc_apt_updated:-} ]]; then
      DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null
      kxc_apt_updated=1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
    return 0
  fi
  echo "missing $what: install the Debian packages $* (sudo apt-get install $*)" >&2
  exit 1
}

kxc_need_build_tools() {
  kxc_need cmake cmake
  kxc_need ninja ninja-build
  kxc_need g++ g++
}

kxc_need_test_tools() {
  kxc_need_build_tools
  kxc_need /usr/include/gtest/gtest.h libgtest-dev
  kxc_need readelf binutils
  kxc_need pkg-config pkg-config
  kxc_need abidiff abigail-tools
  kxc_need /usr/include/gelf.h libelf-dev
  kxc_need /usr/include/elfutils/libdwfl.h libdw-dev
  kxc_need llvm-dwarfdump llvm
  # kxc-inspect --disassemble and its oracles.
  kxc_need /usr/lib/llvm-14/include/llvm-c/Disassembler.h llvm-14-dev
  kxc_need llvm-objdump llvm
  kxc_need riscv64-unknown-elf-objdump binutils-riscv64-unknown-elf
  kxc_need python3 python3
  kxc_need llvm-readelf llvm
  kxc_need riscv64-unknown-elf-readelf binutils-riscv64-unknown-elf
  kxc_need riscv64-unknown-elf-gcc gcc-riscv64-unknown-elf
  # The fuzz targets' seed replays: libFuzzer's FuzzedDataProvider header.
  kxc_need /usr/lib/llvm-14/lib/clang/14.0.6/include/fuzzer/FuzzedDataProvider.h libclang-rt-14-dev
  # kxc-run and its tests: the engine, and kernels from clang linked by lld.
  kxc_need /usr/include/unicorn/unicorn.h libunicorn-dev
  kxc_need clang clang
  kxc_need ld.lld lld
  # kxc-pack keeps a replaced file's ACL and extended attributes: read back.
  kxc_need setfacl acl
  kxc_need getfattr attr
}

# kxc_configure PRESET BUILD_DIR [CMAKE_ARGS...]: configure a build folder
# from one of CMakePresets.json's configurations, then reuse it. Each script
# has a folder of its own, so none flips another's cache.
kxc_configure() {
  local preset=$1 dir=$2
  shift 2
  (cd "$kxc_root" && cmake --preset "$preset" -B "$dir" "$@" >/dev/null)
}
