# Reading a kernel's debug information, for kxc-inspect and kxc-pack only:
# elfutils' libdw and libdwfl (Debian libdw-dev). Without them the tools are
# built with a stand-in that names the package to install.
set(kxc_debug_dir ${CMAKE_CURRENT_LIST_DIR})
find_path(KXC_LIBDW_INCLUDE elfutils/libdwfl.h)
find_library(KXC_LIBDW dw)
find_library(KXC_LIBELF elf)
set(kxc_debug_sources ${kxc_debug_dir}/signature_comparison.cpp
  ${kxc_debug_dir}/debug_info_check.cpp ${kxc_debug_dir}/bounded_names.cpp
  ${kxc_debug_dir}/entry_symbols.cpp)
if(KXC_LIBDW_INCLUDE AND KXC_LIBDW AND KXC_LIBELF)
  add_library(kxc_debug_info STATIC ${kxc_debug_sources} ${kxc_debug_dir}/entry_parameters.cpp
    ${kxc_debug_dir}/dwarf_types.cpp
    ${kxc_debug_dir}/debug_image.cpp ${kxc_debug_dir}/subprogram_search.cpp)
  target_include_directories(kxc_debug_info PRIVATE ${KXC_LIBDW_INCLUDE})
  target_link_libraries(kxc_debug_info PRIVATE ${KXC_LIBDW} ${KXC_LIBELF})
  set(KXC_HAVE_LIBDW ON CACHE INTERNAL "the tools read debug information")
else()
  message(STATUS "libdw not found (Debian package libdw-dev): the tools cannot read debug "
    "information, and --entry and --signature-from-debug-info exit 2 saying so")
  add_library(kxc_debug_info STATIC ${kxc_debug_sources}
    ${kxc_debug_dir}/entry_parameters_unavailable.cpp)
  set(KXC_HAVE_LIBDW OFF CACHE INTERNAL "the tools read debug information")
endif()
target_include_directories(kxc_debug_info PUBLIC ${kxc_debug_dir})
target_link_libraries(kxc_debug_info PUBLIC kxc_kernel_file)

# The stand-in on its own, so that a build with libdw tests it too.
add_library(kxc_debug_info_unavailable STATIC EXCLUDE_FROM_ALL ${kxc_debug_sources}
  ${kxc_debug_dir}/entry_parameters_unavailable.cpp)
target_include_directories(kxc_debug_info_unavailable PUBLIC ${kxc_debug_dir})
target_link_libraries(kxc_debug_info_unavailable PUBLIC kxc_kernel_file)
