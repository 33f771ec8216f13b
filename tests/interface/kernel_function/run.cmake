# kxc_add_kernel's arguments: each case configures a project with one call
# and reads what ninja would run (ninja -t commands), or the refusal.
# Usage: cmake -DMODULE=... -DSOURCE=... -DWORK=... -P run.cmake
set(failures)
function(configure name args)
  set(build ${WORK}/${name})
  file(REMOVE_RECURSE ${build})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${build} -G Ninja
                          -DKXC_MODULE=${MODULE} "-DKERNEL_ARGS=${args}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(commands)
  if(rc EQUAL 0)
    execute_process(COMMAND ninja -C ${build} -t commands k OUTPUT_VARIABLE commands)
  endif()
  set(rc ${rc} PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
  set(commands "${commands}" PARENT_SCOPE)
endfunction()
macro(expect what condition)
  cmake_language(EVAL CODE "if(${condition})\nset(held TRUE)\nelse()\nset(held FALSE)\nendif()")
  if(NOT held)
    list(APPEND failures "${what}: rc=${rc}\n${err}\n${commands}")
  endif()
endmacro()
file(WRITE ${WORK}/src/a/k.c "")
file(WRITE ${WORK}/src/b/k.c "")
set(base "SOURCES|${WORK}/src/a/k.c|ARCH|rv32imac|STACKS|256,128,64")

# "|" separates arguments, "@" is a semicolon inside one.
foreach(case
    "ENTRY:ENTRY|kernel_entry@--map-data@/etc/hostname|SIGNATURE|u32"
    "SIGNATURE:SIGNATURE|s32p@--strict"
    "ARCH:ARCH|rv32imac@-DX=1|SIGNATURE|u32"
    "STACKS:STACKS|1@2|SIGNATURE|u32"
    "VERSION_CODE:VERSION_CODE|1@--strict|SIGNATURE|u32")
  string(REPLACE ":" ";" case "${case}")
  list(GET case 0 key)
  list(GET case 1 args)
  configure(semi-${key} "${base}|${args}")
  expect("${key} with a semicolon is refused"
    "NOT rc EQUAL 0 AND err MATCHES \"${key} takes one value\" AND NOT commands MATCHES \"hostname\"")
endforeach()

configure(flags-list "${base}|SIGNATURE|u32|FLAGS|HAS_EDMA|HAS_ASYNC_COPY")
expect("FLAGS as a CMake list is joined with commas"
  "rc EQUAL 0 AND commands MATCHES \"--flags HAS_EDMA,HAS_ASYNC_COPY\"")

configure(version-and-entry "${base}|SIGNATURE|u32|VERSION_CODE|0x2001000|ENTRY|kernel_entry")
expect("VERSION_CODE and ENTRY reach kxc-pack"
  "rc EQUAL 0 AND commands MATCHES \"--version-code 0x2001000\" AND commands MATCHES \"--entry kernel_entry\"")

configure(empty-signature "${base}|SIGNATURE|")
expect("SIGNATURE \"\" means no arguments" "rc EQUAL 0 AND commands MATCHES [==[--signature=[^a-z0-9]]==]")
configure(signature "${base}|SIGNATURE|u32")
expect("SIGNATURE u32" "rc EQUAL 0 AND commands MATCHES [[--signature=u32]]")
# Each function in its own section, so that the script can put the entry
# first even when a helper comes before it in the source.
expect("functions compiled into sections of their own"
  "rc EQUAL 0 AND commands MATCHES [[-ffunction-sections]]")

configure(arch-case "${base}|ARCH|RV64GC|SIGNATURE|u32")
expect("ARCH in capitals is refused, naming the spelling"
  "NOT rc EQUAL 0 AND err MATCHES \"ARCH RV64GC\"")

configure(same-name "SOURCES|${WORK}/src/a/k.c|${WORK}/src/b/k.c|ARCH|rv32imac|STACKS|1,1,1|SIGNATURE|u32")
expect("two sources of one name in two folders"
  "rc EQUAL 0 AND commands MATCHES \"src/a/k.c\" AND commands MATCHES \"src/b/k.c\"")

if(failures)
  string(JOIN "\n----\n" text ${failures})
  message(FATAL_ERROR "${text}")
endif()
