# expect_psabi_clean(NAME FILE [INPUT]): the .riscv.attributes of FILE as
# binutils (READELF, READELF_RISCV: readelf -A) and LLVM (LLVM_READELF:
# --arch-specific) read it: no warning, no "<corrupt", no unreadable value
# ("[...]"), no unknown tag below 32, no "invalid". With INPUT, every
# attribute readelf -A prints for INPUT is printed once for FILE. Tag 122
# must be there unless psabi_without_kernel_tags is set.
function(expect_psabi_clean name file)
  set(listings "")
  foreach(reader "${READELF};-A" "${READELF_RISCV};-A" "${LLVM_READELF};--arch-specific")
    execute_process(COMMAND ${reader} ${file} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                    ERROR_VARIABLE err)
    list(GET reader 0 program)
    if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
      message(FATAL_ERROR "${name}: ${program} exit status ${rc}:\n${err}${out}")
    endif()
    if(out MATCHES "<corrupt|\\[\\.\\.\\.\\]|Tag_unknown_([0-9]|[12][0-9]|3[01]):|invalid|[Ww]arning")
      message(FATAL_ERROR "${name}: ${program} prints \"${CMAKE_MATCH_0}\":\n${out}")
    endif()
    if(NOT psabi_without_kernel_tags AND NOT out MATCHES "Tag_unknown_122|Tag: 122")
      message(FATAL_ERROR "${name}: ${program} shows no kernel tag 122:\n${out}")
    endif()
    string(APPEND listings "${out}")
  endforeach()
  if(ARGC GREATER 2)
    execute_process(COMMAND ${READELF} -A ${ARGV2} OUTPUT_VARIABLE before)
    execute_process(COMMAND ${READELF} -A ${file} OUTPUT_VARIABLE after)
    string(REGEX MATCHALL "  Tag_RISCV_[^\n]*\n" kept "${before}")
    if(kept STREQUAL "")
      message(FATAL_ERROR "${name}: readelf -A shows no compiler attributes in ${ARGV2}")
    endif()
    foreach(line IN LISTS kept)
      string(REGEX MATCHALL "${line}" found "${after}")
      string(REGEX MATCHALL "Tag_RISCV_[a-z_]+:" tag "${line}")
      string(REGEX MATCHALL "${tag}" tags "${after}")
      list(LENGTH found count)
      list(LENGTH tags tag_count)
      if(NOT count EQUAL 1 OR NOT tag_count EQUAL 1)
        message(FATAL_ERROR "${name}: \"${line}\" is printed ${count} times:\n${after}")
      endif()
    endforeach()
  endif()
  set(psabi_listing "${listings}" PARENT_SCOPE)
endfunction()

# attribute_bytes(VAR FILE): the hex dump readelf gives of .riscv.attributes.
function(attribute_bytes var file)
  execute_process(COMMAND ${READELF} -x .riscv.attributes ${file} OUTPUT_VARIABLE dump)
  set(${var} "${dump}" PARENT_SCOPE)
endfunction()
