/*
 * Judges signature text against one word list, built from the kTypeWords table. A strict check
 * stops at the first piece that is not on the list, while a lint goes through the whole text and
 * collects a finding for each such piece. For a finding, the piece is parsed alone by
 * parseKernelSignature and its code turned back into a word by typeWordOf, so the report shows the
 * import's own reading. The lists that the parser returns are freed here once their codes are
 * copied out.
 */
#include "support/signature_words.h"

#include <cstdlib>

#include "common/diagnostics.h"
#include "common/type_words.h"
#include "kernel/signature.h"
#include "support/text_forms.h"
#include "support/type_words.h"

namespace kxc_tools {

namespace {

bool isValidWord(const std::string& piece) {
  for (const std::string& w : signatureWords())
    if (piece == w) return true;
  return false;
}

// Only picks the wording for a piece that has already failed isValidWord; it refuses nothing
// itself.
bool isDouble(const std::string& piece) { return piece == "f64" || piece == "f64p"; }

// The import's reading of one piece: its code, or false when the import
// refuses it (a width beyond 32 bits). A piece followed by a comma is read
// as that one piece, and the comma keeps a final newline in it.
bool importCode(const std::string& piece, ArgTypeCode* code) {
  const std::string text = piece + ",";
  KernelFuncList* list = parseKernelSignature(text.data(), text.size(), nullptr);
  if (list == nullptr) return false;
  *code = list->entries[0].argTypes[0];
  // The codes, the entries and the list are separate blocks, freed innermost first because each
  // pointer is read from the block freed after it.
  std::free(list->entries[0].argTypes);
  std::free(list->entries);
  std::free(list);
  return true;
}

std::string readAsText(const std::string& piece) {
  ArgTypeCode code = 0;
  if (!importCode(piece, &code)) return "nothing: the import refuses it (a width beyond 32 bits)";
  const std::string word = typeWordOf(code);
  // The bit is tested before the word because typeWordOf skips unrecognised words and would hide
  // the code. The next test then covers codes without the bit that still match no word.
  if ((code & KX_TY_UNRECOGNISED) != 0) return "unrecognised (code " + hexText(code) + ")";
  if (word == "unrecognised") return "code " + hexText(code) + ", which no type word gives";
  return word;
}

// Changes only A to Z, whatever the locale; other bytes pass through as they are.
std::string lowered(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Why a piece that is no valid word says something else than meant.
std::string causeOf(const std::string& piece) {
  // The first matching cause wins, so a NUL is reported ahead of blanks or capitals in the same
  // piece. "s32p" plus one NUL has it at index 4 of 5 bytes and gets the terminator message; with
  // two NULs it gets the general one.
  const size_t nul = piece.find('\0');
  if (nul != std::string::npos)
    return nul + 1 == piece.size() && piece.find_first_not_of('\0', nul) == std::string::npos
               ? "ends in a NUL byte (a C string's terminator), which ends no word: a pointer "
                 "word becomes a value"
               : "holds a NUL byte, which ends no word";
  if (piece.find_first_of("\t\n\r\v\f") != std::string::npos)
    return "holds a tab or line break, which separates no arguments: the import reads one "
           "argument here";
  if (piece.empty()) return "is empty: the import still counts an argument here";
  if (isDouble(piece)) return "asks for a double, and there is no word for a double";
  if (piece.find(' ') != std::string::npos) return "holds blanks, which are part of the word";
  if (isValidWord(lowered(piece)))
    return "is spelled in capitals; the import reads letters as written";
  return "is no type word";
}

}  // namespace

const std::vector<std::string>& signatureWords() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const std::vector<std::string> kWords = [] {
    std::vector<std::string> words;
    for (const kx_compiler::TypeWord& w : kx_compiler::kTypeWords)
      if (w.recognised) words.push_back(w.value);
    for (const kx_compiler::TypeWord& w : kx_compiler::kTypeWords)
      if (w.recognised) words.push_back(w.pointer);
    // Here each value word is directly followed by its pointer form, unlike the two passes above.
    // This order is also the order in which signatureWordList prints them.
    for (const kx_compiler::TypeWord& w : kx_compiler::kTypeWords)
      if (!w.recognised) words.insert(words.end(), {w.value, w.pointer});
    return words;
  }();
  return kWords;
}

std::string signatureWordList() {
  const std::vector<std::string>& words = signatureWords();
  std::string text;
  // Three words a, b, c give "a, b and c".
  for (size_t i = 0; i < words.size(); ++i)
    text += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
  return text;
}

std::string strictSignatureProblem(const std::string& signature) {
  std::string text = signature;
  // Only one newline is dropped: in "s32\n\n" the second stays in the piece, which is then
  // refused.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.empty()) return "";
  size_t start = 0;
  for (size_t index = 0;; ++index) {
    const size_t comma = text.find(',', start);
    const std::string piece =
        text.substr(start, comma == std::string::npos ? comma : comma - start);
    // For "s32,,f32" the second piece is empty and is reported as argument 1, offset 4. A comma at
    // the very end leaves an empty last piece, which is refused too.
    if (!isValidWord(piece)) {
      const std::string where =
          "(argument " + std::to_string(index) + ", offset " + std::to_string(start) + ")";
      std::string what =
          piece.empty()
              ? "the signature has an empty word " + where
              : "the signature word " + kx_compiler::quoted(piece.data(), piece.size()) + " " +
                    where +
                    (isDouble(piece) ? ": there is no word for a double" : " is not a type word");
      return what + "; the valid words are " + signatureWordList() +
             " (an empty signature has no arguments)";
    }
    if (comma == std::string::npos) return "";
    start = comma + 1;
  }
}

std::vector<SignatureFinding> lintSignature(const char* text, size_t size) {
  std::vector<SignatureFinding> findings;
  if (text == nullptr || size == 0) return findings;
  const std::string all(text, size);
  // The newline is left out by moving end, not by cutting the text, so offsets still count from
  // the section's first byte.
  const size_t end = all.back() == '\n' ? size - 1 : size;
  size_t start = 0;
  while (start < end) {
    size_t comma = all.find(',', start);
    const bool last = comma == std::string::npos || comma >= end;
    if (last) comma = end;
    const std::string piece = all.substr(start, comma - start);
    if (!isValidWord(piece)) {
      SignatureFinding f;
      f.offset = start;
      f.word = piece;
      f.readAs = readAsText(piece);
      f.message = causeOf(piece) + "; it is read as " + f.readAs;
      findings.push_back(f);
    }
    if (last) break;
    start = comma + 1;
    // A final comma adds no argument, so the loop would end without mentioning it. In "s32,\n" end
    // is 4 and start becomes 4, which gives a finding at offset 3. A lone "," gives two findings
    // at offset 0: the empty piece and the final comma.
    if (start == end) {
      SignatureFinding f;
      f.offset = comma;
      f.word = ",";
      f.readAs = "no argument";
      f.message = "ends the signature, and no argument follows it";
      findings.push_back(f);
    }
  }
  return findings;
}

std::string describeSignatureFinding(const SignatureFinding& f) {
  // The length is passed along so that a NUL inside the word does not cut it short.
  return "offset " + std::to_string(f.offset) + ": " +
         kx_compiler::quoted(f.word.data(), f.word.size()) + " " + f.message;
}

bool signatureCodes(const std::string& text, std::vector<uint64_t>& codes,
                    kx_compiler::Diagnostics* diag) {
  KernelFuncList* list = parseKernelSignature(text.data(), text.size(), diag);
  if (list == nullptr) return false;
  const KernelFunc& f = list->entries[0];
  // The codes are copied before their array is freed; when the parse fails, codes keeps its former
  // content.
  codes.assign(f.argTypes, f.argTypes + f.argCount);
  std::free(f.argTypes);
  std::free(list->entries);
  std::free(list);
  return true;
}

}  // namespace kxc_tools
