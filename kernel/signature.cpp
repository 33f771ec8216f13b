// Signature pieces are classified by their type letter, their width (the
// first run of digits 1-9) and a final "p" for pointers.
#include "signature.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
ArgTypeCode widthBits(char letter, uint32_t width) {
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

ArgTypeCode classBits(const char* piece, size_t size) {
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

bool isRunDigit(char c) { return static_cast<unsigned char>(c - '1') <= 8; }

// Classifies the piece that starts at piece and ends at the next comma or
// at end, in one pass; *stop receives its end. False when the width run
// exceeds 2147483647 (*stop is then not set).
inline bool classifyAt(const char* piece, const char* end, const char** stop, ArgTypeCode* code) {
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

}  // namespace

}  // namespace kx_compiler

namespace {

constexpr const char* kInfoSection = "section .qova.kernel.info";

std::string pieceContext(uint64_t index) {
  return std::string(kInfoSection) + ", piece " + std::to_string(index);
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
      d.error(kInfoSection, "has " + std::to_string(size) + " bytes but no address");
    });
    return nullptr;
  }
  if (size != 0 && text[size - 1] == '\n') --size;

  // Pieces: one per comma, plus the rest when it is not empty.
  const char* end = text + size;
  uint64_t pieces = static_cast<uint64_t>(std::count(text, end, ','));
  const char* rest = end;  // just past the last comma, or the text itself
  while (rest > text && rest[-1] != ',') --rest;
  if (end != rest) ++pieces;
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
  for (; ok && classified < pieces; ++classified) {
    const char* stop = nullptr;
    ok = kx_compiler::classifyAt(piece, end, &stop, &codes[classified]);
    if (ok && stop < end) piece = stop + 1;  // never past end
  }
  if (diag != nullptr) {
    if (!allocated)
      kx_compiler::tell(diag, [pieces](kx_compiler::Diagnostics& d) {
        d.error(kInfoSection,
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
