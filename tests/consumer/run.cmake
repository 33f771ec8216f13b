# cmake -DBUILD=dir -DSOURCE=dir -DWORK=dir -DEXAMPLE=file -DKERNEL=file -P run.cmake
# Installs into a fresh prefix, then builds and runs the C example against it
# through the CMake package and through pkg-config.
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()
function(expect_example_output what)
  if(NOT last_output MATCHES "stacks: SPU 6912, VCU 896, VPU 308; local footprint 624.*list written and read back: 192 bytes")
    message(FATAL_ERROR "${what}: unexpected output:\n${last_output}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})

# find_package(QovaKxc CONFIG)
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/cmake-build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DEXAMPLE_SOURCE=${EXAMPLE})
run(${CMAKE_COMMAND} --build ${WORK}/cmake-build)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib ${WORK}/cmake-build/consumer ${KERNEL})
expect_example_output("find_package consumer")

# pkg-config
find_program(PKG_CONFIG pkg-config REQUIRED)
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig ${PKG_CONFIG} --cflags --libs qova-kxc)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(cc -std=c99 -Wall -Wextra -pedantic -Werror ${EXAMPLE} ${flags} -o ${WORK}/pc-consumer)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib ${WORK}/pc-consumer ${KERNEL})
expect_example_output("pkg-config consumer")
message(STATUS "installed package works through find_package and pkg-config")
