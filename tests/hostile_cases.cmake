# cmake -DINSPECT=kxc-inspect -DDATA=dir -P hostile_cases.cmake
# kxc-inspect on hostile kernels (tests/data/hostile, made by its gen.py):
# what it says must be what the import does, and no byte of the file may
# reach the terminal raw.
function(check file)
  execute_process(COMMAND ${INSPECT} --check ${DATA}/${file} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
  set(rc "${rc}" PARENT_SCOPE)
endfunction()

# A decoy .text or .riscv.attributes without a type, before the real one:
# the device's ELF library skips it, and so do the checks.
check(null-text.elf)
if(NOT out STREQUAL "ok\n")
  message(FATAL_ERROR "a decoy .text without a type:\n${out}")
endif()
check(null-attr.elf)
if(NOT out STREQUAL "ok\n")
  message(FATAL_ERROR "a decoy .riscv.attributes without a type:\n${out}")
endif()

# A section table the ELF library refuses: its verdict, and no warning about
# sections that the tools' reading of the broken table makes up.
check(bad-table.elf)
if(NOT rc EQUAL 1 OR NOT out MATCHES "^error: image, offset [0-9]+: section table of 8 entries"
   OR out MATCHES "warning")
  message(FATAL_ERROR "a cut section table (status ${rc}):\n${out}")
endif()

# Entries of 48 bytes, which the import reads and libelf cannot: the checks
# say that they did not look.
check(shentsize48.elf)
if(NOT out STREQUAL "ok\nwarning: ELF header: libelf cannot read the section table, so what the import leaves out of the kernel is not checked\n")
  message(FATAL_ERROR "a table of 48-byte entries:\n${out}")
endif()

# Kernel tags the library's walk does not reach: said so, not "no kernel tags".
check(misaligned.elf)
if(NOT out MATCHES "holds kernel tags that the library's walk does not reach \\(the psABI reading finds 122: 0x26;"
   OR out MATCHES "but no kernel tags")
  message(FATAL_ERROR "kernel tags the walk misses:\n${out}")
endif()

# A stack text with ESC and a line break: every line, the library's own
# among them, stays one line with the bytes escaped.
check(stack-escape.elf)
string(ASCII 27 esc)
if(NOT err STREQUAL "[K+X Error] SPU stack size : 12\\x1b[31mRED\\nwarning: forged line is not a decimal integer\n"
   OR err MATCHES "${esc}" OR out MATCHES "${esc}" OR out MATCHES "\nwarning: forged")
  message(FATAL_ERROR "a stack text with control bytes:\n${out}${err}")
endif()
