// The signature parser: pieces, codes, failures, and the width scan checked
// against std::regex.
#include "kernel/signature.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace {

// ok is kept apart from codes because an empty text parses successfully and yields no codes, which
// must not look like a failure.
struct Parsed {
  bool ok;
  std::vector<ArgTypeCode> codes;
};

// Runs the parser and copies the codes out before releasing its result. The caller owns three
// separate blocks, and they are freed from the inside out, since argTypes is reached through
// entries and entries through list. A null list means the text was refused.
Parsed parse(const std::string& text) {
  KernelFuncList* list = parseKernelSignature(text.data(), text.size());
  if (list == nullptr) return {false, {}};
  EXPECT_EQ(list->count, 1u);
  const KernelFunc& f = list->entries[0];
  Parsed p{true, std::vector<ArgTypeCode>(f.argTypes, f.argTypes + f.argCount)};
  std::free(f.argTypes);
  std::free(list->entries);
  std::free(list);
  return p;
}

struct PieceCase {
  std::string piece;
  ArgTypeCode code;
};

class PieceCode : public ::testing::TestWithParam<PieceCase> {};

// The index goes in along with the text because pieces such as "u8\n" and "u8\r" differ only in
// characters a test name cannot show.
std::string pieceName(const ::testing::TestParamInfo<PieceCase>& info) {
  return kxc_test::caseName(info.index, info.param.piece);
}

// A piece without any comma must come out as exactly one argument.
TEST_P(PieceCode, AsTheOnlyArgument) {
  Parsed p = parse(GetParam().piece);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.codes.size(), 1u);
  EXPECT_EQ(p.codes[0], GetParam().code) << std::hex << "got 0x" << p.codes[0];
}

// The codes are sums: 0x800 for a value or 0x400 for a pointer, the width as a number, and 1 for
// the unsigned kinds. So u16 is 0x800 + 0x10 + 1 = 0x811 and u16p is 0x411. f32 has 0x80 in place
// of a width, and j64 a high bit of its own.
INSTANTIATE_TEST_SUITE_P(
    Words, PieceCode,
    ::testing::Values(PieceCase{"u8", 0x809}, PieceCase{"u16", 0x811}, PieceCase{"u32", 0x821},
                      PieceCase{"u64", 0x841}, PieceCase{"s8", 0x808}, PieceCase{"s16", 0x810},
                      PieceCase{"s32", 0x820}, PieceCase{"s64", 0x840}, PieceCase{"f32", 0x880},
                      PieceCase{"j64", 0x400000000800}, PieceCase{"u8p", 0x409},
                      PieceCase{"u16p", 0x411}, PieceCase{"u32p", 0x421}, PieceCase{"u64p", 0x441},
                      PieceCase{"s8p", 0x408}, PieceCase{"s16p", 0x410}, PieceCase{"s32p", 0x420},
                      PieceCase{"s64p", 0x440}, PieceCase{"f32p", 0x480},
                      PieceCase{"j64p", 0x400000000400}),
    pieceName);

// The first character gives the kind, the first run of digits 1 to 9 gives the width, and a last
// character of p makes a pointer. A zero ends the run, so u80 reads as 8 and s016 as 16, but u608
// reads as 6, which is no known width and sets 0x8000000000. Only the very last character counts
// for p: "u32 p" is a pointer, while "s64ps" and "u8p" followed by a NUL are not. "u8p\n" is one
// because the final newline is dropped first.
INSTANTIATE_TEST_SUITE_P(
    Oddities, PieceCode,
    ::testing::Values(
        PieceCase{"f16", 0x8000000880}, PieceCase{"f64", 0x8000000880},
        PieceCase{"u7", 0x8000000801}, PieceCase{"u80", 0x809}, PieceCase{"s016", 0x810},
        PieceCase{"u608", 0x8000000801}, PieceCase{"u8x16", 0x809}, PieceCase{"h32", 0x18000000800},
        PieceCase{"h16", 0x8000000800}, PieceCase{"j32", 0x800}, PieceCase{"j", 0x8000000800},
        PieceCase{"x32", 0x8000000800}, PieceCase{"up", 0x8000000401}, PieceCase{"p", 0x8000000400},
        PieceCase{" f32", 0x8000000800}, PieceCase{"F32", 0x8000000800},
        PieceCase{"u", 0x8000000801}, PieceCase{"f", 0x8000000880}, PieceCase{"8u", 0x8000000800},
        PieceCase{"s2147483647", 0x8000000800}, PieceCase{"u8\n", 0x809}, PieceCase{"u8\r", 0x809},
        PieceCase{std::string("u\0"
                              "8",
                              3),
                  0x809},
        PieceCase{"u32 p", 0x421}, PieceCase{"f32P", 0x880},
        PieceCase{std::string("u8p\0", 4), 0x809}, PieceCase{std::string("u8\0", 3), 0x809},
        PieceCase{"u8pp", 0x409}, PieceCase{"u16pp", 0x411}, PieceCase{"f32pp", 0x480},
        PieceCase{"u8p\n", 0x409}, PieceCase{"s64ps", 0x840}),
    pieceName);

