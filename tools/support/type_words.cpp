#include "support/type_words.h"

std::string typeWordOf(ArgTypeCode code) {
  const ArgTypeCode kind = code & ~(KX_TY_POINTER | KX_TY_VALUE);
  const bool pointer = (code & KX_TY_POINTER) != 0;
  if (pointer == ((code & KX_TY_VALUE) != 0)) return "unrecognised";
  struct Word {
    ArgTypeCode bits;
    const char* name;
  };
  static const Word kWords[] = {
      {KX_TY_UNSIGNED | KX_TY_INT8, "u8"},
      {KX_TY_UNSIGNED | KX_TY_INT16, "u16"},
      {KX_TY_UNSIGNED | KX_TY_INT32, "u32"},
      {KX_TY_UNSIGNED | KX_TY_INT64, "u64"},
      {KX_TY_INT8, "s8"},
      {KX_TY_INT16, "s16"},
      {KX_TY_INT32, "s32"},
      {KX_TY_INT64, "s64"},
      {KX_TY_FLOAT, "f32"},
      {KX_TY_J64, "j64"},
  };
  for (const Word& w : kWords)
    if (kind == w.bits) return std::string(w.name) + (pointer ? "p" : "");
  return "unrecognised";
}
