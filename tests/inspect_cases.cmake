# cmake -DTOOL=kxc-inspect -DWORK=dir -P inspect_cases.cmake
# kxc-inspect on a kernel the library refuses, and on streams it cannot read.
# EMULATOR (fields separated by |) runs the tool in a cross build.
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
set(TOOL ${EMULATOR} ${TOOL})
function(expect_status name status expected_stderr)
  execute_process(COMMAND ${TOOL} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL status)
    message(FATAL_ERROR "${name}: exit status ${rc}, expected ${status}\n${out}${err}")
  endif()
  if(NOT err MATCHES "${expected_stderr}")
    message(FATAL_ERROR "${name}: standard error was:\n${err}\nexpected to match: ${expected_stderr}")
  endif()
endfunction()
function(expect_failure name expected_stderr)
  expect_status("${name}" 1 "${expected_stderr}" ${ARGN})
endfunction()

file(WRITE ${WORK}/not-a-kernel.bin "this is not an ELF image")
expect_failure("not ELF" "kxc-inspect: .*not-a-kernel.bin: the library refused the kernel" ${WORK}/not-a-kernel.bin)
expect_failure("bad stream" "kxc-inspect: .*not-a-kernel.bin: no valid compile-out list at offset 0"
  --read-list ${WORK}/not-a-kernel.bin)

# A saved list reads back; the same list cut short does not.
execute_process(COMMAND ${TOOL} --save-list ${WORK}/saved.list RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "--save-list failed")
endif()
execute_process(COMMAND ${TOOL} --read-list ${WORK}/saved.list RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "List 0 at offset 0 \\(192 bytes\\): 1 entry.*arg 3  0x0000000000000880  f32  4 bytes")
  message(FATAL_ERROR "--read-list of a saved list:\n${out}")
endif()
file(READ ${WORK}/saved.list hex HEX)
string(SUBSTRING "${hex}" 0 200 cut)
# Write the first 100 bytes back as binary.
string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${cut}")
execute_process(COMMAND printf "${escaped}" OUTPUT_FILE ${WORK}/cut.list)
expect_failure("cut stream" "no valid compile-out list at offset 0" --read-list ${WORK}/cut.list)
expect_status("usage" 2 "--read-list needs a file name" --read-list)
expect_status("unknown option" 2 "unknown option --bogus" --bogus)

# --check: the verdict, then warnings; status 0 for ok, 1 for refused.
execute_process(COMMAND ${TOOL} --check ${KERNEL} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "ok\n")
  message(FATAL_ERROR "--check on the sample: status ${rc}, output:\n${out}")
endif()
execute_process(COMMAND ${TOOL} --check ${WORK}/not-a-kernel.bin RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 1 OR NOT out STREQUAL "error: image, offset 0: not an ELF image (no \\x7fELF magic at its start)\n")
  message(FATAL_ERROR "--check on a non-ELF file: status ${rc}, output:\n${out}")
endif()
expect_status("check without a file" 2 "--check needs a kernel file" --check)
expect_failure("verdict after a refusal" "error: image, offset 0: not an ELF image" ${WORK}/not-a-kernel.bin)

# --json: a valid document with the documented fields.
include(${CMAKE_CURRENT_LIST_DIR}/json_field.cmake)
execute_process(COMMAND ${TOOL} --json RESULT_VARIABLE rc OUTPUT_VARIABLE doc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "--json on the sample failed")
endif()
json_field(v "${doc}" verdict)
json_field(spu "${doc}" linkout spu_stack_bytes)
json_field(footprint "${doc}" linkout local_footprint_bytes)
json_field(type2 "${doc}" signature 2 type)
json_field(code0 "${doc}" signature 0 code)
json_field(flag1 "${doc}" exe_info names 1)
json_field(version "${doc}" binary_version)
json_field(embedded "${doc}" source embedded_sample)
if(NOT v STREQUAL "ok" OR NOT spu EQUAL 6912 OR NOT footprint EQUAL 624 OR NOT type2 STREQUAL "u32"
   OR NOT code0 STREQUAL "0x0000000000000480" OR NOT flag1 STREQUAL "KX_EXFB_HAS_EDMA"
   OR NOT version EQUAL 2 OR NOT embedded STREQUAL "ON")
  message(FATAL_ERROR "--json fields:\n${doc}")
