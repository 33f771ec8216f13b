# cmake -DINSPECT=kxc-inspect -DPACK=kxc-pack -DDATA=dir -DWORK=dir -P leftout_cases.cmake
# Parts of a kernel that the import does not read, from clang and GCC: each
# gets a warning in --check and --json, and kxc-pack passes it on.
include(${CMAKE_CURRENT_LIST_DIR}/json_field.cmake)
file(MAKE_DIRECTORY ${WORK})

# The expected lines are named by variable: they hold semicolons.
function(expect_check object)
  execute_process(COMMAND ${INSPECT} --check ${DATA}/${object} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  foreach(name IN LISTS ARGN)
    set(line "${${name}}")
    string(FIND "${out}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "--check ${object}: no line\n  ${line}\nin:\n${out}${err}")
    endif()
  endforeach()
endfunction()

set(kcode "warning: section .kcode: holds 38 bytes of code that the import does not read, so the instruction buffer lacks it; put it in .text (a section attribute of that name, or a linker script that gathers it there)")
set(lut "warning: section .lut: holds 16 bytes of constants that the import does not read, so the constant pool lacks it; put it in .rodata (a section attribute of that name, or a linker script that gathers it there)")
set(common "warning: symbol scratch: is a COMMON symbol of 256 bytes, which has no section yet, so the import leaves it out of the local footprint (compile with -fno-common, or link the object)")
set(bss_tail "while .bss.zeros (64 bytes) holds zero-filled data: compiled with -fdata-sections and not linked? The import reads .bss alone, so the local footprint lacks it; linking gathers them into .bss")

set(bss_absent "warning: section .bss: is absent ${bss_tail}")
set(bss_empty "warning: section .bss: is empty ${bss_tail}")
set(no_code "warning: section .text: is empty: the instruction buffer holds no code for the SPU to run")
expect_check(leftout-clang-rv32.o kcode lut common bss_absent)
expect_check(leftout-gcc-rv64.o kcode lut common bss_empty)
expect_check(empty-clang-rv32.o no_code)

# The same warnings in the JSON report, read back by CMake's JSON parser.
execute_process(COMMAND ${INSPECT} --check --json ${DATA}/leftout-gcc-rv64.o OUTPUT_VARIABLE doc
                RESULT_VARIABLE rc)
string(JSON count LENGTH "${doc}" warnings)
math(EXPR last "${count} - 1")
foreach(name kcode lut common)
  set(found OFF)
  foreach(i RANGE ${last})
    json_field(text "${doc}" warnings ${i} text)
    if(text STREQUAL "${${name}}")
      set(found ON)
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "--json warnings lack\n  ${${name}}\nin:\n${doc}")
  endif()
endforeach()

# kxc-pack makes a kernel of it and says what it leaves out.
execute_process(COMMAND ${PACK} ${DATA}/leftout-gcc-rv64.o -o ${WORK}/leftout.kx.elf
                --stacks 256,256,256 --signature s32p,s32 RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
foreach(name kcode lut common)
  string(FIND "${err}" "${${name}}\n" at)
  if(NOT rc EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "kxc-pack (status ${rc}) did not pass on\n  ${${name}}\n${out}${err}")
  endif()
endforeach()

# What only a host needs gets no warning: here the unwind tables.
execute_process(COMMAND ${INSPECT} --check ${DATA}/unwind-clang-rv32.o OUTPUT_VARIABLE out)
if(out MATCHES "section \\.eh_frame")
  message(FATAL_ERROR "a warning for the unwind tables:\n${out}")
endif()

# Linked with examples/kernel.ld (by ld.lld and by GNU ld), nothing is left
# out: kxc-pack packs them with no warning at all.
foreach(linked vadd-sections-linked-rv32.elf vadd-gcc-linked-rv64.elf)
  execute_process(COMMAND ${PACK} ${DATA}/${linked} -o ${WORK}/${linked}.kx.elf
                  --stacks 256,256,256 --signature f32p,f32p,u32,f32 --flags HAS_ASYNC_COPY
                  --version-code 0x2001000 RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "kxc-pack ${linked} (status ${rc}):\n${out}${err}")
  endif()
  execute_process(COMMAND ${INSPECT} --check ${WORK}/${linked}.kx.elf OUTPUT_VARIABLE out)
  if(NOT out STREQUAL "ok\n")
    message(FATAL_ERROR "--check ${linked} packed:\n${out}")
  endif()
endforeach()

# Linked for dynamic loading: one warning for what that means, none for each
# of the sections dynamic loading needs, and advice for a linked file.
set(dynamic "warning: section .dynamic: the kernel is linked for dynamic loading (-pie or -shared), with 3 dynamic relocations that the import never applies: addresses in its data stay as the linker left them")
set(rel_ro "warning: section .data: is absent while .data.rel.ro (8 bytes) holds data: the link kept them apart. The import reads .data alone, so the local image lacks it")
expect_check(pie-clang-rv32.elf dynamic rel_ro)
execute_process(COMMAND ${INSPECT} --check ${DATA}/pie-clang-rv32.elf OUTPUT_VARIABLE out)
if(out MATCHES "section \\.(dynsym|dynstr|hash|gnu\\.hash|rela\\.dyn):")
  message(FATAL_ERROR "a warning for a section of dynamic loading:\n${out}")
endif()

# --strict: every warning refuses the kernel, and nothing is written.
file(REMOVE ${WORK}/strict.kx.elf)
execute_process(COMMAND ${PACK} ${DATA}/leftout-gcc-rv64.o -o ${WORK}/strict.kx.elf
                --stacks 256,256,256 --signature s32p,s32 --strict RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${err}" "${kcode}" at)
if(NOT rc EQUAL 1 OR at EQUAL -1 OR EXISTS ${WORK}/strict.kx.elf
   OR NOT err MATCHES "kxc-pack: [0-9]+ warnings under --strict; nothing was written\n$")
  message(FATAL_ERROR "kxc-pack --strict with warnings (status ${rc}):\n${out}${err}")
endif()
execute_process(COMMAND ${PACK} ${DATA}/vadd-gcc-linked-rv64.elf -o ${WORK}/strict.kx.elf
                --stacks 256,256,256 --signature f32p,f32p,u32,f32 --flags HAS_ASYNC_COPY
                --version-code 0x2001000 --strict RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/strict.kx.elf)
  message(FATAL_ERROR "kxc-pack --strict without warnings (status ${rc}):\n${err}")
endif()

# An object for another machine is no kernel: refused, nothing written.
find_program(PYTHON3 python3 REQUIRED)
execute_process(COMMAND ${PYTHON3} -c "import sys; b = bytearray(open(sys.argv[1], 'rb').read()); b[18:20] = (62).to_bytes(2, 'little'); open(sys.argv[2], 'wb').write(b)"
                ${DATA}/vadd-gcc-linked-rv64.elf ${WORK}/x86-64.elf)
file(REMOVE ${WORK}/x86-64.kx.elf)
execute_process(COMMAND ${PACK} ${WORK}/x86-64.elf -o ${WORK}/x86-64.kx.elf --stacks 256,256,256
                --signature u32 RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR EXISTS ${WORK}/x86-64.kx.elf OR NOT err MATCHES
   "x86-64.elf: the machine is x86-64 \\(62\\), not RISC-V \\(243\\): this is no kernel for the SPU; nothing was written")
  message(FATAL_ERROR "kxc-pack on an x86-64 object (status ${rc}):\n${err}")
endif()
