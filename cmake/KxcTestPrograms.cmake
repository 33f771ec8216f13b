# kxc_require_program(VAR PACKAGE NAME...): a program the tests cannot do
# without; when it is missing, configure stops naming the Debian package that
# brings it, rather than CMake's bare "could not find".
function(kxc_require_program var package)
  find_program(${var} NAMES ${ARGN})
  if(NOT ${var})
    list(JOIN ARGN " or " names)
    message(FATAL_ERROR "The tests need ${names}: install the Debian package ${package} "
      "(apt-get install ${package}), or configure with -DKXC_BUILD_TESTS=OFF.")
  endif()
endfunction()

# kxc_require_python(): Python 3 for the tools' case scripts.
function(kxc_require_python)
  find_package(Python3 COMPONENTS Interpreter)
  if(NOT Python3_Interpreter_FOUND)
    message(FATAL_ERROR "The tests need python3: install the Debian package python3 "
      "(apt-get install python3), or configure with -DKXC_BUILD_TESTS=OFF.")
  endif()
  set(Python3_EXECUTABLE ${Python3_EXECUTABLE} PARENT_SCOPE)
endfunction()
