/*
 * Turns an entry's parameters, as the debug information gives them, into a signature text, and
 * checks an existing signature text against them. Derivation joins the parameters' words with
 * commas, or gathers the reasons why it cannot. Comparison splits the text into pieces and decodes
 * it into codes, then pairs piece, code and parameter by position, so the first two lists must
 * have equal length before any index is used. Both first set aside an entry whose debug
 * information says nothing of its arguments. Results are returned as findings, and no state is
 * kept between calls.
 */
#include "signature_comparison.h"

#include <cstdlib>

#include "common/diagnostics.h"
#include "common/quoted.h"
#include "kernel/signature.h"
#include "support/signature_words.h"

namespace kxc_tools {

namespace {

constexpr const char* kInfoSection = "section .qova.kernel.info";
constexpr const char* kDebugSection = "section .debug_info";

// What a code says of its argument, as far as a C type can say it.
struct WordFacts {
  enum class Class { kSigned, kUnsigned, kFloat, kOther };  // kOther: no C type's word
  // When this is set, cls and bits describe what the pointer points to, not the pointer itself.
  bool pointer = false;
  Class cls = Class::kOther;
  uint32_t bits = 0;
};

WordFacts factsOf(ArgTypeCode code) {
  WordFacts f;
  f.pointer = (code & KX_TY_POINTER) != 0;
  // The pointer bit is already recorded here, so such a code can still be told apart as pointer or
  // value, while its class stays kOther and its bits 0.
  if (code & (KX_TY_UNRECOGNISED | KX_TY_H32 | KX_TY_J64)) return f;
  if (code & KX_TY_FLOAT) {
    f.cls = WordFacts::Class::kFloat;
    f.bits = 32;
    return f;
  }
  // Widest first, and the first bit found decides. KX_TY_INT16 with KX_TY_UNSIGNED gives 16 bits
  // and kUnsigned; a code with none of the four widths stays kOther with 0 bits.
  const ArgTypeCode widths[] = {KX_TY_INT64, KX_TY_INT32, KX_TY_INT16, KX_TY_INT8};
  const uint32_t bits[] = {64, 32, 16, 8};
  for (int i = 0; i < 4; ++i)
    if (code & widths[i]) {
      f.bits = bits[i];
      f.cls = (code & KX_TY_UNSIGNED) ? WordFacts::Class::kUnsigned : WordFacts::Class::kSigned;
      break;
    }
  return f;
}

// The codes of text as the library's parser gives them; empty when it
// refuses the text.
std::vector<ArgTypeCode> codesOf(const std::string& text) {
  std::vector<ArgTypeCode> codes;
  // Cleared on refusal, so that callers can recognise a refused text by its count of codes,
  // whatever the parser left in the list.
  if (!signatureCodes(text, codes)) codes.clear();
  return codes;
}

struct Piece {
  std::string text;
  // Where the piece starts, in bytes from the start of the signature text; findings report it.
  uint64_t offset;
};

// The pieces as the parser splits them: one final newline dropped, a
// trailing comma adding none.
std::vector<Piece> piecesOf(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::vector<Piece> pieces;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    if (comma == std::string::npos) break;
    pieces.push_back({text.substr(start, comma - start), start});
    start = comma + 1;
  }
  // What follows the last comma counts only if it is not empty: "a,b," gives pieces at offsets 0
  // and 2, and an empty text gives none. An empty piece before a comma is kept, so ",a" gives two.
  if (start < text.size()) pieces.push_back({text.substr(start), start});
  return pieces;
}

std::string wordQuoted(const std::string& word) {
  return kx_compiler::quoted(word.data(), word.size());
}

// Needed only when two classes differ and neither is a float, since differences() deals with
// floats before it asks for a name.
const char* className(WordFacts::Class c) {
  switch (c) {
    case WordFacts::Class::kSigned:
      return "signed";
    case WordFacts::Class::kUnsigned:
      return "unsigned";
    default:
      return "other";
  }
}

// The differences of one word from its parameter's word, one message each.
std::vector<std::string> differences(const Piece& piece, ArgTypeCode have,
                                     const std::string& want) {
  const WordFacts h = factsOf(have);
  // want must be a word the parser accepts, because at(0) throws on an empty list.
  // compareSignature passes over parameters without a word before it calls this.
  const WordFacts w = factsOf(codesOf(want).at(0));
  const std::string word = "the word " + wordQuoted(piece.text);
  const std::string tail = " (its word is " + want + ")";
  // A pointer against a value is reported alone: the width and sign of a pointee say nothing
  // useful beside those of a value.
  if (h.pointer != w.pointer)
    return {
        word +
        (h.pointer ? " is a pointer, the C type a value" : " is a value, the C type a pointer") +
        tail};
  // Comes before the width test, which would otherwise report such a word as having 0 bits.
  if (h.cls == WordFacts::Class::kOther) return {word + " is no word a C type gives" + tail};
  const std::string what = h.pointer ? " points to " : " is ";
  const std::string theType = h.pointer ? ", the C type to " : ", the C type ";
  const bool hFloat = h.cls == WordFacts::Class::kFloat, wFloat = w.cls == WordFacts::Class::kFloat;
  if (hFloat != wFloat)
    return {word + what + (hFloat ? "a float" : "an integer") + theType +
            (wFloat ? "a float" : "an integer") + tail};
  // Only here can two messages arise: an unsigned 16-bit word for a signed 32-bit parameter
  // differs in both width and sign. The list stays empty when the word fits.
  std::vector<std::string> found;
  if (h.bits != w.bits)
    found.push_back(word + what + std::to_string(h.bits) + " bits" + theType +
                    std::to_string(w.bits) + " bits" + tail);
  if (h.cls != w.cls) {
    const std::string kind = h.pointer ? " integers" : "";
    found.push_back(word + what + className(h.cls) + kind + theType + className(w.cls) + kind +
                    tail);
  }
  return found;
}

// An entry without a prototype whose DIE lists no parameter: defined as
// f() or, as often, compiled with GCC's -g1, which drops the parameters and
// the prototype mark of every function. Either way the debug information
// says nothing of the arguments; "" when it does.
std::string parametersUnknown(const EntryParameters& entry) {
  // Any one of these shows that the parameters were described: f(void) is prototyped, and a K&R
  // definition with parameters lists them.
  if (entry.prototyped || !entry.parameters.empty() || entry.parametersOmitted != 0 ||
      entry.variadic)
    return "";
  const std::string name = kx_compiler::escaped(entry.entry);
  return name + " has no prototype and its debug information lists no parameter: it is defined " +
         "as " + name + "() (declare it " + name + "(void)), or compiled with -g1, which " +
         "leaves parameters out (compile with -g)";
}

}  // namespace

