# The kernel compiler library, its internal twin for tests, and the host
# build of the ELF access library.

find_package(Threads REQUIRED)

set(KXC_SOURCES
  records/compile_out.cpp
  records/link_out.cpp
  records/ty_size.cpp
  records/compiler_entry.cpp
  common/diagnostics.cpp
  common/quoted.cpp
  common/uleb128.cpp
  common/attribute_tags.cpp
  elf/elf_explain.cpp
  elf/elf_binding.cpp
  elf/attributes.cpp
  kernel/exe_info.cpp
  kernel/signature.cpp
  kernel/stack_size.cpp
  kernel/kernel_import.cpp
  serialize/read_cursor.cpp
  serialize/streams.cpp
  serialize/list_serializer.cpp
)
list(TRANSFORM KXC_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)

add_library(kxc_objects OBJECT ${KXC_SOURCES})
target_include_directories(kxc_objects PUBLIC ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(kxc_objects PRIVATE KXC_BUILDING_LIBRARY)
set_target_properties(kxc_objects PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

# The shipped library: only the functions of the public header, versioned.
add_library(qova_kxc_kx_compiler_30 SHARED $<TARGET_OBJECTS:kxc_objects>)
target_include_directories(qova_kxc_kx_compiler_30 PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:include>)
target_link_libraries(qova_kxc_kx_compiler_30 PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
target_link_options(qova_kxc_kx_compiler_30 PRIVATE
  -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map)
if(NOT KXC_SANITIZE)  # sanitizer runtimes come with the executable
  target_link_options(qova_kxc_kx_compiler_30 PRIVATE -Wl,--no-undefined)
endif()
set_target_properties(qova_kxc_kx_compiler_30 PROPERTIES
  EXPORT_NAME kx_compiler
  LIBRARY_OUTPUT_DIRECTORY ${KXC_LIB_DIR}
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/exports.map
  # The install's run path in the build tree too: CMake's build run path
  # would end in an empty entry, a search of the current directory.
  BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")

# The same code as a static library, so that tests reach internal functions.
add_library(kxc_internal STATIC $<TARGET_OBJECTS:kxc_objects>)
target_include_directories(kxc_internal PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
target_link_libraries(kxc_internal PUBLIC ${CMAKE_DL_LIBS} Threads::Threads)

# Host build of the outside ELF access library, found beside the main
# library at run time.
function(kxc_host_elf_library target output_dir)
  add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/hostelf/qova_elf.cpp)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/hostelf)
  target_compile_definitions(${target} PRIVATE QOVA_ELF_BUILDING ${ARGN})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME qova_clc_30_qova_elf
    LIBRARY_OUTPUT_DIRECTORY ${output_dir}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
kxc_host_elf_library(qova_clc_30_qova_elf ${KXC_LIB_DIR})

# ---- Install: library, header, host ELF library, CMake package, pkg-config.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS qova_kxc_kx_compiler_30 EXPORT QovaKxcTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kx_compiler.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The host build of the outside ELF library, beside the main library so that
# its RUNPATH $ORIGIN finds it. A device uses the platform's own instead.
install(TARGETS qova_clc_30_qova_elf LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT HostElf)
install(FILES ${PROJECT_SOURCE_DIR}/hostelf/qova_elf.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qova-host-elf COMPONENT HostElf)

install(EXPORT QovaKxcTargets NAMESPACE QovaKxc:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QovaKxc)
# kxc_add_kernel() and the linker script it links kernels with.
set(KXC_INSTALL_KERNEL_LD ${CMAKE_INSTALL_DATADIR}/qova-kxc/kernel.ld)
install(FILES ${PROJECT_SOURCE_DIR}/examples/kernel.ld DESTINATION ${CMAKE_INSTALL_DATADIR}/qova-kxc)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/QovaKxcKernel.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QovaKxc)
# The package files are the install's (its targets and kxc_add_kernel are
# there only): kept out of the build tree's root, where find_package(PATHS)
# would find them and fail; an older build tree's are removed.
set(kxc_package_dir ${CMAKE_BINARY_DIR}/install-package)
file(REMOVE ${CMAKE_BINARY_DIR}/QovaKxcConfig.cmake ${CMAKE_BINARY_DIR}/QovaKxcConfigVersion.cmake)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QovaKxcConfig.cmake.in
  ${kxc_package_dir}/QovaKxcConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QovaKxc
  PATH_VARS CMAKE_INSTALL_BINDIR KXC_INSTALL_KERNEL_LD)
write_basic_package_version_file(${kxc_package_dir}/QovaKxcConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${kxc_package_dir}/QovaKxcConfig.cmake ${kxc_package_dir}/QovaKxcConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QovaKxc)
configure_file(${PROJECT_SOURCE_DIR}/cmake/qova-kxc.pc.in ${CMAKE_BINARY_DIR}/qova-kxc.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/qova-kxc.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
