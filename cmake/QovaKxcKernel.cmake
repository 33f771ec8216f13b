# kxc_add_kernel(NAME SOURCES file... ARCH rv32imac STACKS SPU,VCU,VPU
#                [SIGNATURE text | SIGNATURE_FROM_DEBUG_INFO] [ENTRY name]
#                [FLAGS names|0xHEX] [VERSION_CODE 0xHEX] [ABI name] [STRICT]
#                [COMPILE_OPTIONS option...])
#
# Builds a kernel for the SPU from C sources: compiles them with a RISC-V
# compiler (KXC_KERNEL_COMPILER: clang when there is one, else
# riscv64-unknown-elf-gcc) with the options a kernel needs, links them with
# the installed kernel.ld (GNU ld, KXC_KERNEL_LINKER) and the libgcc helpers
# that -nostdlib code calls, and packs the result with kxc-pack. NAME is a
# target that other targets can depend on; its KXC_KERNEL_FILE property is
# the kernel, NAME.kx.elf in the current binary folder. STRICT makes any
# warning of kxc-pack a failure of the build (a kernel without FLAGS and
# VERSION_CODE gets the warning that it has no kernel tags). Each option but
# FLAGS (a CMake list or commas), SOURCES and COMPILE_OPTIONS takes one
# value, refused when it holds a semicolon; SIGNATURE "" means no arguments.
include_guard(GLOBAL)

find_program(_kxc_clang NAMES clang)
find_program(_kxc_gcc NAMES riscv64-unknown-elf-gcc)
if(_kxc_clang)
  set(_kxc_default_compiler ${_kxc_clang})
else()
  set(_kxc_default_compiler ${_kxc_gcc})
endif()
set(KXC_KERNEL_COMPILER "${_kxc_default_compiler}" CACHE FILEPATH
  "The RISC-V C compiler for kxc_add_kernel (clang or riscv64-unknown-elf-gcc)")
find_program(KXC_KERNEL_LINKER NAMES riscv64-unknown-elf-ld
  DOC "GNU ld for RISC-V, for kxc_add_kernel (Debian package binutils-riscv64-unknown-elf)")
# libgcc comes with the bare-metal GCC, whichever compiler compiles.
set(KXC_KERNEL_LIBGCC_COMPILER "${_kxc_gcc}" CACHE FILEPATH
  "The GCC that names the libgcc of an architecture, for kxc_add_kernel")

# The ABI an architecture string implies: double or single float registers
# when it has them, else soft float.
function(_kxc_kernel_abi arch out)
  if(NOT arch MATCHES "^rv(32|64)([a-z][a-z0-9_]*)$")
    message(FATAL_ERROR "kxc_add_kernel: ARCH ${arch} is no RISC-V architecture as the compiler "
      "spells it (rv32imac, rv64gc, ...: lower case)")
  endif()
  set(width ${CMAKE_MATCH_1})
  set(letters ${CMAKE_MATCH_2})
  if(width STREQUAL "32")
    set(abi ilp32)
  else()
    set(abi lp64)
  endif()
  if(letters MATCHES "[gd]")
    string(APPEND abi d)
  elseif(letters MATCHES "f")
    string(APPEND abi f)
  endif()
  set(${out} ${abi} PARENT_SCOPE)
endfunction()

