# The SPU memory map: the reference map and map files (no dependencies, so
# every tool can use it).
add_library(kxc_memory_map STATIC ${CMAKE_CURRENT_LIST_DIR}/memory_map.cpp
  ${PROJECT_SOURCE_DIR}/common/quoted.cpp)
target_include_directories(kxc_memory_map PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..
  PRIVATE ${PROJECT_SOURCE_DIR})
