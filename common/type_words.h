// The type words of a kernel signature, from type_words.def: what the
// signature parser's table of known words, kxc-pack's accepted words and the
// tools' names for codes are made of.
#ifndef KXC_COMMON_TYPE_WORDS_H
#define KXC_COMMON_TYPE_WORDS_H

#include <cstddef>

namespace kx_compiler {

struct TypeWord {
  const char* value;    // "u32"
  const char* pointer;  // "u32p"
  bool recognised;      // false: the import marks it unrecognised (bit 39)
};

inline constexpr TypeWord kTypeWords[] = {
#define KXC_TYPE_WORD(word, recognised) {#word, #word "p", recognised},
#include "type_words.def"
#undef KXC_TYPE_WORD
};

inline constexpr size_t kTypeWordCount = sizeof kTypeWords / sizeof kTypeWords[0];

}  // namespace kx_compiler

#endif