function(kxc_add_kernel name)
  cmake_parse_arguments(PARSE_ARGV 1 K "SIGNATURE_FROM_DEBUG_INFO;STRICT"
    "ARCH;STACKS;SIGNATURE;ENTRY;VERSION_CODE;ABI" "SOURCES;COMPILE_OPTIONS;FLAGS")
  # A semicolon would split one value into further arguments of the tools.
  foreach(single ARCH STACKS SIGNATURE ENTRY VERSION_CODE ABI)
    if(K_${single} MATCHES ";")
      message(FATAL_ERROR "kxc_add_kernel(${name}): ${single} takes one value, not the list "
        "\"${K_${single}}\"")
    endif()
  endforeach()
  # SIGNATURE "" is a kernel without arguments.
  if(NOT DEFINED K_SIGNATURE AND "SIGNATURE" IN_LIST K_KEYWORDS_MISSING_VALUES)
    set(K_SIGNATURE "")
  endif()
  foreach(required SOURCES ARCH STACKS)
    if(NOT K_${required})
      message(FATAL_ERROR "kxc_add_kernel(${name}): ${required} is required")
    endif()
  endforeach()
  if(K_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kxc_add_kernel(${name}): unknown arguments ${K_UNPARSED_ARGUMENTS}")
  endif()
  if(DEFINED K_SIGNATURE AND K_SIGNATURE_FROM_DEBUG_INFO)
    message(FATAL_ERROR "kxc_add_kernel(${name}): SIGNATURE or SIGNATURE_FROM_DEBUG_INFO, not both")
  endif()
  if(NOT DEFINED K_SIGNATURE AND NOT K_SIGNATURE_FROM_DEBUG_INFO)
    message(FATAL_ERROR "kxc_add_kernel(${name}): SIGNATURE or SIGNATURE_FROM_DEBUG_INFO is required")
  endif()
  if(NOT KXC_KERNEL_COMPILER)
    message(FATAL_ERROR "kxc_add_kernel(${name}): no RISC-V compiler: install the Debian package "
      "clang or gcc-riscv64-unknown-elf, or set KXC_KERNEL_COMPILER")
  endif()
  if(NOT KXC_KERNEL_LINKER)
    message(FATAL_ERROR "kxc_add_kernel(${name}): no GNU ld for RISC-V: install the Debian "
      "package binutils-riscv64-unknown-elf, or set KXC_KERNEL_LINKER")
  endif()
  if(NOT EXISTS "${QOVA_KXC_PACK}")
    message(FATAL_ERROR "kxc_add_kernel(${name}): kxc-pack is not installed beside the library "
      "(${QOVA_KXC_PACK}); it is built where libelf is (Debian package libelf-dev)")
  endif()
  set(abi ${K_ABI})
  if(NOT abi)
    _kxc_kernel_abi("${K_ARCH}" abi)
  endif()
  if(K_ARCH MATCHES "^rv64")
    set(emulation elf64lriscv)
    set(triple riscv64-unknown-elf)
  else()
    set(emulation elf32lriscv)
    set(triple riscv32-unknown-elf)
  endif()

  # Freestanding code without small data (which the import leaves out) or
  # COMMON symbols (which have no section yet), each function in a section of
  # its own so that the linker script can put the entry first.
  set(options -march=${K_ARCH} -mabi=${abi} -O2 -ffreestanding -nostdlib -fno-common
      -msmall-data-limit=0 -fno-pic -ffunction-sections ${K_COMPILE_OPTIONS})
  get_filename_component(compiler_name "${KXC_KERNEL_COMPILER}" NAME)
  if(compiler_name MATCHES "clang")
    list(PREPEND options --target=${triple})
  endif()
  if(K_SIGNATURE_FROM_DEBUG_INFO)
    list(APPEND options -g)
  endif()

  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.kernel)
  set(objects)
  set(index 0)
  foreach(source IN LISTS K_SOURCES)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(stem ${source} NAME)
    # Numbered: two sources of one name in two folders get two objects.
    math(EXPR index "${index} + 1")
    set(object ${work}/${index}-${stem}.o)
    add_custom_command(OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
      COMMAND ${KXC_KERNEL_COMPILER} ${options} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source} DEPFILE ${object}.d
      COMMENT "Compiling the kernel source ${stem} for ${K_ARCH}" VERBATIM)
    list(APPEND objects ${object})
  endforeach()

  # The helpers -nostdlib code still calls (64-bit division on rv32, say).
  set(libgcc)
  if(KXC_KERNEL_LIBGCC_COMPILER)
    execute_process(COMMAND ${KXC_KERNEL_LIBGCC_COMPILER} -march=${K_ARCH} -mabi=${abi}
                            -print-libgcc-file-name
                    OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT EXISTS "${libgcc}")
      set(libgcc)
    endif()
  endif()
  if(NOT libgcc)
    message(WARNING "kxc_add_kernel(${name}): no libgcc for ${K_ARCH}/${abi} (Debian package "
      "gcc-riscv64-unknown-elf): code that needs its helpers will not link")
  endif()
  # kernel.ld puts code and data in one image: GNU ld's warning about it
  # says nothing to a kernel author.
  if(NOT DEFINED KXC_KERNEL_LINKER_QUIET)
    execute_process(COMMAND ${KXC_KERNEL_LINKER} --help OUTPUT_VARIABLE help ERROR_QUIET)
    set(quiet)
    if(help MATCHES "--no-warn-rwx-segments")
      set(quiet --no-warn-rwx-segments)
    endif()
    set(KXC_KERNEL_LINKER_QUIET "${quiet}" CACHE INTERNAL "")
  endif()
  set(linked ${work}/${name}.elf)
  add_custom_command(OUTPUT ${linked}
    COMMAND ${KXC_KERNEL_LINKER} -m ${emulation} ${KXC_KERNEL_LINKER_QUIET} -T ${QOVA_KXC_KERNEL_LD}
            -o ${linked}
            ${objects} ${libgcc}
    DEPENDS ${objects} ${QOVA_KXC_KERNEL_LD}
    COMMENT "Linking the kernel ${name}" VERBATIM)

  set(pack_options --stacks ${K_STACKS})
  if(K_SIGNATURE_FROM_DEBUG_INFO)
    list(APPEND pack_options --signature-from-debug-info)
  else()
    # Attached: SIGNATURE "" (no arguments) would be dropped as an argument.
    list(APPEND pack_options "--signature=${K_SIGNATURE}")
  endif()
  if(DEFINED K_FLAGS)
    list(JOIN K_FLAGS "," flags)
    list(APPEND pack_options --flags "${flags}")
  endif()
  foreach(option ENTRY:--entry VERSION_CODE:--version-code)
    string(REPLACE ":" ";" option ${option})
    list(GET option 0 key)
    list(GET option 1 flag)
    if(DEFINED K_${key})
      list(APPEND pack_options ${flag} ${K_${key}})
    endif()
  endforeach()
  if(K_STRICT)
    list(APPEND pack_options --strict)
  endif()
  set(kernel ${CMAKE_CURRENT_BINARY_DIR}/${name}.kx.elf)
  add_custom_command(OUTPUT ${kernel}
    COMMAND ${QOVA_KXC_PACK} ${linked} -o ${kernel} ${pack_options}
    DEPENDS ${linked} ${QOVA_KXC_PACK}
    COMMENT "Packing the kernel ${name}.kx.elf" VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${kernel})
  set_target_properties(${name} PROPERTIES KXC_KERNEL_FILE ${kernel})
endfunction()
