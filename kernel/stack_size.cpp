#include "stack_size.h"

#include <iostream>

namespace kx_compiler {

bool readStackSize(const uint8_t* data, uint64_t size, StackUnit unit, int32_t* value) {
  static const char* const kPrefixes[] = {
      "[K+X Error] SPU stack size : ",
      "[K+X Error] VCU stack size : ",
      "[K+X Error] VPU stack size : ",
  };
  if (size != 0 && data[size - 1] == '\n') --size;
  for (uint64_t i = 0; i < size; ++i) {
    if (data[i] < '0' || data[i] > '9') {
      // One line, written in three pieces.
      std::cerr << kPrefixes[static_cast<int>(unit)];
      std::cerr.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
      std::cerr << " is not a decimal integer\n";
      return false;
    }
  }
  if (size == 0) return false;
  uint64_t number = 0;
  for (uint64_t i = 0; i < size; ++i) {
    number = number * 10 + static_cast<uint64_t>(data[i] - '0');
    if (number > 2147483647) return false;  // checked per digit, so it never overflows
  }
  *value = static_cast<int32_t>(number);
  return true;
}

}  // namespace kx_compiler
