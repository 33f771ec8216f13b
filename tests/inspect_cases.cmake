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