// Gives, for example, parameter 2 "n" (uint32_t). Dots mark a name or type that was cut, and an
// unnamed parameter has no quoted part.
std::string parameterLabel(const EntryParameter& p) {
  std::string label = "parameter " + std::to_string(p.index);
  if (!p.name.empty())
    label += " \"" + kx_compiler::escaped(p.name) + (p.nameBytesOmitted ? "...\"" : "\"");
  return label + " (" + kx_compiler::escaped(p.cType) + (p.cTypeBytesOmitted ? "...)" : ")");
}

// Returns nullopt when refused, with the reasons in refusal unless that is null. An empty text is
// a success: the signature of a prototyped function without parameters.
std::optional<std::string> deriveSignature(const EntryParameters& entry, std::string* refusal) {
  std::string text, refused;
  if (std::string unknown = parametersUnknown(entry); !unknown.empty())
    refused = unknown;
  else if (entry.variadic)
    refused = kx_compiler::escaped(entry.entry) +
              " is variadic: the arguments its ... takes have no type in the " +
              "debug information";
  else if (!entry.prototyped && !entry.parameters.empty())
    refused = kx_compiler::escaped(entry.entry) +
              " is a K&R definition (no prototype): its callers pass the arguments after the "
              "default promotions (float as double, char and short as int), not as it declares "
              "them; give it a prototype";
  else if (entry.parametersOmitted != 0)
    refused = kx_compiler::escaped(entry.entry) + " has " +
              std::to_string(entry.parameters.size() + entry.parametersOmitted) +
              " parameters, more than the " + std::to_string(kMaxParameters) + " the tools read";
  // Runs even after a refusal above, so that one message names every parameter read that lacks a
  // word; the text built meanwhile is then dropped.
  for (const EntryParameter& p : entry.parameters) {
    if (p.word.empty()) {
      refused += (refused.empty() ? "" : "; ") + parameterLabel(p) + " has no type word (" +
                 p.noWordReason + ")";
      continue;
    }
    text += (text.empty() ? "" : ",") + p.word;
  }
  if (!refused.empty()) {
    if (refusal) *refusal = refused;
    return std::nullopt;
  }
  return text;
}

std::vector<DebugFinding> derivationNotes(const EntryParameters& entry) {
  std::vector<DebugFinding> notes;
  std::string why;
  const std::optional<std::string> derived = deriveSignature(entry, &why);
  const size_t n = entry.parameters.size() + entry.parametersOmitted;
  // This note is given whether or not a signature was derived; it ends with the signature or with
  // the reason for having none.
  notes.push_back(
      {DebugFinding::Kind::kNote, kDebugSection, std::nullopt,
       "entry function " + kx_compiler::escaped(entry.entry) + " (" + entry.chosenBy + "), " +
           std::to_string(n) + (n == 1 ? " parameter" : " parameters") +
           (derived ? ", signature " + (derived->empty() ? "(empty)" : *derived) : ": " + why)});
  bool pointer = false;
  for (const EntryParameter& p : entry.parameters) {
    // A pointer word is recognised by its last letter, p.
    if (!p.word.empty() && p.word.back() == 'p') pointer = true;
    if (!p.note.empty())
      notes.push_back({DebugFinding::Kind::kNote, kDebugSection, std::nullopt,
                       parameterLabel(p) + " is " + p.word + ": " + p.note});
  }
  // Said once for the entry, however many pointers it takes.
  if (pointer && entry.pointerBytes == 8)
    notes.push_back({DebugFinding::Kind::kNote, kDebugSection, std::nullopt,
                     "on rv64 a pointer argument is 8 bytes, while kxGetTySize gives 4 for every "
                     "pointer word"});
  return notes;
}