struct TextCase {
  std::string text;
  std::vector<ArgTypeCode> codes;
};

class SignatureText : public ::testing::TestWithParam<TextCase> {};

TEST_P(SignatureText, SplitsIntoPieces) {
  Parsed p = parse(GetParam().text);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.codes, GetParam().codes);
}

// The code for a piece with neither a known kind nor a known width. Empty pieces between commas
// get it too.
constexpr ArgTypeCode kOther = 0x8000000800;

// A comma ends a piece, and an empty rest after the last comma is not counted: "a,b," has two
// pieces, ",a" has two and "," has one. The final newline goes before splitting, so ",\n\n"
// becomes an empty piece and a piece holding one newline. The byte 0xAC is a comma with the high
// bit set and must not split the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureText,
    ::testing::Values(TextCase{"f32p,u32,s16\n", {0x480, 0x821, 0x810}},
                      TextCase{"u8,u16,u32,u64,s8,s64", {0x809, 0x811, 0x821, 0x841, 0x808, 0x840}},
                      TextCase{"a,b", {kOther, kOther}}, TextCase{"a,b,", {kOther, kOther}},
                      TextCase{"a,,b", {kOther, kOther, kOther}}, TextCase{",a", {kOther, kOther}},
                      TextCase{",", {kOther}}, TextCase{",,", {kOther, kOther}},
                      TextCase{"f32p,", {0x480}}, TextCase{"", {}}, TextCase{"\n", {}},
                      TextCase{"u8\n\n", {0x809}},  // only one final newline goes
                      TextCase{"\n\n", {kOther}}, TextCase{",\n\n", {kOther, kOther}},
                      TextCase{"u8, u8", {0x809, kOther}}, TextCase{",\n", {kOther}},
                      TextCase{"u8,-,u8,-,u8", {0x809, kOther, 0x809, kOther, 0x809}},
                      TextCase{"u8\xAD,u8p,s8\x80,u8\xAC", {0x809, 0x409, 0x808, 0x809}},
                      TextCase{"-,-,-,-,-,-,", {kOther, kOther, kOther, kOther, kOther, kOther}}),
    [](const auto& info) { return kxc_test::caseName(info.index, info.param.text); });

// Each word, and each near miss of one, gives the same code wherever it
// sits: alone, at the end of a longer text, or followed by more pieces, at
// every offset relative to the parser's 8-byte reads.
TEST(Signature, WordsClassifyTheSameAtEveryPosition) {
  std::vector<std::string> words;
  for (const char* w : {"u8", "u16", "u32", "u64", "s8", "s16", "s32", "s64", "f32", "j64", "h32"})
    for (const std::string& tail :
         std::vector<std::string>{"", "p", "pp", "x", "\n", " ", std::string(1, '\0')}) {
      words.push_back(w + tail);
      // Dropping the last character makes the near miss: u16 becomes u1 and u8 becomes a bare u.
      // No word ends up empty, so each one parses alone to exactly one code.
      words.push_back(std::string(w).substr(0, std::string(w).size() - 1) + tail);
    }
  for (const std::string& word : words) {
    Parsed alone = parse(word);
    ASSERT_TRUE(alone.ok) << word;
    ASSERT_EQ(alone.codes.size(), 1u) << word;
    // The word starts at offset + 1, so ten offsets cover each position modulo 8. With offset 0
    // the lead is a lone comma, whose empty piece still takes index 0, which keeps the word at
    // index 1.
    for (size_t offset = 0; offset < 10; ++offset) {
      const std::string lead = std::string(offset, 'q') + ",";
      for (const std::string& after :
           {std::string(), std::string(",u8"), std::string(",,,,,,,,")}) {
        Parsed p = parse(lead + word + after);
        ASSERT_TRUE(p.ok) << word;
        ASSERT_GE(p.codes.size(), 2u) << lead + word + after;
        EXPECT_EQ(p.codes[1], alone.codes[0]) << '"' << lead + word + after << '"';
      }
    }
  }
}

