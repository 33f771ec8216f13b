# kxc-inspect --disassemble: the instruction buffer decoded by LLVM's
# disassembler through its C interface. libLLVM is opened with dlopen only
# when disassembly is asked, so no other run loads it and kxc-pack never
# links it; the headers (Debian llvm-14-dev or a later llvm-N-dev) are needed
# at build time only. Symbols and relocations are read with libelf.
set(KXC_DISASM_DIR ${CMAKE_CURRENT_LIST_DIR})
set(KXC_LLVM_PACKAGE "llvm-14-dev")
set(kxc_llvm_roots)
foreach(version RANGE 19 14 -1)
  list(APPEND kxc_llvm_roots /usr/lib/llvm-${version})
endforeach()
find_path(KXC_LLVM_C_INCLUDE llvm-c/Disassembler.h PATHS ${kxc_llvm_roots} PATH_SUFFIXES include
  NO_DEFAULT_PATH)
find_path(KXC_LLVM_C_INCLUDE llvm-c/Disassembler.h)
if(KXC_LLVM_C_INCLUDE)
  get_filename_component(kxc_llvm_root ${KXC_LLVM_C_INCLUDE} DIRECTORY)
  find_library(KXC_LLVM_LIBRARY NAMES LLVM PATHS ${kxc_llvm_root}/lib NO_DEFAULT_PATH)
endif()

add_library(kxc_disasm STATIC)
target_include_directories(kxc_disasm PUBLIC ${KXC_DISASM_DIR})
target_link_libraries(kxc_disasm PUBLIC kxc_tool_support)
target_sources(kxc_disasm PRIVATE ${KXC_DISASM_DIR}/riscv_arch.cpp ${KXC_DISASM_DIR}/disasm_print.cpp)
if(KXC_LLVM_C_INCLUDE AND KXC_LLVM_LIBRARY AND KXC_LIBELF_INCLUDE AND KXC_LIBELF)
  # The name to open at run time: the shared library's soname, which the
  # runtime package (libllvmN) installs, with the full path as a fallback.
  get_filename_component(kxc_llvm_real ${KXC_LLVM_LIBRARY} REALPATH)
  get_filename_component(kxc_llvm_soname ${kxc_llvm_real} NAME)
  string(REGEX REPLACE "^libLLVM-([0-9]+).*" "\\1" kxc_llvm_major ${kxc_llvm_soname})
  target_sources(kxc_disasm PRIVATE
    ${KXC_DISASM_DIR}/disassembly.cpp ${KXC_DISASM_DIR}/kernel_code.cpp
    ${KXC_DISASM_DIR}/llvm_disassembler.cpp ${KXC_DISASM_DIR}/riscv_control_flow.cpp)
  target_include_directories(kxc_disasm PRIVATE ${KXC_LLVM_C_INCLUDE} ${KXC_LIBELF_INCLUDE})
  target_compile_definitions(kxc_disasm PRIVATE KXC_LLVM_SONAME="${kxc_llvm_soname}"
    KXC_LLVM_PATH="${kxc_llvm_real}"
    KXC_LLVM_MAJOR="${kxc_llvm_major}")
  target_link_libraries(kxc_disasm PRIVATE ${KXC_LIBELF} ${CMAKE_DL_LIBS})
  message(STATUS "kxc-inspect --disassemble opens ${kxc_llvm_soname} at run time")
else()
  set(kxc_missing)
  if(NOT KXC_LLVM_C_INCLUDE OR NOT KXC_LLVM_LIBRARY)
    list(APPEND kxc_missing ${KXC_LLVM_PACKAGE})
  endif()
  if(NOT KXC_LIBELF_INCLUDE OR NOT KXC_LIBELF)
    list(APPEND kxc_missing libelf-dev)
  endif()
  string(REPLACE ";" " and " kxc_missing "${kxc_missing}")
  set(kxc_reason "kxc-inspect was built without the disassembler: install the Debian package ${kxc_missing} and rebuild")
  message(STATUS "${kxc_reason}")
  target_sources(kxc_disasm PRIVATE ${KXC_DISASM_DIR}/disassembly_unavailable.cpp)
  target_compile_definitions(kxc_disasm PRIVATE KXC_DISASM_UNAVAILABLE="${kxc_reason}")
endif()
target_link_libraries(kxc-inspect PRIVATE kxc_disasm)
