// Signature pieces are classified by their type letter, their width (the
// first run of digits 1-9) and a final "p" for pointers.
#include "signature.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "../common/kernel_sections.h"
#include "../common/type_words.h"

namespace kx_compiler {

DigitRun findWidthRun(const char* text, size_t size) {
  size_t i = 0;
  while (i < size && (text[i] < '1' || text[i] > '9')) ++i;
  size_t start = i;
  while (i < size && text[i] >= '1' && text[i] <= '9') ++i;
  return DigitRun{start, i - start};
}

namespace {

// Bits that the width gives, by type letter; bit 39 for a width the letter
// does not accept.
constexpr ArgTypeCode widthBits(char letter, uint32_t width) {
  switch (letter) {
    case 'f':
      return width == 32 ? KX_TY_FLOAT : KX_TY_UNRECOGNISED;
    case 'u':
    case 's':
      switch (width) {
        case 8:
          return KX_TY_INT8;
        case 16:
          return KX_TY_INT16;
        case 32:
          return KX_TY_INT32;
        case 64:
          return KX_TY_INT64;
        default:
          return KX_TY_UNRECOGNISED;
      }
    case 'h':
      return width == 32 ? KX_TY_H32 : 0;
    case 'j':
      return width == 64 ? KX_TY_J64 : 0;
    default:
      return 0;
  }
}

constexpr ArgTypeCode classBits(const char* piece, size_t size) {
  if (size == 0) return KX_TY_UNRECOGNISED;
  switch (piece[0]) {
    case 'f':
      return KX_TY_FLOAT;
    case 'u':
      return KX_TY_UNSIGNED;
    case 's':
    case 'j':
      return 0;
    default:
      return KX_TY_UNRECOGNISED;
  }
}

}  // namespace

namespace {

constexpr bool isRunDigit(char c) { return static_cast<unsigned char>(c - '1') <= 8; }

// Classifies the piece that starts at piece and ends at the next comma or
// at end, in one pass; *stop receives its end. False when the width run
// exceeds 2147483647 (*stop is then not set).
constexpr bool classifyAt(const char* piece, const char* end, const char** stop,
                          ArgTypeCode* code) {
  const char* q = piece;
  while (q < end && *q != ',' && !isRunDigit(*q)) ++q;
  const bool hasRun = q < end && isRunDigit(*q);
  uint64_t width = 0;
  for (; q < end && isRunDigit(*q); ++q) {
    width = width * 10 + static_cast<uint64_t>(*q - '0');
    if (width > 2147483647) return false;
  }
  while (q < end && *q != ',') ++q;
  *stop = q;
  const size_t size = static_cast<size_t>(q - piece);
  ArgTypeCode bits = classBits(piece, size) |
                     ((size != 0 && piece[size - 1] == 'p') ? KX_TY_POINTER : KX_TY_VALUE);
  bits |= hasRun ? widthBits(piece[0], static_cast<uint32_t>(width)) : KX_TY_UNRECOGNISED;
  *code = bits;
  return true;
}

// ---- Fast path: the known type words -------------------------------------
//
// A piece is looked up, as its first bytes and its length, in a hash table
// of the recognised type words, whose codes classifyAt itself gives at
// compile time; a piece that is not one of them takes classifyAt.

constexpr size_t kWordSlotBits = 5;
constexpr uint64_t kWordHash = 0x9fe36fe9bd97e03dULL;
// A word's key: its bytes (little-endian) and its length in the top byte.
constexpr uint64_t wordKey(uint64_t bytes, size_t length) { return bytes | uint64_t{length} << 56; }

constexpr size_t wordSlot(uint64_t key) {
  return static_cast<size_t>((key * kWordHash) >> (64 - kWordSlotBits));
}

struct KnownWord {
  uint64_t key = ~uint64_t{0};  // a free slot: no piece has this key
  ArgTypeCode code = 0;
};

struct KnownWordTable {
  KnownWord slots[size_t{1} << kWordSlotBits];
  bool collides = false;
};

constexpr size_t wordLength(const char* word) {
  size_t length = 0;
  while (word[length] != '\0') ++length;
  return length;
}

// The code classifyAt gives a whole word.
constexpr ArgTypeCode codeOfWord(const char* word) {
  const char* stop = nullptr;
  ArgTypeCode code = 0;
  classifyAt(word, word + wordLength(word), &stop, &code);
  return code;
}

// The words of type_words.def that the import recognises, value and
// pointer forms.
constexpr KnownWordTable makeKnownWordTable() {
  KnownWordTable table{};
  for (const TypeWord& w : kTypeWords) {
    if (!w.recognised) continue;
    for (const char* word : {w.value, w.pointer}) {
      const size_t length = wordLength(word);
      uint64_t bytes = 0;
      for (size_t i = 0; i < length; ++i)
        bytes |= uint64_t{static_cast<unsigned char>(word[i])} << (8 * i);
      const uint64_t key = wordKey(bytes, length);
      KnownWord& slot = table.slots[wordSlot(key)];
      table.collides |= slot.key != KnownWord{}.key;
      slot = KnownWord{key, codeOfWord(word)};
    }
  }
  return table;
}

constexpr KnownWordTable kKnownWordTable = makeKnownWordTable();
static_assert(!kKnownWordTable.collides, "each known type word needs a slot of its own");

// Whether type_words.def says of each word what the classifier gives it.
constexpr bool typeWordsAgreeWithClassifier() {
  for (const TypeWord& w : kTypeWords)
    for (const char* word : {w.value, w.pointer})
      if (((codeOfWord(word) & KX_TY_UNRECOGNISED) == 0) != w.recognised) return false;
  return true;
}
static_assert(typeWordsAgreeWithClassifier(),
              "a type word is recognised exactly when the classifier gives it no bit 39");

struct TypeWordCodes {
  ArgTypeCode value[kTypeWordCount];
  ArgTypeCode pointer[kTypeWordCount];
};

constexpr TypeWordCodes makeTypeWordCodes() {
  TypeWordCodes codes{};
  for (size_t i = 0; i < kTypeWordCount; ++i) {
    codes.value[i] = codeOfWord(kTypeWords[i].value);
    codes.pointer[i] = codeOfWord(kTypeWords[i].pointer);
  }
  return codes;
}

constexpr TypeWordCodes kTypeWordCodes = makeTypeWordCodes();

// Eight bytes at p as a little-endian number.
inline uint64_t loadLittleEndian(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// The last bytes before end (fewer than 8), then commas.
[[gnu::noinline]] uint64_t loadTail(const char* piece, const char* end) {
  char bytes[8];
  std::memset(bytes, ',', 8);
  std::memcpy(bytes, piece, static_cast<size_t>(end - piece));
  return loadLittleEndian(bytes);
}

// Masks of the low n bytes, n = 0..7.
constexpr uint64_t kLowBytes[8] = {
    0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFFULL, 0xFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFULL};

// The known word that the 8 bytes v (little-endian) start with, followed
// by a comma: true with its length and code; false for anything else.
inline bool lookUpKnownWord(uint64_t v, size_t* length, ArgTypeCode* code) {
  // The lowest byte equal to ',' (exact for the first one); byte 7 when
  // there is none, which no word's length matches either.
  const uint64_t x = v ^ 0x2C2C2C2C2C2C2C2CULL;
  const uint64_t commas =
      ((x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL) | (uint64_t{1} << 63);
  const size_t n = static_cast<size_t>(__builtin_ctzll(commas)) / 8;
  const uint64_t key = (v & kLowBytes[n]) | uint64_t{n} << 56;
  const KnownWord& slot = kKnownWordTable.slots[wordSlot(key)];
  if (slot.key != key) return false;
  *length = n;
  *code = slot.code;
  return true;
}

// classifyAt for a piece that is one of the known words: true with the
// code and *stop; false for anything else (nothing is set).
inline bool classifyKnownAt(const char* piece, const char* end, const char** stop,
                            ArgTypeCode* code) {
  const uint64_t v = end - piece >= 8 ? loadLittleEndian(piece) : loadTail(piece, end);
  size_t length = 0;
  if (!lookUpKnownWord(v, &length, code)) return false;
  *stop = piece + length;
  return true;
}

// Texts up to this size are classified in one pass over a padded copy.
constexpr size_t kShortText = 128;

// One pass over a short text (size <= kShortText, not null): its pieces
// and their codes, the known words looked up and the rest through
// classifyAt. False when a piece fails, which the full parse then reports.
bool classifyShortText(const char* text, size_t size, ArgTypeCode* codes, uint64_t* pieces) {
  char copy[kShortText + 8];  // commas after the text, so that 8-byte reads stay inside
  std::memcpy(copy, text, size);
  std::memset(copy + size, ',', 8);
  const char* end = copy + size;
  uint64_t n = 0;
  for (const char* piece = copy; piece < end; ++n) {
    size_t length = 0;
    const char* stop = nullptr;
    if (lookUpKnownWord(loadLittleEndian(piece), &length, &codes[n]))
      stop = piece + length;
    else if (!classifyAt(piece, end, &stop, &codes[n]))
      return false;
    piece = stop + 1;  // past the comma; past end after the last piece
  }
  *pieces = n;
  return true;
}

// Commas in [text, end), eight bytes at a time.
inline uint64_t countCommas(const char* text, const char* end) {
  uint64_t n = 0;
  const char* p = text;
  for (; end - p >= 8; p += 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    const uint64_t x = v ^ 0x2C2C2C2C2C2C2C2CULL;
    // High bit of each zero byte of x, exactly.
    const uint64_t t =
        ~(((x & 0x7F7F7F7F7F7F7F7FULL) + 0x7F7F7F7F7F7F7F7FULL) | x | 0x7F7F7F7F7F7F7F7FULL);
    n += ((t >> 7) * 0x0101010101010101ULL) >> 56;  // the sum of the 0/1 bytes
  }
  for (; p < end; ++p) n += *p == ',';
  return n;
}

}  // namespace

ArgTypeCode typeWordCode(size_t index, bool pointer) {
  return pointer ? kTypeWordCodes.pointer[index] : kTypeWordCodes.value[index];
}

}  // namespace kx_compiler

namespace {

std::string infoContext() { return std::string("section ") + kx_compiler::kSignatureSection; }

std::string pieceContext(uint64_t index) {
  return infoContext() + ", piece " + std::to_string(index);
}

// Tells the sink which of the first `count` pieces classify as unrecognised
// and, when the last of them failed, why; each message through tell(), so
// that one that cannot be built is lost alone.
void describePieces(const char* text, const char* end, const ArgTypeCode* codes, uint64_t count,
                    bool lastOk, kx_compiler::Diagnostics* diag) {
  const char* piece = text;
  for (uint64_t k = 0; k < count; ++k) {
    const char* stop = piece;
    while (stop < end && *stop != ',') ++stop;
    const size_t length = static_cast<size_t>(stop - piece);
    const uint64_t at = static_cast<uint64_t>(piece - text);
    if (k + 1 == count && !lastOk) {
      kx_compiler::DigitRun run = kx_compiler::findWidthRun(piece, length);
      kx_compiler::tell(diag, [&](kx_compiler::Diagnostics& d) {
        d.error(pieceContext(k),
                "width " + kx_compiler::quoted(piece + run.offset, run.length) +
                    " does not fit in a 32-bit signed integer (above 2147483647)",
                at + run.offset);
      });
    } else if (codes[k] & KX_TY_UNRECOGNISED) {
      char hex[24];
      std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(codes[k]));
      kx_compiler::tell(diag, [&](kx_compiler::Diagnostics& d) {
        d.warning(pieceContext(k),
                  "type word " + kx_compiler::quoted(piece, length) + " is not recognised (code " +
                      hex + ", bit 39 set)",
                  at);
      });
    }
    if (stop < end) piece = stop + 1;  // past the comma; the last piece has none
  }
}

}  // namespace

KernelFuncList* parseKernelSignature(const char* text, uint64_t size,
                                     kx_compiler::Diagnostics* diag) {
  if (text == nullptr && size != 0) {
    kx_compiler::tell(diag, [size](kx_compiler::Diagnostics& d) {
      d.error(infoContext(), "has " + std::to_string(size) + " bytes but no address");
    });
    return nullptr;
  }
  if (size != 0 && text[size - 1] == '\n') --size;

  // Pieces: one per comma, plus the rest when it is not empty. A short text
  // is classified here, in the same pass.
  const char* end = text + size;
  ArgTypeCode shortCodes[kx_compiler::kShortText + 1];
  uint64_t pieces = 0;
  const bool isShort = size != 0 && size <= kx_compiler::kShortText &&
                       kx_compiler::classifyShortText(text, size, shortCodes, &pieces);
  if (!isShort) {
    pieces = kx_compiler::countCommas(text, end);
    if (size != 0 && end[-1] != ',') ++pieces;  // the rest after the last comma
  }
  if (pieces > UINT32_MAX) return nullptr;

  auto* list = static_cast<KernelFuncList*>(std::malloc(sizeof(KernelFuncList)));
  auto* func = static_cast<KernelFunc*>(std::malloc(sizeof(KernelFunc)));
  ArgTypeCode* codes = nullptr;
  if (pieces != 0) codes = static_cast<ArgTypeCode*>(std::malloc(pieces * sizeof(ArgTypeCode)));
  bool ok = list != nullptr && func != nullptr && (pieces == 0 || codes != nullptr);

  // Classify; the sink, if any, hears of the pieces afterwards, so that the
  // loop is the same with and without one.
  const char* piece = text;
  uint64_t classified = 0;
  const bool allocated = ok;
  if (isShort && ok) {
    std::memcpy(codes, shortCodes, pieces * sizeof(ArgTypeCode));
    classified = pieces;
  }
  for (; ok && classified < pieces; ++classified) {
    const char* stop = nullptr;
    ok = kx_compiler::classifyKnownAt(piece, end, &stop, &codes[classified]) ||
         kx_compiler::classifyAt(piece, end, &stop, &codes[classified]);
    if (ok && stop < end) piece = stop + 1;  // never past end
  }
  if (diag != nullptr) {
    if (!allocated)
      kx_compiler::tell(diag, [pieces](kx_compiler::Diagnostics& d) {
        d.error(infoContext(),
                "out of memory for the signature of " + std::to_string(pieces) + " arguments");
      });
    else
      describePieces(text, end, codes, classified, ok, diag);
  }
  if (!ok) {
    std::free(codes);
    std::free(func);
    std::free(list);
    return nullptr;
  }
  func->argCount = static_cast<uint32_t>(pieces);
  func->argTypes = codes;
  list->count = 1;
  list->entries = func;
  return list;
}