endif()

# A refused kernel: the error object carries the library's own output.
execute_process(COMMAND ${TOOL} --json ${BAD_STACK_KERNEL} RESULT_VARIABLE rc OUTPUT_VARIABLE doc)
json_field(v "${doc}" verdict)
json_field(context "${doc}" error context)
json_field(output "${doc}" error library_output)
string(JSON linkout TYPE "${doc}" linkout)
if(NOT rc EQUAL 1 OR NOT v STREQUAL "error" OR NOT context STREQUAL "section .qova.stack.rv"
   OR NOT output STREQUAL "[K+X Error] SPU stack size : 12a is not a decimal integer\n"
   OR NOT linkout STREQUAL "NULL")
  message(FATAL_ERROR "--json on a refused kernel (status ${rc}):\n${doc}")
endif()
execute_process(COMMAND ${TOOL} --check ${BAD_STACK_KERNEL} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err STREQUAL "[K+X Error] SPU stack size : 12a is not a decimal integer\n"
   OR NOT out MATCHES "^error: section .qova.stack.rv, offset 2: SPU stack size \"12a\"")
  message(FATAL_ERROR "--check on a bad stack: status ${rc}\n${out}${err}")
endif()

# --json --read-list, good and bad.
execute_process(COMMAND ${TOOL} --json --read-list ${WORK}/saved.list RESULT_VARIABLE rc OUTPUT_VARIABLE doc)
json_field(bytes "${doc}" lists 0 bytes)
json_field(type3 "${doc}" lists 0 entries 0 functions 0 arguments 3 type)
if(NOT rc EQUAL 0 OR NOT bytes EQUAL 192 OR NOT type3 STREQUAL "f32")
  message(FATAL_ERROR "--json --read-list:\n${doc}")
endif()
execute_process(COMMAND ${TOOL} --json --read-list ${WORK}/cut.list RESULT_VARIABLE rc OUTPUT_VARIABLE doc)
json_field(v "${doc}" verdict)
json_field(offset "${doc}" error offset)
if(NOT rc EQUAL 1 OR NOT v STREQUAL "error" OR NOT offset EQUAL 94)
  message(FATAL_ERROR "--json --read-list of a cut stream:\n${doc}")
endif()

# A newcomer's mistakes: one line naming the file and the reason, exit 1;
# an empty file name is a usage error, exit 2.
file(MAKE_DIRECTORY ${WORK}/a-directory)
file(WRITE ${WORK}/empty.bin "")
foreach(args "${WORK}/a-directory" "--json|${WORK}/a-directory" "--check|${WORK}/a-directory"
             "--read-list|${WORK}/a-directory")
  string(REPLACE "|" ";" args "${args}")
  expect_failure("directory (${args})" "^kxc-inspect: ${WORK}/a-directory: Is a directory\n$" ${args})
endforeach()
expect_failure("empty kernel" "^kxc-inspect: ${WORK}/empty.bin is empty\n$" ${WORK}/empty.bin)
expect_failure("empty kernel, --check" "^kxc-inspect: /dev/null is empty\n$" --check /dev/null)
expect_failure("empty stream" "^kxc-inspect: ${WORK}/empty.bin holds no list\n$" --read-list ${WORK}/empty.bin)
expect_failure("missing stream" "^kxc-inspect: ${WORK}/none.list: No such file or directory\n$"
  --read-list ${WORK}/none.list)