std::vector<DebugFinding> compareSignature(const std::string& signatureText,
                                           const EntryParameters& entry) {
  std::vector<DebugFinding> found;
  const std::vector<Piece> pieces = piecesOf(signatureText);
  const std::vector<ArgTypeCode> codes = codesOf(signatureText);
  // A refused text has no codes but at least one piece. Past this line codes[i] belongs to
  // pieces[i], which the loop at the end relies on.
  if (codes.size() != pieces.size()) return found;  // refused by the parser, which says why
  if (std::string unknown = parametersUnknown(entry); !unknown.empty()) {
    // Without words there is nothing to compare, so an empty signature gets no warning here.
    if (!pieces.empty())
      found.push_back({DebugFinding::Kind::kWarning, kInfoSection, std::nullopt,
                       "the " + std::to_string(pieces.size()) +
                           (pieces.size() == 1 ? " word" : " words") +
                           " cannot be compared with the debug information: " + unknown});
    return found;
  }
  // Includes the parameters that were counted but not read, so n can be larger than
  // entry.parameters.size().
  const size_t n = entry.parameters.size() + entry.parametersOmitted;
  if (entry.variadic)
    found.push_back({DebugFinding::Kind::kWarning, kInfoSection, std::nullopt,
                     kx_compiler::escaped(entry.entry) + " is variadic: " +
                         (pieces.size() > n ? "the words after its " + std::to_string(n) +
                                                  " named parameters go to its ..., whose "
                                                  "arguments the debug information does not type"
                                            : "no word describes the arguments its ... takes")});
  // Surplus words of a variadic entry were dealt with just above, but too few words are still
  // reported for it.
  if (pieces.size() != n && !(entry.variadic && pieces.size() > n)) {
    std::string message = "has " + std::to_string(pieces.size()) +
                          (pieces.size() == 1 ? " word" : " words") + " for the " +
                          std::to_string(n) + (n == 1 ? " parameter" : " parameters") + " of " +
                          kx_compiler::escaped(entry.entry);
    // Bounded by the parameters read, not by n, since the omitted ones have nothing to label.
    for (size_t i = pieces.size(); i < entry.parameters.size(); ++i) {
      const EntryParameter& p = entry.parameters[i];
      message += (i == pieces.size() ? "; no word for " : ", ") + parameterLabel(p) +
                 (p.word.empty() ? "" : " = " + p.word);
    }
    // With three words for two parameters, this names word 2, counting from 0.
    if (pieces.size() > n) {
      message += pieces.size() - n == 1 ? "; word " : "; words ";
      for (size_t i = n; i < pieces.size(); ++i)
        message += (i == n ? "" : ", ") + std::to_string(i) + " " + wordQuoted(pieces[i].text);
      message += pieces.size() - n == 1 ? " describes no parameter" : " describe no parameter";
    }
    found.push_back({DebugFinding::Kind::kWarning, kInfoSection, std::nullopt, message});
  }
  // Stops at the shorter list; the count message covers the rest, so a wrong count does not hide
  // wrong words among the pairs.
  for (size_t i = 0; i < pieces.size() && i < entry.parameters.size(); ++i) {
    const EntryParameter& p = entry.parameters[i];
    const std::string context = std::string(kInfoSection) + ", piece " + std::to_string(i);
    if (p.word.empty()) {
      found.push_back({DebugFinding::Kind::kWarning, context, pieces[i].offset,
                       parameterLabel(p) + ": the word " + wordQuoted(pieces[i].text) +
                           " cannot describe it: " + p.noWordReason + " has no type word"});
      continue;
    }
    // p.word follows the declared type, but callers pass the promoted one, so comparing the two
    // words would mislead.
    if (!p.promotedTo.empty()) {
      found.push_back({DebugFinding::Kind::kWarning, context, pieces[i].offset,
                       parameterLabel(p) + ": " + kx_compiler::escaped(entry.entry) +
                           " is a K&R definition, so the argument arrives promoted to " +
                           p.promotedTo + ", which the word " + wordQuoted(pieces[i].text) +
                           " does not describe"});
      continue;
    }
    for (const std::string& d : differences(pieces[i], codes[i], p.word))
      found.push_back(
          {DebugFinding::Kind::kWarning, context, pieces[i].offset, parameterLabel(p) + ": " + d});
  }
  return found;
}

// Builds lines such as "warning: section .qova.kernel.info, piece 1, offset 4: ..."; the offset is
// left out for findings about the whole signature or entry.
std::string formatFinding(const DebugFinding& f) {
  std::string text = f.kind == DebugFinding::Kind::kWarning ? "warning: " : "note: ";
  text += f.context;
  if (f.offset) text += ", offset " + std::to_string(*f.offset);
  return text + ": " + f.message;
}

}  // namespace kxc_tools
