# cmake -DLIBRARY=path -P check_exports.cmake
# The shipped library exports exactly its public functions, each under the
# version QOVA_KXC_KX_COMPILER, and defines the empty node
# QOVA_KXC_KX_COMPILER_1.4.0.
set(expected
  _kxCreateKernelWithBinary _kxGetBinaryVersion _kxGetExeInfo _kxPrintExeInfo
  kxCompile kxCreateReadStream kxCreateWriteStream kxFinalizeCompiler
  kxFlushWriteStream kxFreeCompileOut kxFreeCompileOutList kxFreeLinkOut
  kxFreeReadWriteStream kxGetArgOutInfo kxGetBinaryCompileOut kxGetCompileOut
  kxGetCompileOutCount kxGetCompileOutInfo kxGetFuncOutInfo kxGetLinkOutConstPool
  kxGetLinkOutELF kxGetLinkOutELFSize kxGetLinkOutInfo kxGetLinkOutInstrBuf
  kxGetLinkOutLocal kxGetTySize kxInitializeCompiler kxLink kxNewCompileOutList
  kxParseOptionAndInitializeCompiler kxPrintInstrBuf kxSerializeCompileOutList
  kxSetCompileOut)
list(LENGTH expected expected_count)
if(NOT expected_count EQUAL 33)
  message(FATAL_ERROR "the expected list has ${expected_count} names")
endif()

find_program(READELF NAMES readelf llvm-readelf REQUIRED)
execute_process(COMMAND ${READELF} --dyn-syms -W ${LIBRARY} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()

# Every defined dynamic symbol: the section index column is not UND.
string(REPLACE "\n" ";" lines "${syms}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *[0-9]+: [0-9a-f]+ +[0-9]+ +([A-Z]+) +([A-Z]+) +[A-Z]+ +([A-Z0-9]+) +(.+)$")
    set(type ${CMAKE_MATCH_1})
    set(bind ${CMAKE_MATCH_2})
    set(ndx ${CMAKE_MATCH_3})
    set(name ${CMAKE_MATCH_4})
    if(ndx STREQUAL "UND" OR bind STREQUAL "LOCAL")  # local section symbols are no export
      continue()
    endif()
    if(ndx STREQUAL "ABS" AND type STREQUAL "OBJECT")
      continue()  # the version node definitions themselves
    endif()
    if(NOT name MATCHES "^([A-Za-z_][A-Za-z0-9_]*)@@QOVA_KXC_KX_COMPILER$")
      message(FATAL_ERROR "unexpected export: ${name}")
    endif()
    list(APPEND found ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exports differ.\n found: ${found}\n expected: ${expected}")
endif()

execute_process(COMMAND ${READELF} -V -W ${LIBRARY} OUTPUT_VARIABLE versions)
foreach(node QOVA_KXC_KX_COMPILER QOVA_KXC_KX_COMPILER_1.4.0)
  string(REPLACE "." "\\." pattern "${node}")
  if(NOT versions MATCHES "Name: ${pattern}\n" AND NOT versions MATCHES "Name: ${pattern} ")
    message(FATAL_ERROR "version node ${node} is not defined:\n${versions}")
  endif()
endforeach()
message(STATUS "33 functions exported under QOVA_KXC_KX_COMPILER; both version nodes defined")
