// kxc-pack's strict signature words and the findings on signatures that the
// import reads otherwise than written, checked against the import's reading.
#include "support/signature_words.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "kx_compiler.h"
#include "support/case_name.h"
#include "support/type_words.h"

using namespace kxc_tools;

namespace {

using namespace std::string_literals;

// The common end of every refusal in the table below. A change to the list of accepted words has
// to be made here too.
const std::string kValid =
    "; the valid words are u8, u16, u32, u64, s8, s16, s32, s64, f32, j64, u8p, u16p, u32p, u64p, "
    "s8p, s16p, s32p, s64p, f32p, j64p, h32 and h32p (an empty signature has no arguments)";

struct StrictCase {
  // A std::string rather than a C string, so that a row can hold a NUL byte.
  std::string text;
  std::string problem;  // "" when accepted
};

class StrictSignature : public ::testing::TestWithParam<StrictCase> {};

// An accepted text gives an empty problem, so a single comparison covers both outcomes, down to
// the wording, the argument number and the offset.
TEST_P(StrictSignature, AcceptsOnlyExactWords) {
  EXPECT_EQ(strictSignatureProblem(GetParam().text), GetParam().problem);
}

// Arguments and byte offsets both count from 0: in "u32,u8x16" the second word is argument 1 at
// offset 4. One final newline is allowed, so "u32\n" would be fine, but in "u32\n\n" the first
// newline stays in the word and is refused. The s suffix on a literal keeps its embedded NUL,
// which a plain literal would lose on conversion.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictSignature,
    ::testing::Values(
        StrictCase{"", ""}, StrictCase{"\n", ""}, StrictCase{"f32p,f32p,u32,f32", ""},
        StrictCase{"u8,u16,u32,u64,s8,s16,s32,s64,f32,j64,u8p,u16p,u32p,u64p,s8p,s16p,s32p,s64p,"
                   "f32p,j64p,h32,h32p\n",
                   ""},
        StrictCase{
            "u32,u8x16",
            "the signature word \"u8x16\" (argument 1, offset 4) is not a type word" + kValid},
        StrictCase{"f64",
                   "the signature word \"f64\" (argument 0, offset 0): there is no word for a "
                   "double" +
                       kValid},
        StrictCase{"u32,f64p",
                   "the signature word \"f64p\" (argument 1, offset 4): there is no "
                   "word for a double" +
                       kValid},
        StrictCase{"u32,,f32", "the signature has an empty word (argument 1, offset 4)" + kValid},
        StrictCase{"u32,", "the signature has an empty word (argument 1, offset 4)" + kValid},
        StrictCase{",u32", "the signature has an empty word (argument 0, offset 0)" + kValid},
        StrictCase{"F32",
                   "the signature word \"F32\" (argument 0, offset 0) is not a type word" + kValid},
        StrictCase{"u32 ", "the signature word \"u32 \" (argument 0, offset 0) is not a type word" +
                               kValid},
        StrictCase{
            "u32\ts32p",
            "the signature word \"u32\\ts32p\" (argument 0, offset 0) is not a type word" + kValid},
        StrictCase{"u32,s32p\0"s,
                   "the signature word \"s32p\\x00\" (argument 1, offset 4) is not "
                   "a type word" +
                       kValid},
        StrictCase{"u32\n\n",
                   "the signature word \"u32\\n\" (argument 0, offset 0) is not a type "
                   "word" +
                       kValid},
        StrictCase{"u99999999999",
                   "the signature word \"u99999999999\" (argument 0, offset 0) is "
                   "not a type word" +
                       kValid}),
    [](const auto& info) { return kxc_test::caseName(info.index, info.param.text); });

// findings are in the order of the text, and empty where the import reads the signature as it is
// written.
struct LintCase {
  std::string text;
  std::vector<std::string> findings;
};

class SignatureLint : public ::testing::TestWithParam<LintCase> {};

TEST_P(SignatureLint, SaysWhatTheImportReads) {
  std::vector<std::string> got;
  // Data and size are passed separately so that a NUL inside the text reaches the check instead of
  // ending it.
  for (const SignatureFinding& f : lintSignature(GetParam().text.data(), GetParam().text.size()))
    got.push_back(describeSignatureFinding(f));
  EXPECT_EQ(got, GetParam().findings);
}

