# cmake -DPROJECT=dir -DSOURCE=dir -DWORK=dir -DEXAMPLE=file -DKERNEL=file
#       -DKERNEL_SOURCE=file -P run.cmake
# Follows the README: configures the project the way its install section
# says, on a machine without GoogleTest, builds and installs it into a fresh
# prefix, then builds the C example against the installed package through
# find_package and through pkg-config and runs it from there.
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
set(no_gtest -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)

# Tests asked for without GoogleTest: configure stops and names the package.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${PROJECT} -B ${WORK}/tests-without-gtest -G Ninja
                        -DKXC_BUILD_TESTS=ON ${no_gtest}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "libgtest-dev")
  message(FATAL_ERROR "tests without GoogleTest should stop configure naming libgtest-dev:\n${out}${err}")
endif()

# The README's install commands, on a machine without GoogleTest.
run(${CMAKE_COMMAND} -S ${PROJECT} -B ${WORK}/build -G Ninja -DCMAKE_BUILD_TYPE=Release
    -DKXC_BUILD_TESTS=OFF ${no_gtest})
run(${CMAKE_COMMAND} --build ${WORK}/build)
run(${CMAKE_COMMAND} --install ${WORK}/build --prefix ${prefix})
foreach(installed lib/libqova_kxc_kx_compiler_30.so lib/libqova_clc_30_qova_elf.so
                  include/kx_compiler.h bin/kxc-inspect bin/kxc-pack lib/pkgconfig/qova-kxc.pc
                  lib/cmake/QovaKxc/QovaKxcConfig.cmake lib/cmake/QovaKxc/QovaKxcKernel.cmake
                  share/qova-kxc/kernel.ld)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "the install lacks ${installed}")
  endif()
endforeach()

# No installed binary searches the current directory for libraries.
find_program(READELF NAMES readelf llvm-readelf REQUIRED)
foreach(dir_and_count bin:2 lib:3)
  string(REPLACE ":" ";" dir_and_count ${dir_and_count})
  list(GET dir_and_count 0 dir)
  list(GET dir_and_count 1 count)
  run(${CMAKE_COMMAND} -DREADELF=${READELF} -DDIRS=${prefix}/${dir} -DWANT=${count}
      -P ${CMAKE_CURRENT_LIST_DIR}/../check_runpath.cmake)
endforeach()

# find_package(QovaKxc CONFIG)
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/cmake-build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DEXAMPLE_SOURCE=${EXAMPLE})
run(${CMAKE_COMMAND} --build ${WORK}/cmake-build)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib ${WORK}/cmake-build/consumer ${KERNEL})
expect_example_output("find_package consumer")

# kxc_add_kernel: kernels built by the installed function with each RISC-V
# compiler there is (the default first: clang when present), read back by
# readelf and checked clean by the installed kxc-inspect. Nothing here
# depends on where the linker put things.
find_program(CLANG clang)
find_program(RISCV_GCC riscv64-unknown-elf-gcc)
find_program(RISCV_LD riscv64-unknown-elf-ld)
if(RISCV_LD AND RISCV_GCC)
  # The default is clang when there is one: then GCC by choice too.
  set(compilers default)
  if(CLANG)
    list(APPEND compilers ${RISCV_GCC})
  endif()
  foreach(compiler IN LISTS compilers)
    get_filename_component(tag ${compiler} NAME)
    set(kernels ${WORK}/kernels-${tag})
    set(choice)
    if(NOT compiler STREQUAL "default")
      set(choice -DKXC_KERNEL_COMPILER=${compiler})
    endif()
    run(${CMAKE_COMMAND} -S ${SOURCE} -B ${kernels} -G Ninja -DCMAKE_PREFIX_PATH=${prefix}
        -DEXAMPLE_SOURCE=${EXAMPLE} -DKERNEL_SOURCE=${KERNEL_SOURCE} ${choice})
    if(compiler STREQUAL "default")
      file(STRINGS ${kernels}/CMakeCache.txt chosen REGEX "^KXC_KERNEL_COMPILER:")
      set(want ${RISCV_GCC})
      if(CLANG)
        set(want ${CLANG})
      endif()
      if(NOT chosen STREQUAL "KXC_KERNEL_COMPILER:FILEPATH=${want}")
        message(FATAL_ERROR "kxc_add_kernel's default compiler: ${chosen}, not ${want}")
      endif()
    endif()
    run(${CMAKE_COMMAND} --build ${kernels})
    if(NOT last_output MATCHES "kernels: ${kernels}/vadd.kx.elf ${kernels}/divide.kx.elf")
      message(FATAL_ERROR "${tag}: the target depending on the kernels did not run:\n${last_output}")
    endif()
    foreach(kernel_and_signature vadd:s32p,s32p,s32p,u32 divide:u64p,u64p,u32,u32)
      string(REPLACE ":" ";" kernel_and_signature ${kernel_and_signature})
      list(GET kernel_and_signature 0 kernel)
      list(GET kernel_and_signature 1 signature)
      set(file ${kernels}/${kernel}.kx.elf)
      run(${READELF} -p .qova.kernel.info ${file})
      if(NOT last_output MATCHES "\\] +${signature}")
        message(FATAL_ERROR "${tag} ${kernel}: readelf reads no signature ${signature}:\n${last_output}")
      endif()
      run(${prefix}/bin/kxc-inspect --check ${file})
      if(NOT last_output MATCHES "^ok\n" OR last_output MATCHES "warning")
        message(FATAL_ERROR "${tag} ${kernel}: kxc-inspect --check says:\n${last_output}")
      endif()
    endforeach()
  endforeach()
else()
  message(STATUS "riscv64-unknown-elf-gcc or -ld missing (Debian packages gcc-riscv64-unknown-elf, "
    "binutils-riscv64-unknown-elf): no kxc_add_kernel case")
endif()

# pkg-config, as the README shows it: the rpath comes from the package's
# libdir, so the program runs from the custom prefix without LD_LIBRARY_PATH.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(pc ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig ${PKG_CONFIG})
run(${pc} --cflags --libs qova-kxc)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${pc} --variable=libdir qova-kxc)
string(STRIP "${last_output}" libdir)
run(cc -std=c99 -Wall -Wextra -pedantic -Werror ${EXAMPLE} ${flags} -Wl,-rpath,${libdir}
    -o ${WORK}/pc-consumer)
run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK}/pc-consumer ${KERNEL})
expect_example_output("pkg-config consumer")
message(STATUS "installed without GoogleTest; the package works through find_package and pkg-config")
