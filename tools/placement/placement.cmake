# A kernel's own placement: where its section addresses expect the SPU's
# buffers, against the import's layout and the memory map in force.
add_library(kxc_placement STATIC ${CMAKE_CURRENT_LIST_DIR}/kernel_placement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/map_room.cpp ${CMAKE_CURRENT_LIST_DIR}/memory_map_file.cpp)
target_link_libraries(kxc_placement PUBLIC kxc_kernel_file kxc_memory_map)
