// Byte size of an argument type code: bits 0 to 46 in ascending order, each
// setting the size, multiplying it, or ending the scan with a fixed result.
#include "kx_compiler.h"

namespace {

// Bits whose action ends the scan at once, and the result each gives.
constexpr uint64_t kFixed4 =
    KX_TY_POINTER | KX_TY_FIXED4_A | KX_TY_FIXED4_B | KX_TY_FIXED4_C | KX_TY_FIXED4_D;

}  // namespace

extern "C" uint32_t kxGetTySize(ArgTypeCode code) {
  // The highest set base bit among bits 2 to 8 wins; later bits overwrite.
  uint32_t size = 0;
  if (code & KX_TY_SIZE1) size = 1;
  if (code & KX_TY_INT8) size = 1;
  if (code & KX_TY_INT16) size = 2;
  if (code & KX_TY_INT32) size = 4;
  if (code & KX_TY_INT64) size = 8;
  if (code & KX_TY_FLOAT) size = 4;
  if (code & KX_TY_SIZE2) size = 2;
  // Bits 10 and 15-18 come before the multipliers and end the scan.
  if (code & kFixed4) return 4;
  if (code & KX_TY_TIMES2) size *= 2;
  if (code & KX_TY_TIMES4_A) size *= 4;
  if (code & KX_TY_TIMES4_B) size *= 4;
  if (code & KX_TY_TIMES8) size *= 8;
  if (code & KX_TY_TIMES16) size *= 16;
  if (code & KX_TY_H32) return 4;
  if (code & KX_TY_J64) return 8;
  return size;
}