# (An empty argument does not survive a list expansion, so each is spelled out.)
function(expect_usage_error name message)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "${message}")
    message(FATAL_ERROR "${name}: exit status ${rc}, expected 2 and \"${message}\":\n${err}")
  endif()
endfunction()
execute_process(COMMAND ${TOOL} "" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
expect_usage_error("empty kernel name" "the kernel file name is empty")
execute_process(COMMAND ${TOOL} --read-list "" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
expect_usage_error("empty --read-list name" "--read-list needs a file name, not an empty one")
execute_process(COMMAND ${TOOL} --save-list "" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
expect_usage_error("empty --save-list name" "--save-list needs a file name, not an empty one")

# --json gives one document for every input, also one it cannot read.
foreach(case "${WORK}/a-directory|Is a directory" "${WORK}/none.kx.elf|No such file or directory"
             "${WORK}/empty.bin|is empty|holds no list")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 file)
  list(SUBLIST case 1 -1 reasons)
  list(JOIN reasons "|" reason)
  foreach(mode "" "--read-list")
    execute_process(COMMAND ${TOOL} --json ${mode} ${file} RESULT_VARIABLE rc OUTPUT_VARIABLE doc
                    ERROR_QUIET)
    json_field(v "${doc}" verdict)
    json_field(message "${doc}" error message)
    json_field(source "${doc}" source file)
    if(mode STREQUAL "--read-list")
      string(JSON part TYPE "${doc}" lists)
    else()
      string(JSON part TYPE "${doc}" linkout)
    endif()
    if(NOT rc EQUAL 1 OR NOT part STREQUAL "NULL" OR NOT v STREQUAL "error" OR NOT message MATCHES "${reason}"
       OR NOT source STREQUAL "${file}")
      message(FATAL_ERROR "--json ${mode} on ${file} (status ${rc}):\n${doc}")
    endif()
  endforeach()
endforeach()

# A report that does not reach standard output is a failure.
foreach(args "--json" "--check|${KERNEL}" "${KERNEL}" "--read-list|${WORK}/saved.list")
  string(REPLACE "|" ";" args "${args}")
  execute_process(COMMAND ${TOOL} ${args} RESULT_VARIABLE rc OUTPUT_FILE /dev/full ERROR_VARIABLE err)
  if(NOT rc EQUAL 1 OR NOT err MATCHES "kxc-inspect: cannot write to standard output: No space left")
    message(FATAL_ERROR "${args} into /dev/full: status ${rc}\n${err}")
  endif()
endforeach()

# --json --save-list: standard output stays one document, whose verdict is
# the kernel's and whose "save_list" says what became of the list.
execute_process(COMMAND ${TOOL} --json --save-list ${WORK}/json-saved.list RESULT_VARIABLE rc
                OUTPUT_VARIABLE doc)
json_field(v "${doc}" verdict)
json_field(written "${doc}" save_list written)
json_field(file "${doc}" save_list file)
string(JSON error TYPE "${doc}" save_list error)
file(SIZE ${WORK}/json-saved.list saved_size)
if(NOT rc EQUAL 0 OR NOT v STREQUAL "ok" OR NOT written STREQUAL "ON" OR NOT error STREQUAL "NULL"
   OR NOT file STREQUAL "${WORK}/json-saved.list" OR NOT saved_size EQUAL 192)
  message(FATAL_ERROR "--json --save-list (status ${rc}):\n${doc}")
endif()
execute_process(COMMAND ${TOOL} --json --save-list ${WORK}/no-such-folder/x.list RESULT_VARIABLE rc
                OUTPUT_VARIABLE doc ERROR_VARIABLE err)
json_field(v "${doc}" verdict)
json_field(written "${doc}" save_list written)
json_field(error "${doc}" save_list error)
if(NOT rc EQUAL 1 OR NOT v STREQUAL "ok" OR NOT written STREQUAL "OFF"
   OR NOT error MATCHES "no-such-folder/x.list: No such file or directory"
   OR NOT err MATCHES "kxc-inspect: .*no-such-folder/x.list: No such file")
  message(FATAL_ERROR "--json --save-list into a missing folder (status ${rc}):\n${doc}${err}")
endif()

# --save-list of a refused kernel: nothing written, and the JSON says why.
file(REMOVE ${WORK}/refused.list)
execute_process(COMMAND ${TOOL} --json --save-list ${WORK}/refused.list ${BAD_STACK_KERNEL}
                RESULT_VARIABLE rc OUTPUT_VARIABLE doc ERROR_QUIET)
json_field(written "${doc}" save_list written)
json_field(error "${doc}" save_list error)
if(NOT rc EQUAL 1 OR NOT written STREQUAL "OFF" OR NOT error STREQUAL "the kernel was refused, so it has no list"
   OR EXISTS ${WORK}/refused.list)
  message(FATAL_ERROR "--save-list of a refused kernel (status ${rc}):\n${doc}")
endif()

# --save-list naming the kernel file itself leaves the kernel as it is.
configure_file(${KERNEL} ${WORK}/self.kx.elf COPYONLY)
file(SHA256 ${WORK}/self.kx.elf before)
execute_process(COMMAND ${TOOL} --save-list ${WORK}/self.kx.elf ${WORK}/self.kx.elf
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
file(SHA256 ${WORK}/self.kx.elf after)
if(NOT rc EQUAL 1 OR NOT before STREQUAL after OR NOT err MATCHES "self.kx.elf: is an input of this run, which is never written")
  message(FATAL_ERROR "--save-list over its own kernel (status ${rc}):\n${err}")
endif()

# A file name with a line break stays one line on standard error.
execute_process(COMMAND ${TOOL} "${WORK}/no\nsuch" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "^kxc-inspect: [^\n]*/no\\\\nsuch: No such file or directory\n$")
  message(FATAL_ERROR "a file name with a line break (status ${rc}):\n${err}")
endif()

# Out of memory under --json still gives one document (not where a sanitizer
# or an emulator needs the address space itself).
if(NOT SANITIZE AND NOT EMULATOR)
  execute_process(COMMAND sh -c "ulimit -v 300000 && exec \"$0\" --json /dev/zero" ${TOOL}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE doc ERROR_VARIABLE err)
  json_field(message "${doc}" error message)
  if(NOT rc EQUAL 1 OR NOT message STREQUAL "out of memory")
    message(FATAL_ERROR "--json out of memory (status ${rc}):\n${doc}${err}")
  endif()
endif()

# A file name with a backslash and a quote comes back whole from a JSON
# parser.
set(odd "${WORK}/back\\slash \"quoted\".kx.elf")
execute_process(COMMAND ${TOOL} --json "${odd}" RESULT_VARIABLE rc OUTPUT_VARIABLE doc ERROR_QUIET)
json_field(source "${doc}" source file)
if(NOT rc EQUAL 1 OR NOT source STREQUAL "${odd}")
  message(FATAL_ERROR "--json on a name with a backslash and a quote (status ${rc}):\n${doc}")
endif()

# Kernel-tag values: hex numbers in the report, hex strings of 16 digits in
# the JSON (a reader's number type would lose the high word).
execute_process(COMMAND ${TOOL} ${KERNEL} RESULT_VARIABLE rc OUTPUT_VARIABLE report)
foreach(line "    kernel exe-info flags, low word \\(tag 122\\) 0x26\n"
             "    kernel exe-info flags, high word \\(tag 123\\) 0x0\n"
             "    kernel version code \\(tag 121\\) 0x2001000\n")
  if(NOT report MATCHES "${line}")
    message(FATAL_ERROR "the report lacks \"${line}\":\n${report}")
  endif()
endforeach()
execute_process(COMMAND ${TOOL} --json ${KERNEL} OUTPUT_VARIABLE doc)
string(JSON count LENGTH "${doc}" riscv_attributes attributes)
math(EXPR last "${count} - 1")
set(seen "")
foreach(i RANGE ${last})
  json_field(tag "${doc}" riscv_attributes attributes ${i} tag)
  string(JSON type TYPE "${doc}" riscv_attributes attributes ${i} value)
  json_field(value "${doc}" riscv_attributes attributes ${i} value)
  if(tag GREATER_EQUAL 116 AND tag LESS_EQUAL 123)
    list(APPEND seen "${tag}=${type}:${value}")
  endif()
endforeach()
json_field(library121 "${doc}" riscv_attributes library_kernel_tags 121 0)
if(NOT seen STREQUAL "122=STRING:0x0000000000000026;123=STRING:0x0000000000000000;121=STRING:0x0000000002001000"
   OR NOT library121 STREQUAL "0x0000000002001000")
  message(FATAL_ERROR "kernel-tag values in --json: ${seen}, ${library121}")
endif()

# --save-list over a longer file leaves exactly the list.
string(REPEAT "0123456789abcdef" 64 long)
file(WRITE ${WORK}/long.list "${long}")
# (A list holds addresses of the run that saved it: no two runs' bytes agree.)
execute_process(COMMAND ${TOOL} --save-list ${WORK}/long.list ${KERNEL} RESULT_VARIABLE rc OUTPUT_QUIET)
file(SIZE ${WORK}/long.list size)
file(STRINGS ${WORK}/long.list filler REGEX "0123456789abcdef")
execute_process(COMMAND ${TOOL} --json --read-list ${WORK}/long.list RESULT_VARIABLE read_rc
                OUTPUT_VARIABLE doc)
string(JSON lists LENGTH "${doc}" lists)
json_field(bytes "${doc}" lists 0 bytes)
if(NOT rc EQUAL 0 OR NOT size EQUAL 192 OR filler OR NOT read_rc EQUAL 0 OR NOT lists EQUAL 1
   OR NOT bytes EQUAL 192)
  message(FATAL_ERROR "--save-list over a 1024-byte file (status ${rc}): ${size} bytes, not the list:\n${doc}")
endif()

# Readings that differ: --check says so on a note line after the verdict.
find_program(OBJCOPY NAMES riscv64-unknown-elf-objcopy llvm-objcopy REQUIRED)
# A file scope whose kernel tags the library's walk takes for a string.
execute_process(COMMAND printf "\\x41\\x13\\x00\\x00\\x00riscv\\x00\\x01\\x09\\x00\\x00\\x00\\x7a\\x05\\x7b\\x00"
                OUTPUT_FILE ${WORK}/parted.attributes)
execute_process(COMMAND ${OBJCOPY} --update-section .riscv.attributes=${WORK}/parted.attributes
                ${KERNEL} ${WORK}/parted.kx.elf RESULT_VARIABLE rc)
execute_process(COMMAND ${TOOL} --check ${WORK}/parted.kx.elf RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^ok\n(.*\n)?note: section .riscv.attributes: the library's walk reads the kernel tags as none, the psABI reading as 122: 0x5; 123: 0x0; the library's reading decides\n")
  message(FATAL_ERROR "--check on readings that differ (status ${rc}):\n${out}")
endif()
execute_process(COMMAND ${TOOL} --check ${KERNEL} OUTPUT_VARIABLE out)
if(out MATCHES "note: section .riscv.attributes")
  message(FATAL_ERROR "--check notes a difference where the readings agree:\n${out}")
endif()

# Out of memory without --json: the tool's line and exit status 1.
if(NOT SANITIZE AND NOT EMULATOR)
  execute_process(COMMAND sh -c "ulimit -v 300000 && exec \"$0\" /dev/zero" ${TOOL}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 1 OR NOT err STREQUAL "kxc-inspect: out of memory\n")
    message(FATAL_ERROR "out of memory (status ${rc}):\n${err}")
  endif()
endif()
