# The runner: libqova_kxc_run (its own soname and exports) and kxc-run, on
# Debian's Unicorn engine (libunicorn-dev). Optional: without it nothing of
# the runner is built.
find_path(KXC_UNICORN_INCLUDE unicorn/unicorn.h)
find_library(KXC_UNICORN unicorn)
if(NOT KXC_UNICORN_INCLUDE OR NOT KXC_UNICORN)
  message(STATUS "Unicorn not found (Debian package libunicorn-dev): libqova_kxc_run and "
    "kxc-run are not built")
  return()
endif()

add_library(qova_kxc_run SHARED ${CMAKE_CURRENT_LIST_DIR}/run_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_arguments.cpp ${CMAKE_CURRENT_LIST_DIR}/run_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_report.cpp ${CMAKE_CURRENT_LIST_DIR}/instruction_kind.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel_elf_facts.cpp ${CMAKE_CURRENT_LIST_DIR}/user_mode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_library.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stop_disassembly.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../debug_info/entry_symbols.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../debug_info/bounded_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../facts/riscv_attributes.cpp ${PROJECT_SOURCE_DIR}/common/quoted.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../support/file_io.cpp)
target_include_directories(qova_kxc_run PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  PRIVATE ${CMAKE_CURRENT_LIST_DIR}/.. ${PROJECT_SOURCE_DIR} ${KXC_UNICORN_INCLUDE})
target_compile_definitions(qova_kxc_run PRIVATE KXC_BUILDING_RUN_LIBRARY)
# The engine is loaded with dlopen when a run starts (engine_library.cpp).
target_link_libraries(qova_kxc_run PRIVATE kxc_memory_map kxc_placement kxc_kernel_file qova_kxc_kx_compiler_30
  ${CMAKE_DL_LIBS})
# A stop's instruction in words: kxc-inspect's disassembler module, opened
# from beside this library when a stop asks (its loader compiled in here).
if(TARGET kxc_inspect_disasm)
  target_sources(qova_kxc_run PRIVATE ${PROJECT_SOURCE_DIR}/tools/disasm/disassembly_loader.cpp)
  target_include_directories(qova_kxc_run PRIVATE ${PROJECT_SOURCE_DIR}/tools/disasm)
  target_compile_definitions(qova_kxc_run PRIVATE
    KXC_DISASM_MODULE="$<TARGET_FILE_NAME:kxc_inspect_disasm>")
  add_dependencies(qova_kxc_run kxc_inspect_disasm)
else()
  target_compile_definitions(qova_kxc_run PRIVATE KXC_RUN_NO_DISASSEMBLER)
endif()
set_target_properties(qova_kxc_run PROPERTIES
  VERSION 1.0.0 SOVERSION 1 CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${KXC_LIB_DIR} BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN"
  LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/kxc_run.map)
target_link_options(qova_kxc_run PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/kxc_run.map)
if(NOT KXC_SANITIZE)  # sanitizer runtimes come with the executable
  target_link_options(qova_kxc_run PRIVATE -Wl,--no-undefined)
endif()
install(TARGETS qova_kxc_run LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kxc_run.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

add_executable(kxc-run ${CMAKE_CURRENT_LIST_DIR}/kxc_run_main.cpp)
target_link_libraries(kxc-run PRIVATE qova_kxc_run kxc_tool_support)
# The install's run path in the build tree too (no empty entry: see kxc_tool).
set_target_properties(kxc-run PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
  BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN/../lib")
add_dependencies(kxc-run qova_clc_30_qova_elf)
install(TARGETS kxc-run RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
