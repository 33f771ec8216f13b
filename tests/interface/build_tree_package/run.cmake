# find_package(QovaKxc PATHS <build tree>) either works or finds nothing:
# the package files the install gets are not left half there in the build
# tree (its targets and kxc_add_kernel exist only in the install).
# Usage: cmake -DBUILD_TREE=... -DWORK=... -P run.cmake
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/src/CMakeLists.txt "cmake_minimum_required(VERSION 3.21)
project(build_tree_package NONE)
find_package(QovaKxc CONFIG PATHS \"${BUILD_TREE}\" NO_DEFAULT_PATH)
message(STATUS \"QovaKxc_FOUND=\${QovaKxc_FOUND}\")
if(QovaKxc_FOUND AND NOT COMMAND kxc_add_kernel)
  message(FATAL_ERROR \"found without kxc_add_kernel\")
endif()
")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/src -B ${WORK}/build
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "find_package(QovaKxc PATHS ${BUILD_TREE}) fails:\n${out}\n${err}")
endif()
