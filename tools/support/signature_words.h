// The words of a kernel signature (".qova.kernel.info": comma-separated type
// words, one final newline) as kxc-pack accepts them, and the words of an
// existing signature that the import reads as something else than written.
#ifndef KXC_TOOLS_SIGNATURE_WORDS_H
#define KXC_TOOLS_SIGNATURE_WORDS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/diagnostics.h"

namespace kxc_tools {

// The words kxc-pack accepts, from common/type_words.def: the ones the
// import classifies without the unrecognised bit, their pointer forms, then
// the others (h32 and h32p) with theirs.
const std::vector<std::string>& signatureWords();

// "u8, u16, ..., h32 and h32p".
std::string signatureWordList();

// Why kxc-pack refuses text as a signature, or "" when it is empty (no
// arguments) or only exactly spelled words between commas, with at most one
// final newline (the line end, which the import drops).
std::string strictSignatureProblem(const std::string& text);

// A word of a signature that the import reads as something else than it
// says, or that no valid spelling gives.
struct SignatureFinding {
  uint64_t offset = 0;  // of the piece in the section
  std::string word;     // the piece's bytes as written
  std::string readAs;   // what the import makes of it: "s32", "unrecognised (code 0x...)"
  std::string message;  // why, ending in what it is read as
};

// The findings for a signature section's bytes, split and classified as the
// import does (one final newline dropped, a piece per comma, the rest a piece
// when not empty).
std::vector<SignatureFinding> lintSignature(const char* text, size_t size);

// The argument codes the library's parser gives text, or false when it
// refuses the text (diag, if given, says why).
bool signatureCodes(const std::string& text, std::vector<uint64_t>& codes,
                    kx_compiler::Diagnostics* diag = nullptr);

// "offset 4: "s32p\x00" ends in a NUL byte, ...".
std::string describeSignatureFinding(const SignatureFinding& finding);

}  // namespace kxc_tools

#endif
