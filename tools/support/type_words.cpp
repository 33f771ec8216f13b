/*
 * Finds a code's word by computing the code of each recognised table word, first as a value, then
 * as a pointer, until one matches.
 */
#include "support/type_words.h"

#include "common/type_words.h"
#include "kernel/signature.h"

namespace kxc_tools {

std::string typeWordOf(ArgTypeCode code) {
  for (size_t i = 0; i < kx_compiler::kTypeWordCount; ++i) {
    const kx_compiler::TypeWord& w = kx_compiler::kTypeWords[i];
    if (!w.recognised) continue;
    if (code == kx_compiler::typeWordCode(i, false)) return w.value;
    if (code == kx_compiler::typeWordCode(i, true)) return w.pointer;
  }
  return "unrecognised";
}

}  // namespace kxc_tools
