# kxc-inspect --disassemble: the instruction buffer decoded by LLVM's
# disassembler through its C interface. The decoding lives in a module,
# libkxc_inspect_disasm.so, that kxc-inspect opens with dlopen only when
# disassembly is asked, and the module opens libLLVM the same way: no other
# run loads LLVM, and kxc-pack never links it. The module reads no ELF: it
# takes the model of the file that kxc-inspect read. LLVM's headers
# (Debian llvm-14-dev or a later llvm-N-dev) are needed at build time only.
set(KXC_DISASM_DIR ${CMAKE_CURRENT_LIST_DIR})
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

# kxc-inspect's side: the options' feature lists, the printers, and either
# the module's loader or the message of a build without it.
add_library(kxc_disasm STATIC ${KXC_DISASM_DIR}/decoder_process.cpp ${KXC_DISASM_DIR}/disasm_print.cpp)
target_include_directories(kxc_disasm PUBLIC ${KXC_DISASM_DIR})
target_include_directories(kxc_disasm PUBLIC ${KXC_LIBELF_INCLUDE})
target_link_libraries(kxc_disasm PUBLIC kxc_tool_support kxc_riscv_arch)
target_link_libraries(kxc-inspect PRIVATE kxc_disasm)

if(KXC_LLVM_C_INCLUDE AND KXC_LLVM_LIBRARY)
  # The name to open at run time: the shared library's soname, which the
  # runtime package (libllvmN) installs, with the full path as a fallback.
  get_filename_component(kxc_llvm_real ${KXC_LLVM_LIBRARY} REALPATH)
  get_filename_component(kxc_llvm_soname ${kxc_llvm_real} NAME)
  string(REGEX REPLACE "^libLLVM-([0-9]+).*" "\\1" kxc_llvm_major ${kxc_llvm_soname})
  # The decoder as a static library (for the module and the fuzz target),
  # and the module around it.
  add_library(kxc_disasm_core STATIC ${KXC_DISASM_DIR}/decoder_process.cpp
    ${KXC_DISASM_DIR}/disassembly.cpp ${KXC_DISASM_DIR}/kernel_code.cpp
    ${KXC_DISASM_DIR}/llvm_disassembler.cpp ${KXC_DISASM_DIR}/riscv_arch.cpp
    ${KXC_DISASM_DIR}/riscv_control_flow.cpp)
  target_include_directories(kxc_disasm_core PUBLIC ${KXC_DISASM_DIR}
    PRIVATE ${KXC_LLVM_C_INCLUDE})
  target_compile_definitions(kxc_disasm_core PRIVATE KXC_LLVM_SONAME="${kxc_llvm_soname}"
    KXC_LLVM_PATH="${kxc_llvm_real}" KXC_LLVM_MAJOR="${kxc_llvm_major}")
  target_include_directories(kxc_disasm_core PUBLIC ${KXC_LIBELF_INCLUDE})
  target_link_libraries(kxc_disasm_core PUBLIC kxc_tool_support ${CMAKE_DL_LIBS})
  set_target_properties(kxc_disasm_core PROPERTIES CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  add_library(kxc_inspect_disasm MODULE ${KXC_DISASM_DIR}/disassembly_module.cpp)
  target_link_libraries(kxc_inspect_disasm PRIVATE kxc_disasm_core)
  set_target_properties(kxc_inspect_disasm PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${KXC_LIB_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  install(TARGETS kxc_inspect_disasm LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # kxc-inspect finds the module through its run path, $ORIGIN/../lib.
  target_sources(kxc_disasm PRIVATE ${KXC_DISASM_DIR}/disassembly_loader.cpp)
  target_compile_definitions(kxc_disasm PRIVATE
    KXC_DISASM_MODULE="$<TARGET_FILE_NAME:kxc_inspect_disasm>")
  target_link_libraries(kxc_disasm PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(kxc-inspect kxc_inspect_disasm)
  message(STATUS "kxc-inspect --disassemble opens ${kxc_llvm_soname} at run time")
else()
  set(kxc_missing)
  list(APPEND kxc_missing llvm-14-dev)
  set(kxc_reason "kxc-inspect was built without its disassembler: install the Debian package ${kxc_missing} and rebuild")
  message(STATUS "${kxc_reason}")
  target_sources(kxc_disasm PRIVATE ${KXC_DISASM_DIR}/disassembly_unavailable.cpp)
  target_compile_definitions(kxc_disasm PRIVATE KXC_DISASM_UNAVAILABLE="${kxc_reason}")
endif()