// Each odd word gives one finding: "u32 ,f32  " gives two, the second at offset 5 because the
// blank counts as part of the first word. A trailing comma is reported at the comma itself, offset
// 3, since the import counts no argument after it, whereas the strict check above reports an empty
// word at offset 4. A final newline is dropped first, so "s32p\0" is described alike with and
// without one.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureLint,
    ::testing::Values(
        LintCase{"", {}}, LintCase{"f32p,f32p,u32,f32\n", {}}, LintCase{"h32,h32p", {}},
        LintCase{
            "u32,s32p\0"s,
            {"offset 4: \"s32p\\x00\" ends in a NUL byte (a C string's terminator), which ends "
             "no word: a pointer word becomes a value; it is read as s32"}},
        LintCase{
            "u32,s32p\0\n"s,
            {"offset 4: \"s32p\\x00\" ends in a NUL byte (a C string's terminator), which ends "
             "no word: a pointer word becomes a value; it is read as s32"}},
        LintCase{"u3\0002p"s,
                 {"offset 0: \"u3\\x002p\" holds a NUL byte, which ends no word; it is read as "
                  "unrecognised (code 0x8000000401)"}},
        LintCase{"u32\ts32p,f32",
                 {"offset 0: \"u32\\ts32p\" holds a tab or line break, which separates no "
                  "arguments: the import reads one argument here; it is read as u32p"}},
        LintCase{"u32\ns32p\n",
                 {"offset 0: \"u32\\ns32p\" holds a tab or line break, which separates no "
                  "arguments: the import reads one argument here; it is read as u32p"}},
        LintCase{"u8x16", {"offset 0: \"u8x16\" is no type word; it is read as u8"}},
        LintCase{"uint32", {"offset 0: \"uint32\" is no type word; it is read as u32"}},
        LintCase{"j32",
                 {"offset 0: \"j32\" is no type word; it is read as code 0x800, which no "
                  "type word gives"}},
        LintCase{"u32,F32",
                 {"offset 4: \"F32\" is spelled in capitals; the import reads letters as written; "
                  "it is read as unrecognised (code 0x8000000800)"}},
        LintCase{"f64",
                 {"offset 0: \"f64\" asks for a double, and there is no word for a double; "
                  "it is read as unrecognised (code 0x8000000880)"}},
        LintCase{"u32 ,f32  ",
                 {"offset 0: \"u32 \" holds blanks, which are part of the word; it is read as u32",
                  "offset 5: \"f32  \" holds blanks, which are part of the word; it is read as "
                  "f32"}},
        LintCase{" u32",
                 {"offset 0: \" u32\" holds blanks, which are part of the word; it is read "
                  "as unrecognised (code 0x8000000800)"}},
        LintCase{"u32,,f32",
                 {"offset 4: \"\" is empty: the import still counts an argument here; "
                  "it is read as unrecognised (code 0x8000000800)"}},
        LintCase{"u32,", {"offset 3: \",\" ends the signature, and no argument follows it"}},
        LintCase{"u99999999999",
                 {"offset 0: \"u99999999999\" is no type word; it is read as nothing: the import "
                  "refuses it (a width beyond 32 bits)"}}),
    [](const auto& info) { return kxc_test::caseName(info.index, info.param.text); });

// The README's table of signature words, under "### Signature words": two
// words a row, each with its code and size.
struct ReadmeWord {
  // The word without its backquotes, as the first group of the cell pattern gives it.
  std::string word;
  uint64_t code;
  uint32_t size;
};

// Walks the README line by line and collects the words of one section. A file that cannot be
// opened yields no lines and so an empty table, which the caller must refuse.
std::vector<ReadmeWord> readmeWordTable() {
  std::ifstream in(KXC_README_PATH);
  // Matches a word, its code and its size, and stops at the blank after the size. The bar that
  // follows is left unread because it opens the second word of the same row; taking it here would
  // lose that word.
  const std::regex cell(R"(\| `([^`]*)` \| `(0x[0-9a-f]+)` \| (\d+) )");
  std::vector<ReadmeWord> words;
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    // Every heading of this level sets the flag anew, so the section ends at the next one. The
    // heading must match exactly; headings of other levels leave the flag alone.
    if (line.rfind("### ", 0) == 0) inSection = line == "### Signature words";
    // Only rows whose first cell starts with a backquote count, which passes over prose and the
    // table's own heading and rule lines.
    if (!inSection || line.rfind("| `", 0) != 0) continue;
    for (std::sregex_iterator m(line.begin(), line.end(), cell), end; m != end; ++m)
      words.push_back(
          {(*m)[1], std::stoull((*m)[2], nullptr, 16), static_cast<uint32_t>(std::stoul((*m)[3]))});
  }
  return words;
}

// The README's table is the one table of type words: the words kxc-pack
// takes, the codes the import gives them, their sizes and the tools' names.
TEST(SignatureWords, TheReadmesTableIsTheWordTable) {
  const std::vector<ReadmeWord> table = readmeWordTable();
  // With an empty table the loop below would check nothing.
  ASSERT_FALSE(table.empty()) << "no word table under \"### Signature words\" in README.md";
  std::set<std::string> readme;
  for (const ReadmeWord& w : table) {
    readme.insert(w.word);
    // Compared as a whole list, so a single word must give exactly one code, not merely contain
    // the right one.
    std::vector<uint64_t> codes;
    ASSERT_TRUE(signatureCodes(w.word, codes)) << w.word;
    EXPECT_EQ(codes, std::vector<uint64_t>{w.code}) << w.word;
    EXPECT_EQ(kxGetTySize(w.code), w.size) << w.word;
    // The tools' name comes from the code alone. Where a word's code carries the
    // KX_TY_UNRECOGNISED bit, the name is therefore "unrecognised" and not the word itself.
    EXPECT_EQ(typeWordOf(w.code), (w.code & KX_TY_UNRECOGNISED) ? "unrecognised" : w.word);
  }
  const std::vector<std::string>& words = signatureWords();
  // Equality of the sets finds a word missing on either side.
  EXPECT_EQ(readme, std::set<std::string>(words.begin(), words.end()));
  // A set hides repeats, so the row count is compared as well: with 22 words, one listed twice
  // leaves the set at 22 but makes the table 23.
  EXPECT_EQ(table.size(), words.size()) << "a word appears twice in the README's table";
}

}  // namespace
