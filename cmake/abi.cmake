# cmake -DMODE=check|update -DLIBRARY=file -DHEADERS=dir -DBASELINE=file -P abi.cmake
# The library's ABI as libabigail records it, restricted to the types that
# the exported functions reach and that the public header defines.
# check: compares the built library with the committed baseline; any
# difference (a function's type, a record's layout) fails, with abidiff's
# report. update: writes the baseline anew from the built library.
set(flags --headers-dir ${HEADERS} --drop-private-types)
if(MODE STREQUAL "update")
  execute_process(COMMAND abidw ${flags} --exported-interfaces-only --no-corpus-path
                          --no-comp-dir-path --no-show-locs --out-file ${BASELINE} ${LIBRARY}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "abidw failed (${rc})")
  endif()
  message(STATUS "ABI baseline written to ${BASELINE}")
elseif(MODE STREQUAL "check")
  # No header filter on this side: it would hide a change that goes through
  # a typedef of a system header (uint32_t becoming int32_t). Types that the
  # baseline holds only as declarations (the stream classes) stay free.
  execute_process(COMMAND abidiff --exported-interfaces-only ${BASELINE} ${LIBRARY}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE report ERROR_VARIABLE report)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the library's ABI differs from the baseline ${BASELINE} "
      "(abidiff status ${rc}):\n${report}\nIf the change is meant, update the baseline with "
      "scripts/update-abi (and see the README on version nodes).")
  endif()
  message(STATUS "ABI matches ${BASELINE}")
else()
  message(FATAL_ERROR "MODE must be check or update")
endif()
