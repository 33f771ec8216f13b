/*
 * Turns the text of a stack-size section into a number and supplies the per-unit names used in its
 * reports. readStackSize drops a final newline, checks that the rest is all digits, and only then
 * converts, so the conversion loop needs no character checks. Refusals go through refuse to the
 * optional sink, and *value is written only on success.
 */
#include "stack_size.h"

#include <iostream>

#include "../common/kernel_sections.h"

namespace kx_compiler {

const char* stackSectionName(StackUnit unit) {
  // Indexed by the enumerator's value (0, 1, 2), so the order must follow StackUnit; the same
  // holds for the other two tables here.
  static constexpr const char* kNames[] = {kSpuStackSection, kVcuStackSection, kVpuStackSection};
  return kNames[static_cast<int>(unit)];
}

const char* stackUnitName(StackUnit unit) {
  static const char* const kNames[] = {"SPU", "VCU", "VPU"};
  return kNames[static_cast<int>(unit)];
}

namespace {

void refuse(Diagnostics* diag, StackUnit unit, const uint8_t* text, uint64_t size,
            const char* problem, std::optional<uint64_t> offset = {}) {
  tell(diag, [&](Diagnostics& d) {
    d.error(std::string("section ") + stackSectionName(unit),
            std::string(stackUnitName(unit)) + " stack size " + quoted(text, size) + " " + problem,
            offset);
  });
}

}  // namespace

bool readStackSize(const uint8_t* data, uint64_t size, StackUnit unit, int32_t* value,
                   Diagnostics* diag) {
  static const char* const kPrefixes[] = {
      "[K+X Error] SPU stack size : ",
      "[K+X Error] VCU stack size : ",
      "[K+X Error] VPU stack size : ",
  };
  // One newline at most is dropped: "4096\n" reads as 4096, while "4096\n\n" is refused at offset
  // 4. A lone newline becomes empty text.
  if (size != 0 && data[size - 1] == '\n') --size;
  for (uint64_t i = 0; i < size; ++i) {
    if (data[i] < '0' || data[i] > '9') {
      // One line, written in three pieces.
      std::cerr << kPrefixes[static_cast<int>(unit)];
      std::cerr.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
      std::cerr << " is not a decimal integer\n";
      refuse(diag, unit, data, size,
             "is not a decimal integer (expected digits 0-9 and an optional final newline)", i);
      return false;
    }
  }
  if (size == 0) {
    refuse(diag, unit, data, size, "is empty (expected a decimal number of bytes)");
    return false;
  }
  uint64_t number = 0;
  for (uint64_t i = 0; i < size; ++i) {
    number = number * 10 + static_cast<uint64_t>(data[i] - '0');
    // The previous value is at most 2147483647, so the product plus a digit stays below 2^35. For
    // "2147483648" the last step gives 214748364 * 10 + 8, one above the limit.
    if (number > 2147483647) {  // checked per digit, so it never overflows
      refuse(diag, unit, data, size, "is above the largest stack of 2147483647 bytes");
      return false;
    }
  }
  *value = static_cast<int32_t>(number);
  return true;
}

}  // namespace kx_compiler