// Texts of every length around the parser's short-text limit, from pieces
// of every kind, give each piece the code it has alone; empty pieces and
// a final comma count as they do in short texts.
TEST(Signature, TextsOfAnyLengthGiveEachPieceItsOwnCode) {
  const std::vector<std::string> vocabulary = {"u8", "u16p", "s64", "f32p", "j64",  "h32",  "-",
                                               "",   "u8p ", "x",   "s016", "u80",  "f32P", "u7",
                                               "9",  "0",    "p",   "u8u",  "s8pp", "u16-"};
  // The seed is fixed and the standard defines the output of mt19937, so a failing text comes back
  // on the next run.
  std::mt19937 random(20261221);
  for (size_t target = 90; target < 300; ++target) {
    std::vector<std::string> pieces;
    std::string text;
    while (text.size() < target) {
      pieces.push_back(vocabulary[random() % vocabulary.size()]);
      // Checking the piece count as well as the text matters when the first piece is empty: the
      // text is then still empty at the second piece, which needs its comma. An empty piece
      // followed by u8 must give ",u8".
      text += (text.empty() && pieces.size() == 1 ? "" : ",") + pieces.back();
    }
    const bool finalComma = target % 3 == 0;
    if (finalComma) text += ",";
    // Without a final comma, an empty last piece leaves the text ending in the comma of the piece
    // before it. With one, that empty piece has its own comma and counts.
    if (!finalComma && pieces.back().empty()) pieces.pop_back();  // an empty rest is no piece
    if (target % 5 == 0) text += "\n";
    std::vector<ArgTypeCode> expected;
    for (const std::string& piece : pieces) {
      Parsed alone = parse(piece);
      // An empty piece parsed alone is an empty text with no codes, but inside a longer text it is
      // an argument of its own.
      expected.push_back(alone.codes.empty() ? kOther : alone.codes[0]);
    }
    Parsed p = parse(text);
    ASSERT_TRUE(p.ok) << text;
    EXPECT_EQ(p.codes, expected) << text.size() << " bytes: \"" << text << '"';
  }
}

// A null pointer with size 0 is valid and gives one function without arguments, while a null
// pointer with a nonzero size is refused in Failures. This calls the parser directly because
// parse() goes through a std::string and cannot pass null.
TEST(Signature, MissingSectionHasNoArguments) {
  KernelFuncList* list = parseKernelSignature(nullptr, 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 1u);
  EXPECT_EQ(list->entries[0].argCount, 0u);
  std::free(list->entries[0].argTypes);
  std::free(list->entries);
  std::free(list);
}

// Widths are accepted up to 2147483647, even when they match no known type. Beyond that the whole
// text is refused, whichever piece holds the number. The run of 400 nines would overflow any
// built-in integer type, so the limit has to hold while digits are still being read.
TEST(Signature, Failures) {
  EXPECT_EQ(parseKernelSignature(nullptr, 5), nullptr);
  EXPECT_FALSE(parse("u99999999999").ok);                 // eleven nines
  EXPECT_FALSE(parse("u8,f32,x2147483648").ok);           // one past the limit, any letter
  EXPECT_FALSE(parse("u8," + std::string(400, '9')).ok);  // a run of any length
  EXPECT_TRUE(parse("x2147483647").ok);
}

// The width scan against the ECMAScript pattern it replaces.
TEST(Signature, WidthScanMatchesTheRegex) {
  const std::regex pattern("[1-9]+");
  std::mt19937 random(20261220);
  // Half of the characters are digits, so that runs, zeros inside runs and several runs in one
  // piece come up often.
  const std::string alphabet = "0123456789ufsjhpx,\n ";
  std::vector<std::string> pieces = {"",   "0", "00",    "u80", "s016", "u608",
                                     "10", "9", "u8x16", "abc", "0001", "1000"};
  for (int i = 0; i < 20000; ++i) {
    std::string piece;
    size_t length = random() % 12;
    for (size_t k = 0; k < length; ++k) piece += alphabet[random() % alphabet.size()];
    pieces.push_back(piece);
  }
  for (const std::string& piece : pieces) {
    std::smatch match;
    bool found = std::regex_search(piece, match, pattern);
    kx_compiler::DigitRun run = kx_compiler::findWidthRun(piece.data(), piece.size());
    // A length of 0 means that no run was found, and the offset is then not checked. Otherwise the
    // run must be the leftmost one at its full length: for u608 that is offset 1 and length 1.
    ASSERT_EQ(run.length != 0, found) << '"' << piece << '"';
    if (found) {
      EXPECT_EQ(run.offset, static_cast<size_t>(match.position(0))) << piece;
      EXPECT_EQ(run.length, static_cast<size_t>(match.length(0))) << piece;
    }
  }
}

}  // namespace
