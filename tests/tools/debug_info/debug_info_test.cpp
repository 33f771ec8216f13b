// The entry function's parameters as the tools read them from DWARF, the
// words they derive, and the comparison with a signature text, on kernels
// from clang and GCC (tests/data/debug, rebuilt by its build.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bounded_names.h"
#include "debug_info_check.h"
#include "entry_parameters.h"
#include "model/kernel_file.h"
#include "signature_comparison.h"
#include "support/case_name.h"

using namespace kxc_tools;

namespace {

// A missing file gives an empty vector and no error, so callers check for emptiness themselves.
std::vector<uint8_t> readKernel(const std::string& name) {
  std::ifstream in(std::string(KXC_DEBUG_DATA) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Counts through Linux's /proc. The iteration holds a descriptor on the directory itself, which is
// in each count alike, so two results can be compared but one alone is not the exact number.
size_t openDescriptors() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

DebugInfoReading readKernelParameters(const std::string& name,
                                      const std::optional<std::string>& entry = std::nullopt) {
  // The image dies when this function returns, so the reading handed back must not point into it.
  // An empty image is reported with EXPECT because ASSERT cannot be used in a function that
  // returns a value; the read then still runs, on zero bytes.
  const std::vector<uint8_t> bytes = readKernel(name);
  EXPECT_FALSE(bytes.empty()) << name;
  return readEntryParameters(bytes.data(), bytes.size(), entry);
}

// The expected words of kernel_entry's 16 parameters, in order. The two texts differ at two
// places: word 6, a long, is s32 against s64, and word 12, a pointer to a pointer, is u32p against
// u64p. Other expectations below count on these positions, so a changed word moves the piece and
// offset numbers in kMismatches.
const char kRv32[] = "f32p,f32p,u32,s16,u8,u8,s32,f32,u32,u64p,u64p,u8p,u32p,s8,u64,u8p";
const char kRv64[] = "f32p,f32p,u32,s16,u8,u8,s64,f32,u32,u64p,u64p,u8p,u64p,s8,u64,u8p";
// In the order of the words above: kNames[9], "weights", belongs to the word u64p at index 9.
const std::vector<std::string> kNames = {"in",    "out",   "n",    "bias",    "c",     "flag",
                                         "count", "scale", "mode", "weights", "pairs", "triples",
                                         "rows",  "tiny",  "big",  "scratch"};

// One compiled kernel and what its reading must give: the signature derived from its parameters
// and the size of a pointer on its target.
struct DebugKernel {
  const char* file;
  const char* signature;
  uint32_t pointerBytes;
};
// Both compilers, both word sizes and DWARF 4 and 5 as objects, plus one linked file for each
// compiler and word size. The signature follows the word size alone, so the compilers and DWARF
// versions must agree on it.
const DebugKernel kKernels[] = {
    {"clang-rv32imac-dwarf4.o", kRv32, 4},   {"clang-rv32imac-dwarf5.o", kRv32, 4},
    {"clang-rv64gc-dwarf4.o", kRv64, 8},     {"clang-rv64gc-dwarf5.o", kRv64, 8},
    {"clang-rv32imac-dwarf5.elf", kRv32, 4}, {"clang-rv64gc-dwarf4.elf", kRv64, 8},
    {"gcc-rv32imac-dwarf4.o", kRv32, 4},     {"gcc-rv32imac-dwarf5.o", kRv32, 4},
    {"gcc-rv64gc-dwarf4.o", kRv64, 8},       {"gcc-rv64gc-dwarf5.o", kRv64, 8},
    {"gcc-rv32imac-dwarf5.elf", kRv32, 4},   {"gcc-rv64gc-dwarf4.elf", kRv64, 8},
};

class DebugKernels : public ::testing::TestWithParam<DebugKernel> {};

// A linked kernel names its entry with e_entry; an object has it at offset 0.
std::string chosenBy(const std::string& file) {
  // The size test comes first because size() - 4 is unsigned and would wrap for a shorter name. So
  // "clang-rv64gc-dwarf4.elf" gives the e_entry text and "clang-rv64gc-dwarf4.o" the offset 0
  // text.
  return file.size() > 4 && file.compare(file.size() - 4, 4, ".elf") == 0
             ? "e_entry of the linked file"
             : "the global function at offset 0 of .text";
}

// Checks the whole path for one kernel: which function is the entry, its parameters' names and C
// types, the signature derived from them, and that this signature compares without a finding. The
// size assertion must stay ahead of the loop, which indexes the parameters by kNames.
TEST_P(DebugKernels, ParametersGiveTheWordsOfTheirCTypes) {
  const DebugInfoReading r = readKernelParameters(GetParam().file);
  ASSERT_EQ(r.status, DebugInfoStatus::kRead) << r.message;
  EXPECT_EQ(r.entry.entry, "kernel_entry");
  EXPECT_EQ(r.entry.chosenBy, chosenBy(GetParam().file));
  EXPECT_EQ(r.entry.pointerBytes, GetParam().pointerBytes);
  ASSERT_EQ(r.entry.parameters.size(), kNames.size());
  for (size_t i = 0; i < kNames.size(); ++i) {
    EXPECT_EQ(r.entry.parameters[i].index, i);
    EXPECT_EQ(r.entry.parameters[i].name, kNames[i]) << i;
  }
  // The C types are spelled as the source has them: typedef names such as uint32_t stay
  // unresolved, and qualifiers such as const and restrict are kept.
  EXPECT_EQ(r.entry.parameters[0].cType, "cfloat *");
  EXPECT_EQ(r.entry.parameters[1].cType, "float *restrict");
  EXPECT_EQ(r.entry.parameters[2].cType, "uint32_t");
  EXPECT_EQ(r.entry.parameters[9].cType, "const double *");
  EXPECT_EQ(r.entry.parameters[12].cType, "float **");
  std::string why;
  // Since C++17 the call on the left is evaluated before the argument of value_or, so why is
  // already filled when the text is built. A refusal then shows its reason in the failure output
  // and cannot equal a signature.
  EXPECT_EQ(deriveSignature(r.entry, &why).value_or("refused: " + why), GetParam().signature);
  // The derived signature agrees with the parameters: nothing to warn of.
  EXPECT_TRUE(compareSignature(GetParam().signature, r.entry).empty());
}

// Checks the findings that explain a derivation. They are all notes, not warnings, and their order
// is fixed, which the index checks below depend on.
TEST_P(DebugKernels, NotesSayWhichEntryAndHowPointerWordsWereChosen) {
  const DebugInfoReading r = readKernelParameters(GetParam().file);
  ASSERT_EQ(r.status, DebugInfoStatus::kRead) << r.message;
  std::vector<std::string> notes;
  for (const DebugFinding& f : derivationNotes(r.entry)) {
    EXPECT_EQ(f.kind, DebugFinding::Kind::kNote);
    notes.push_back(f.message);
  }
  // Entry; double *, struct of 8 and of 12 bytes, pointer to pointer, void *;
  // on rv64 the pointer size once.
  ASSERT_EQ(notes.size(), GetParam().pointerBytes == 8 ? 7u : 6u);
  // Notes 1 to 5 belong to parameters 9, 10, 11, 12 and 15. Number 3 is therefore "triples", whose
  // pointee of 12 bytes fits no word size and falls back to u8p, while number 1 is a pointer to an
  // 8-byte double, which gives u64p.
  EXPECT_EQ(notes[0], "entry function kernel_entry (" + chosenBy(GetParam().file) +
                          "), 16 parameters, signature " + std::string(GetParam().signature));
  EXPECT_NE(notes[1].find("parameter 9 \"weights\" (const double *) is u64p"), std::string::npos);
  EXPECT_NE(notes[3].find("is not 1, 2, 4 or 8 bytes, so the word is u8p"), std::string::npos);
  EXPECT_NE(notes[4].find("a pointer to a pointer takes the unsigned word of the pointer's size"),
            std::string::npos);
  // The note on pointer size comes last and only on rv64, so the rv32 list ends at index 5 and
  // must not be read at 6.
  if (GetParam().pointerBytes == 8) {
    EXPECT_NE(notes[6].find("on rv64 a pointer argument is 8 bytes"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(ClangAndGcc, DebugKernels, ::testing::ValuesIn(kKernels),
                         [](const auto& info) {
                           // GoogleTest wants unique names made of letters, digits and
                           // underscores, so the file name, with its dashes and dots, goes through
                           // caseName together with the index.
                           return kxc_test::caseName(info.index, info.param.file);
                         });

// The rv32 signature with word `index` replaced (or, for -1, as given).
std::string withWord(int index, const std::string& word) {
  std::vector<std::string> words;
  std::string text = kRv32;
  // Splits at the commas. For the last word comma is npos, and npos - start is still large enough
  // for substr to take the rest of the text; the word is stored before the loop ends, so it is not
  // lost.
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    words.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (index >= 0) words[static_cast<size_t>(index)] = word;
  std::string out;
  // The comma goes in front of each word but the first, told by out still being empty. With index
  // -1 this gives back kRv32 unchanged.
  for (const std::string& w : words) out += (out.empty() ? "" : ",") + w;
  return out;
}

// A signature laid against the rv32 kernel and the exact warnings it must raise.
struct Mismatch {
  const char* what;
  std::string signature;
  std::vector<std::string> warnings;  // formatted, in order
};

// Must stay above kMismatches, which uses it while being built: objects at namespace scope in one
// file are initialised from top to bottom.
const std::string kCount16 = "warning: section .qova.kernel.info: has ";
// The first three rows change the number of words; the others replace one word. A warning's piece
// is the word's index and its offset the position of its first character: word 2 follows
// "f32p,f32p," and so starts at 10, and word 3 comes after "u32," at 14. The replaced word's own
// length does not matter, since only the words before it count. One word can raise two warnings,
// as s32 for a uint64_t does, for width and for signedness.
const Mismatch kMismatches[] = {
    {"two words too few",
     "f32p,f32p,u32,s16,u8,u8,s32,f32,u32,u64p,u64p,u8p,u32p,s8",
     {kCount16 + "14 words for the 16 parameters of kernel_entry; no word for parameter 14 "
                 "\"big\" (uint64_t) = u64, parameter 15 \"scratch\" (void *) = u8p"}},
    {"one word too many",
     withWord(-1, "") + ",u32",
     {kCount16 + "17 words for the 16 parameters of kernel_entry; word 16 \"u32\" describes no "
                 "parameter"}},
    {"no section",
     "",
     {kCount16 + "0 words for the 16 parameters of kernel_entry; no word for parameter 0 \"in\" "
                 "(cfloat *) = f32p, parameter 1 \"out\" (float *restrict) = f32p, parameter 2 "
                 "\"n\" (uint32_t) = u32, parameter 3 \"bias\" (int16_t) = s16, parameter 4 \"c\" "
                 "(char) = u8, parameter 5 \"flag\" (_Bool) = u8, parameter 6 \"count\" (long) = "
                 "s32, parameter 7 \"scale\" (float) = f32, parameter 8 \"mode\" (mode_t) = u32, "
                 "parameter 9 \"weights\" (const double *) = u64p, parameter 10 \"pairs\" (struct "
                 "pair *) = u64p, parameter 11 \"triples\" (struct triple *) = u8p, parameter 12 "
                 "\"rows\" (float **) = u32p, parameter 13 \"tiny\" (int8_t) = s8, parameter 14 "
                 "\"big\" (uint64_t) = u64, parameter 15 \"scratch\" (void *) = u8p"}},
    {"value for a pointer",
     withWord(0, "f32"),
     {"warning: section .qova.kernel.info, piece 0, offset 0: parameter 0 \"in\" (cfloat *): the "
      "word \"f32\" is a value, the C type a pointer (its word is f32p)"}},
    {"pointer for a value",
     withWord(2, "u32p"),
     {"warning: section .qova.kernel.info, piece 2, offset 10: parameter 2 \"n\" (uint32_t): the "
      "word \"u32p\" is a pointer, the C type a value (its word is u32)"}},
    {"width",
     withWord(3, "s32"),
     {"warning: section .qova.kernel.info, piece 3, offset 14: parameter 3 \"bias\" (int16_t): the "
      "word \"s32\" is 32 bits, the C type 16 bits (its word is s16)"}},
    {"pointer for a small value",
     withWord(13, "s8p"),
     {"warning: section .qova.kernel.info, piece 13, offset 55: parameter 13 \"tiny\" (int8_t): "
      "the word \"s8p\" is a pointer, the C type a value (its word is s8)"}},
    {"integer for a float",
     withWord(7, "s32"),
     {"warning: section .qova.kernel.info, piece 7, offset 28: parameter 7 \"scale\" (float): the "
      "word \"s32\" is an integer, the C type a float (its word is f32)"}},
    {"integer pointee for a float one",
     withWord(1, "u32p"),
     {"warning: section .qova.kernel.info, piece 1, offset 5: parameter 1 \"out\" (float "
      "*restrict): the word \"u32p\" points to an integer, the C type to a float (its word is "
      "f32p)"}},
    {"float for an integer",
     withWord(2, "f32"),
     {"warning: section .qova.kernel.info, piece 2, offset 10: parameter 2 \"n\" (uint32_t): the "
      "word \"f32\" is a float, the C type an integer (its word is u32)"}},
    {"signed for unsigned",
     withWord(2, "s32"),
     {"warning: section .qova.kernel.info, piece 2, offset 10: parameter 2 \"n\" (uint32_t): the "
      "word \"s32\" is signed, the C type unsigned (its word is u32)"}},
    {"char is unsigned on RISC-V",
     withWord(4, "s8"),
     {"warning: section .qova.kernel.info, piece 4, offset 18: parameter 4 \"c\" (char): the word "
      "\"s8\" is signed, the C type unsigned (its word is u8)"}},
    {"signed pointee for an unsigned one",
     withWord(9, "s64p"),
     {"warning: section .qova.kernel.info, piece 9, offset 36: parameter 9 \"weights\" (const "
      "double *): the word \"s64p\" points to signed integers, the C type to unsigned integers "
      "(its word is u64p)"}},
    {"width of a pointee",
     withWord(12, "u16p"),
     {"warning: section .qova.kernel.info, piece 12, offset 50: parameter 12 \"rows\" (float **): "
      "the word \"u16p\" points to 16 bits, the C type to 32 bits (its word is u32p)"}},
    {"width and signedness",
     withWord(14, "s32"),
     {"warning: section .qova.kernel.info, piece 14, offset 58: parameter 14 \"big\" (uint64_t): "
      "the word \"s32\" is 32 bits, the C type 64 bits (its word is u64)",
      "warning: section .qova.kernel.info, piece 14, offset 58: parameter 14 \"big\" (uint64_t): "
      "the word \"s32\" is signed, the C type unsigned (its word is u64)"}},
    {"no C type gives j64",
     withWord(14, "j64"),
     {"warning: section .qova.kernel.info, piece 14, offset 58: parameter 14 \"big\" (uint64_t): "
      "the word \"j64\" is no word a C type gives (its word is u64)"}},
    {"long is 32 bits on rv32",
     withWord(6, "s64"),
     {"warning: section .qova.kernel.info, piece 6, offset 24: parameter 6 \"count\" (long): the "
      "word \"s64\" is 64 bits, the C type 32 bits (its word is s32)"}},
};

// Carries one Mismatch per case; the kernel itself is the same for all of them.
class SignatureMismatches : public ::testing::TestWithParam<Mismatch> {};

// The file is fixed to an rv32 object because the texts in kMismatches are built from kRv32.
// Against an rv64 kernel, words 6 and 12 would differ as well and add warnings.
TEST_P(SignatureMismatches, EachDifferenceIsAWarningNamingParameterAndWord) {
  const DebugInfoReading r = readKernelParameters("clang-rv32imac-dwarf5.o");
  ASSERT_EQ(r.status, DebugInfoStatus::kRead) << r.message;
  std::vector<std::string> got;
  for (const DebugFinding& f : compareSignature(GetParam().signature, r.entry)) {
    EXPECT_EQ(f.kind, DebugFinding::Kind::kWarning);
    got.push_back(formatFinding(f));
  }
  // Compares whole vectors, so a missing warning, an extra one or a changed order fails, not just
  // a changed text.
  EXPECT_EQ(got, GetParam().warnings);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, SignatureMismatches, ::testing::ValuesIn(kMismatches),
                         [](const auto& info) {
                           return kxc_test::caseName(info.index, info.param.what);
                         });

// A double or a structure passed by value has no word, so no signature can be derived. The refusal
// names both parameters, not just the first, and one expected text serves both compilers and both
// word sizes.
TEST(DebugInfoByValue, ParametersWithoutAWordRefuseTheDerivation) {
  for (const char* file : {"clang-rv32imac-byvalue.o", "gcc-rv64gc-byvalue.o"}) {
    const DebugInfoReading r = readKernelParameters(file);
    ASSERT_EQ(r.status, DebugInfoStatus::kRead) << r.message;
    std::string why;
    EXPECT_FALSE(deriveSignature(r.entry, &why).has_value());
    EXPECT_EQ(why,
              "parameter 1 \"scale\" (double) has no type word (a 64-bit float); parameter 2 \"p\" "
              "(struct pair) has no type word (a structure passed by value)")
        << file;
    // Words 0 and 3 match their parameters and raise nothing. Words 1 and 2, at offsets 5 and 9,
    // are reported although their widths are plausible, because no word would be right there.
    std::vector<std::string> got;
    for (const DebugFinding& f : compareSignature("f32p,f32,u64,u32", r.entry))
      got.push_back(formatFinding(f));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "warning: section .qova.kernel.info, piece 1, offset 5: parameter 1 "
                       "\"scale\" (double): the word \"f32\" cannot describe it: a 64-bit float "
                       "has no type word",
                       "warning: section .qova.kernel.info, piece 2, offset 9: parameter 2 \"p\" "
                       "(struct pair): the word \"u64\" cannot describe it: a structure passed by "
                       "value has no type word"}))
        << file;
  }
}

// When GCC also inlines a function, DWARF keeps the parameters' names and types in the abstract
// instance, and the one with code only refers to it. Names and types found here show that the
// reference was followed.
TEST(DebugInfoInlined, TheConcreteEntryListsItsParametersThroughItsAbstractOrigin) {
  const DebugInfoReading r = readKernelParameters("gcc-rv64gc-inlined.o");
  ASSERT_EQ(r.status, DebugInfoStatus::kRead) << r.message;
  EXPECT_EQ(r.entry.chosenBy, "the global function at offset 0 of .text");
  ASSERT_EQ(r.entry.parameters.size(), 3u);
  EXPECT_EQ(r.entry.parameters[2].name, "k");
  EXPECT_EQ(r.entry.parameters[2].cType, "int16_t");
  std::string why;
  EXPECT_EQ(deriveSignature(r.entry, &why).value_or(why), "f32p,u32,s16");
}

// A kernel built in an unusual way and the outcome expected of it. What result holds depends on
// status: for kRead it is the signature or "refused: " and the reason, else the message of the
// reading.
struct CompilerShape {
  const char* file;
  DebugInfoStatus status;
  std::string result;              // the derived signature, the refusal, or the message
  std::vector<std::string> notes;  // parameter notes that must be there
};
const std::string kSplit =
    " (compiled with -gsplit-dwarf), which the tools do not read: they read no file but the "
    "input; compile without -gsplit-dwarf";
// Expected as the reason of a refused derivation. The comparison in the calling-shapes test words
// the same matter per parameter, so its texts are written out there.
const std::string kKAndR =
    "kernel_entry is a K&R definition (no prototype): its callers pass the arguments after the "
    "default promotions (float as double, char and short as int), not as it declares them; give "
    "it a prototype";
// Shared by the derivation's refusal and by the comparison, which puts its own words in front.
// Both f() and -g1 lead here because the debug information looks the same for the two.
const std::string kUnknownParameters =
    "kernel_entry has no prototype and its debug information lists no parameter: it is defined "
    "as kernel_entry() (declare it kernel_entry(void)), or compiled with -g1, which leaves "
    "parameters out (compile with -g)";
const std::string kVariadic =
    "kernel_entry is variadic: the arguments its ... takes have no type in the debug information";
// The expected texts hold worked sizes: short[2] is 2 * 2 = 4 bytes and gives u32p, while
// float[4][3] is 4 * 3 * 4 = 48 bytes, fits no word and gives u8p. The last row expects an empty
// signature, which is a successful derivation for a function without parameters and differs from a
// refusal. An empty notes list means that no note is checked, not that none may appear.
const CompilerShape kShapes[] = {
    // K&R definitions: their callers promote the arguments, so no derived signature.
    {"gcc-rv32imac-kr.o", DebugInfoStatus::kRead, "refused: " + kKAndR, {}},
    {"clang-rv64gc-kr.o", DebugInfoStatus::kRead, "refused: " + kKAndR, {}},
    // Compressed debug sections (-gz) read as plain ones.
    {"gcc-rv64gc-gz.o", DebugInfoStatus::kRead, kRv64, {}},
    {"clang-rv32imac-gz.o", DebugInfoStatus::kRead, kRv32, {}},
    // Split DWARF: the functions are in the .dwo, which is never read.
    {"gcc-rv64gc-split.o",
     DebugInfoStatus::kUnreadable,
     "the debug information is in a split unit, gcc-rv64gc-split.dwo" + kSplit,
     {}},
    {"gcc-rv32imac-split4.o",
     DebugInfoStatus::kUnreadable,
     "the debug information is in a split unit, gcc-rv32imac-split4.dwo" + kSplit,
     {}},
    // Arrays and vectors count their whole size; a function pointer is the
    // pointer-sized word.
    {"gcc-rv32imac-arrays.o",
     DebugInfoStatus::kRead,
     "u32p,u64p,u8p,u8p,u32p,s32",
     {"parameter 0 \"pairs\" (short int (*)[2]) is u32p: the pointee short int[2] (an array) "
      "has no type word; its size, 4 bytes, gives u32p",
      "parameter 1 \"vecs\" (v2si *) is u64p: the pointee v2si (a vector) has no type word; its "
      "size, 8 bytes, gives u64p",
      "parameter 2 \"quads\" (v4sf *) is u8p: the pointee v4sf (a vector, 16 bytes) has no type "
      "word and is not 1, 2, 4 or 8 bytes, so the word is u8p",
      "parameter 3 \"grid\" (float (*)[4][3]) is u8p: the pointee float[4][3] (an array, 48 "
      "bytes) has no type word and is not 1, 2, 4 or 8 bytes, so the word is u8p",
      "parameter 4 \"done\" (void (*)(int)) is u32p: a pointer to a function takes the unsigned "
      "word of the pointer's size, u32p"}},
    {"clang-rv64gc-arrays.o",
     DebugInfoStatus::kRead,
     "u32p,u64p,u8p,u8p,u64p,s32",
     {"parameter 0 \"pairs\" (short (*)[2]) is u32p: the pointee short[2] (an array) has no "
      "type word; its size, 4 bytes, gives u32p",
      "parameter 4 \"done\" (void (*)(int)) is u64p: a pointer to a function takes the unsigned "
      "word of the pointer's size, u64p"}},
    {"gcc-rv32imac-arrays-byvalue.o",
     DebugInfoStatus::kRead,
     "refused: parameter 0 \"v\" (v2si) has no type word (a vector passed by value)",
     {}},
    {"clang-rv64gc-arrays-byvalue.o",
     DebugInfoStatus::kRead,
     "refused: parameter 0 \"v\" (v2si) has no type word (a vector passed by value)",
     {}},
    // f() and GCC's -g1 say nothing of the arguments: nothing is derived,
    // while f(void) takes none.
    {"gcc-rv32imac-noproto.o", DebugInfoStatus::kRead, "refused: " + kUnknownParameters, {}},
    {"gcc-rv32imac-g1.o", DebugInfoStatus::kRead, "refused: " + kUnknownParameters, {}},
    {"gcc-rv32imac-void.o", DebugInfoStatus::kRead, "", {}},
};

class CompilerShapes : public ::testing::TestWithParam<CompilerShape> {};

// Each file is read twice, once leaving the choice of entry to the tool and once naming
// kernel_entry, and both ways must give the same status and result.
TEST_P(CompilerShapes, EachReadsAsItsCompilerWroteIt) {
  for (const std::optional<std::string>& entry :
       {std::optional<std::string>(), std::optional<std::string>("kernel_entry")}) {
    const DebugInfoReading r = readKernelParameters(GetParam().file, entry);
    ASSERT_EQ(r.status, GetParam().status) << r.message;
    // Without a reading there are no parameters to derive from, so the message alone is compared;
    // continue keeps the second way of choosing the entry in the test.
    if (r.status != DebugInfoStatus::kRead) {
      EXPECT_EQ(r.message, GetParam().result);
      continue;
    }
    std::string why;
    EXPECT_EQ(deriveSignature(r.entry, &why).value_or("refused: " + why), GetParam().result);
    std::vector<std::string> notes;
    // The listed notes may stand anywhere among those given, and further notes, such as the one on
    // the entry, are allowed.
    for (const DebugFinding& f : derivationNotes(r.entry)) notes.push_back(f.message);
    for (const std::string& note : GetParam().notes)
      EXPECT_NE(std::find(notes.begin(), notes.end(), note), notes.end()) << note;
  }
}

INSTANTIATE_TEST_SUITE_P(ClangAndGcc, CompilerShapes, ::testing::ValuesIn(kShapes),
                         [](const auto& info) {
                           return kxc_test::caseName(info.index, info.param.file);
                         });

// Covers functions whose callers do not pass what the parameter list alone suggests: K&R
// definitions, variadic functions and functions with unknown parameters. These findings come from
// the comparison, which still reports what it can where a derivation would be refused.
TEST(DebugInfoCallingShapes, TheCheckNamesPromotedAndUntypedArguments) {
  struct Case {
    const char* file;
    const char* signature;
    std::vector<std::string> warnings;
  };
  const std::string info = "warning: section .qova.kernel.info";
  // In the first row only float and char are reported, as a pointer and an int are not changed by
  // the default promotions. For the variadic kernels with 2 named parameters, a third word is
  // taken as one for the variable arguments and not as one too many; with 2 words the variable
  // part is undescribed; with 1 word the missing "n" is reported on top of that.
  const Case cases[] = {
      {"gcc-rv32imac-kr.o",
       "f32p,f32,u8,s32",
       {info + ", piece 1, offset 5: parameter 1 \"scale\" (float): kernel_entry is a K&R "
               "definition, so the argument arrives promoted to double, which the word \"f32\" "
               "does not describe",
        info + ", piece 2, offset 9: parameter 2 \"c\" (char): kernel_entry is a K&R definition, "
               "so the argument arrives promoted to int, which the word \"u8\" does not "
               "describe"}},
      {"clang-rv64gc-kr-variadic.o",
       "f32p,s32,f32",
       {info + ": kernel_entry is variadic: the words after its 2 named parameters go to its "
               "..., whose arguments the debug information does not type"}},
      {"gcc-rv32imac-kr-variadic.o",
       "f32p,s32",
       {info + ": kernel_entry is variadic: no word describes the arguments its ... takes"}},
      {"gcc-rv32imac-g1.o",
       "f32p,u32",
       {info +
        ": the 2 words cannot be compared with the debug information: " + kUnknownParameters}},
      {"gcc-rv32imac-kr-variadic.o",
       "f32p",
       {info + ": kernel_entry is variadic: no word describes the arguments its ... takes",
        info + ": has 1 word for the 2 parameters of kernel_entry; no word for parameter 1 \"n\" "
               "(int) = s32"}},
  };
  // One file can appear with several signatures, so the failure text gives both.
  for (const Case& c : cases) {
    const DebugInfoReading r = readKernelParameters(c.file);
    ASSERT_EQ(r.status, DebugInfoStatus::kRead) << r.message;
    std::vector<std::string> got;
    for (const DebugFinding& f : compareSignature(c.signature, r.entry))
      got.push_back(formatFinding(f));
    EXPECT_EQ(got, c.warnings) << c.file << " " << c.signature;
  }
}

// A file, the entry asked for, if one is, and the outcome. message holds the derived signature
// when the status is kRead, so it is compared with different things in the test.
struct EntryChoice {
  const char* what;
  const char* file;
  std::optional<std::string> entry;
  DebugInfoStatus status;
  std::string message;  // for a status other than kRead; else the derived signature
};
// An entry without a name is accepted when the debug information describes just one of the
// functions at offset 0. A C++ function is found by its qualified name or its symbol name, while
// the bare "run" is answered with the names to choose from. The order of those names differs
// between the GCC and clang rows, and the expected texts fix it for each file.
const EntryChoice kChoices[] = {
    {"two names at offset 0: the one described", "clang-rv32imac-alias.o", std::nullopt,
     DebugInfoStatus::kRead, kRv32},
    {"one of them named", "clang-rv32imac-alias.o", "kernel_entry", DebugInfoStatus::kRead, kRv32},
    {"none at offset 0", "clang-rv32imac-sections.o", std::nullopt, DebugInfoStatus::kUnreadable,
     "no code in .text (global functions: kernel_entry and helper_count, each in a .text.* "
     "section of its own): link the object first, with examples/kernel.ld, which gathers them "
     "into .text with the entry first"},
    {"the second function", "gcc-rv64gc-dwarf5.o", "helper_count", DebugInfoStatus::kRead,
     "s32p,s32"},
    {"the second function, linked", "gcc-rv32imac-dwarf5.elf", "helper_count",
     DebugInfoStatus::kRead, "s32p,s32"},
    {"a name the debug information lacks", "clang-rv32imac-dwarf4.o", "kernel",
     DebugInfoStatus::kNeedEntry,
     "the debug information describes no function kernel (functions with code: kernel_entry and "
     "helper_count)"},
    {"C++ in a namespace, qualified", "gcc-rv64gc-cxx.o", "S::run", DebugInfoStatus::kRead,
     "f32p,u32"},
    {"C++ in a namespace, qualified, clang", "clang-rv32imac-cxx.o", "S::run",
     DebugInfoStatus::kRead, "f32p,u32"},
    {"C++ by its symbol name", "clang-rv32imac-cxx.o", "_ZN1S3runEPfj", DebugInfoStatus::kRead,
     "f32p,u32"},
    {"C++ member, through its in-class declaration", "gcc-rv64gc-cxx.o", "T::member",
     DebugInfoStatus::kRead, "u32p,f32"},
    {"C++ static member", "clang-rv32imac-cxx.o", "T::go", DebugInfoStatus::kRead, "s16p"},
    {"C++ not by its bare name", "gcc-rv64gc-cxx.o", "run", DebugInfoStatus::kNeedEntry,
     "the debug information describes no function run (functions with code: T::member, T::go, "
     "S::run and kernel_entry)"},
    {"C++ not by its bare name, clang", "clang-rv32imac-cxx.o", "run", DebugInfoStatus::kNeedEntry,
     "the debug information describes no function run (functions with code: kernel_entry, "
     "S::run, T::go and T::member)"},
    {"no -g", "clang-rv32imac-nodebug.o", std::nullopt, DebugInfoStatus::kNoDebugInfo,
     "no .debug_info section (compiled without -g?)"},
};

class EntryChoices : public ::testing::TestWithParam<EntryChoice> {};

TEST_P(EntryChoices, EntryIsNamedOrAtOffsetZeroOrAskedFor) {
  const DebugInfoReading r = readKernelParameters(GetParam().file, GetParam().entry);
  EXPECT_EQ(r.status, GetParam().status);
  // The rest needs a reading; for other statuses the message is all there is to check.
  if (r.status != DebugInfoStatus::kRead) {
    EXPECT_EQ(r.message, GetParam().message);
    return;
  }
  // The second text fits the alias kernel alone, which is the one row that reads without a named
  // entry. Another such row in kChoices would need its own expected text here.
  if (GetParam().entry)
    EXPECT_EQ(r.entry.chosenBy, "named by --entry");
  else
    EXPECT_EQ(r.entry.chosenBy,
              "the global function at offset 0 of .text; also named alias_entry: kernel_entry is "
              "the one the debug information describes");
  std::string why;
  EXPECT_EQ(deriveSignature(r.entry, &why).value_or(why), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Entries, EntryChoices, ::testing::ValuesIn(kChoices),
                         [](const auto& info) {
                           return kxc_test::caseName(info.index, info.param.what);
                         });

// A text, the byte limit put on it, and what must be left: the kept bytes and the number of bytes
// dropped. Both counts are in bytes, not letters.
struct Cut {
  const char* what;
  std::string text;
  size_t cap;
  std::string kept;
  size_t omitted;
};
// A cut may not split a UTF-8 letter. In "abc" plus a two-byte letter, a cap of 4 falls inside the
// letter, so 3 bytes stay and 2 are omitted; the four-byte letter after "a" goes back from 4 to 1.
// The last row has no letter start at all: going back stops after three bytes, leaving 1 and
// omitting 5. A hex escape takes in every hex digit after it, so text that follows one must not
// begin with a digit or a to f.
const Cut kCuts[] = {
    {"shorter than the cap", "abc", 4, "abc", 0},
    {"exactly the cap", "abcd", 4, "abcd", 0},
    {"one over", "abcde", 4, "abcd", 1},
    {"inside a two-byte letter", "abc\xc3\xa9", 4, "abc", 2},
    {"after a two-byte letter", "ab\xc3\xa9z", 4, "ab\xc3\xa9", 1},
    {"inside a four-byte letter", "a\xf0\x9f\x98\x80", 4, "a", 4},
    {"continuation bytes only", "\x80\x80\x80\x80\x80\x80", 4, "\x80", 5},
};

class NameCuts : public ::testing::TestWithParam<Cut> {};

// Holds three functions to one rule: boundedName returns the kept part, cutText shortens the
// string in place and returns the omitted count, and shownName adds "..." only if something was
// dropped.
TEST_P(NameCuts, ANameIsCutToItsCapAtALetterBoundaryAndTheRestCounted) {
  // A value that no row expects, so a boundedName that leaves the count unset when nothing is cut
  // is noticed.
  size_t omitted = 99;
  EXPECT_EQ(boundedName(GetParam().text.c_str(), GetParam().cap, &omitted), GetParam().kept);
  EXPECT_EQ(omitted, GetParam().omitted);
  std::string text = GetParam().text;
  EXPECT_EQ(cutText(text, GetParam().cap), GetParam().omitted);
  EXPECT_EQ(text, GetParam().kept);
  EXPECT_EQ(shownName(GetParam().text.c_str(), GetParam().cap),
            GetParam().kept + (GetParam().omitted ? "..." : ""));
}

INSTANTIATE_TEST_SUITE_P(Names, NameCuts, ::testing::ValuesIn(kCuts), [](const auto& info) {
  return kxc_test::caseName(info.index, info.param.what);
});

// Checks the joining for none, one, two and three names. With a count of names left out, "and"
// moves in front of that count: two names and 7 more give "a, b and 7 more".
TEST(DebugInfoNames, ListsNameTheirFirstEntriesAndCountTheRest) {
  EXPECT_EQ(joinedNames({}), "");
  EXPECT_EQ(joinedNames({"a"}), "a");
  EXPECT_EQ(joinedNames({"a", "b"}), "a and b");
  EXPECT_EQ(joinedNames({"a", "b", "c"}), "a, b and c");
  EXPECT_EQ(joinedNames({"a", "b"}, 7), "a, b and 7 more");
}

TEST(DebugInfoInput, DamagedImagesAreNoDebugInfoOrUnreadableNeverACrash) {
  const std::vector<uint8_t> whole = readKernel("gcc-rv64gc-dwarf5.o");
  ASSERT_FALSE(whole.empty());
  // From no bytes at all to a file short of its last byte. Even the latter must not pass as read.
  for (size_t cut : {size_t{0}, size_t{16}, whole.size() / 4, whole.size() / 2, whole.size() - 1}) {
    const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(cut));
    const DebugInfoReading r = readEntryParameters(part.data(), part.size(), std::nullopt);
    EXPECT_NE(r.status, DebugInfoStatus::kRead) << cut;
  }
  // .debug_info's bytes zeroed: no description of the entry, said so.
  std::vector<uint8_t> zeroed = whole;
  // The section's place is taken from the undamaged image. The assertion covers both the listing
  // and the section, since each is dereferenced below.
  const std::optional<KernelFile> listing = readKernelFile(whole.data(), whole.size());
  ASSERT_TRUE(listing && listing->find(".debug_info"));
  const FileSection* info = listing->find(".debug_info");
  // Only the contents change: the section stays listed with its size, so the status must be
  // kUnreadable and not kNoDebugInfo, as it is for a file without the section.
  std::fill(zeroed.begin() + static_cast<long>(info->offset),
            zeroed.begin() + static_cast<long>(info->offset + info->size), 0);
  const DebugInfoCheck check = checkDebugInfo(zeroed.data(), zeroed.size(), std::nullopt);
  EXPECT_EQ(check.reading.status, DebugInfoStatus::kUnreadable);
  kx_compiler::Diagnostics diag;
  addDebugWarnings(check, diag);
  ASSERT_EQ(diag.warnings().size(), 1u);
  // The entry's name still appears although the debug information is blank, so it has to come from
  // elsewhere in the file. The warning also tells the user that the signature went unchecked.
  EXPECT_EQ(kx_compiler::formatDiagnostic(*diag.warnings()[0]),
            "warning: section .debug_info: the debug information describes no function "
            "kernel_entry (functions with code: none): the signature is not compared");
}

// No particular status is expected of a damaged file; the test asks that each check returns, that
// type texts stay bounded and that descriptors are closed.
TEST(DebugInfoInput, FlippedDebugBytesNeverCrashOrHang) {
  // Bytes of the debug sections changed at spread positions, a few at a
  // time: whatever is read, the tools go on, and no descriptor is left open.
  const size_t descriptors = openDescriptors();
  for (const char* file :
       {"clang-rv32imac-dwarf5.o", "gcc-rv64gc-dwarf4.o", "gcc-rv64gc-inlined.o"}) {
    const std::vector<uint8_t> whole = readKernel(file);
    const std::optional<KernelFile> listing = readKernelFile(whole.data(), whole.size());
    ASSERT_TRUE(listing.has_value()) << file;
    // A fixed seed makes each run change the same bytes, so a failure can be repeated. The
    // generator's arithmetic is unsigned and wraps at 32 bits, which is well defined.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (const FileSection& section : listing->sections) {
      // rfind with position 0 tests for a prefix. The relocation sections count too, since in an
      // object file they supply values inside the debug sections.
      if (section.name.rfind(".debug_", 0) != 0 && section.name.rfind(".rela.debug_", 0) != 0)
        continue;
      // The test for an empty section also keeps the remainder below from dividing by zero.
      for (int round = 0; round < 40 && section.size != 0; ++round) {
        // A fresh copy for each round, so that damage does not pile up and at most three bytes
        // differ from the good file.
        std::vector<uint8_t> image = whole;
        // The value is shifted down by 16 because the low bits of such a generator repeat after
        // few steps. The right side of an assignment is evaluated first since C++17, so the value
        // is drawn before the position and the sequence is the same with any compiler.
        for (int k = 0; k < 3; ++k)
          image[section.offset + next() % section.size] = static_cast<uint8_t>(next() >> 16);
        const DebugInfoCheck check = checkDebugInfo(image.data(), image.size(), std::nullopt);
        // Damaged references between types could chain into a very long name, so the length of
        // each type text is held to 100000 bytes.
        if (check.reading.status == DebugInfoStatus::kRead) {
          for (const EntryParameter& p : check.reading.entry.parameters)
            EXPECT_LE(p.cType.size(), 100000u) << file << " " << section.name;
        }
      }
    }
  }
  // Compared once after all the files, so a descriptor left open in any round, whether the reading
  // succeeded or not, shows up here.
  EXPECT_EQ(openDescriptors(), descriptors);
}

}  // namespace
