# How a test is declared: a GoogleTest executable with kxc_test_executable(),
# the cases of a Python case file with kxc_tool_cases(), anything else with
# add_test() and kxc_test_labels(). Every entry carries labels, so that
# `ctest -L unit` (or tool, install, slow) runs one tier.

# kxc_test_executable(NAME SOURCES... [LINK libs...] [LABELS labels...]
#                     [ELF_LIBRARY target] [NO_RPATH] [NO_DISCOVER])
# A GoogleTest executable linked with gtest_main, run with the host ELF
# library beside the main library (or, with NO_RPATH, the one LD_LIBRARY_PATH
# names), each of its tests one ctest entry unless NO_DISCOVER (the caller
# adds its own entries then). LABELS default to unit.
function(kxc_test_executable name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_RPATH;NO_DISCOVER" "ELF_LIBRARY" "LINK;LABELS")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${arg_LINK} GTest::gtest_main)
  if(arg_NO_RPATH)
    set_target_properties(${name} PROPERTIES SKIP_BUILD_RPATH ON)
  else()
    set_target_properties(${name} PROPERTIES BUILD_RPATH ${KXC_LIB_DIR})
  endif()
  if(NOT arg_ELF_LIBRARY)
    set(arg_ELF_LIBRARY qova_clc_30_qova_elf)
  endif()
  add_dependencies(${name} ${arg_ELF_LIBRARY})
  if(NOT arg_LABELS)
    set(arg_LABELS unit)
  endif()
  set_property(TARGET ${name} PROPERTY KXC_TEST_LABELS "${arg_LABELS}")
  if(NOT arg_NO_DISCOVER)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
      PROPERTIES LABELS "${arg_LABELS}")
  endif()
endfunction()

# kxc_test_labels(TEST... LABELS labels...): labels of entries made with add_test.
function(kxc_test_labels)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "LABELS")
  set_tests_properties(${arg_UNPARSED_ARGUMENTS} PROPERTIES LABELS "${arg_LABELS}")
endfunction()

# kxc_tool_cases(PREFIX SCRIPT [LABELS labels...] [SLOW regex...] [ENVIRONMENT vars...]
#                [TIMEOUT seconds] ARGS args...)
# Every case that `SCRIPT --list` names becomes the entry PREFIX.CASE, run as
# `SCRIPT --case CASE --work DIR ARGS...` (tests/support/tool_cases.py), each
# in a fresh folder of its own under the build's tests/cases/PREFIX, so they
# run in parallel. Labels: tool, plus LABELS; the cases whose whole name
# matches a regular expression of SLOW (".*" for all) also get slow. A changed
# case file lists its cases again.
function(kxc_tool_cases prefix script)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "TIMEOUT" "LABELS;SLOW;ENVIRONMENT;ARGS")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script}
    ${PROJECT_SOURCE_DIR}/tests/support/tool_cases.py)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${script} --list
    OUTPUT_VARIABLE listed ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR listed STREQUAL "")
    message(FATAL_ERROR "${script} --list failed (status ${rc}):\n${error}")
  endif()
  string(REPLACE "\n" ";" cases "${listed}")
  list(FILTER cases EXCLUDE REGEX "^$")
  set(work ${CMAKE_CURRENT_BINARY_DIR}/cases/${prefix})
  foreach(case IN LISTS cases)
    set(test ${prefix}.${case})
    add_test(NAME ${test} COMMAND ${Python3_EXECUTABLE} ${script} --case ${case} --work ${work}
      ${arg_ARGS})
    set(labels tool ${arg_LABELS})
    foreach(slow IN LISTS arg_SLOW)
      if(case MATCHES "^${slow}$")
        list(APPEND labels slow)
        break()
      endif()
    endforeach()
    set_tests_properties(${test} PROPERTIES LABELS "${labels}" SKIP_RETURN_CODE 77)
    if(arg_ENVIRONMENT)
      set_tests_properties(${test} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
    endif()
    if(arg_TIMEOUT)
      set_tests_properties(${test} PROPERTIES TIMEOUT ${arg_TIMEOUT})
    endif()
  endforeach()
endfunction()

# kxc_check_test_labels(): a configure warning for every entry made with
# add_test that has no label (gtest entries get theirs when discovered).
function(kxc_check_test_labels)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} LABELS labels)
    if(NOT labels)
      message(AUTHOR_WARNING "test ${test} has no LABELS (unit, tool, install, slow): "
        "`ctest -L` leaves it out of every tier")
    endif()
  endforeach()
endfunction()
