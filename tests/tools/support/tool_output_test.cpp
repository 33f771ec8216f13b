// What the tools show of bytes from a file: JSON strings that any JSON
// reader takes, and text lines that no file can forge.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/byte_cursor.h"
#include "facts/attribute_readings.h"
#include "facts/kernel_checks.h"
#include "facts/kernel_facts.h"
#include "inspect/inspect_json.h"
#include "inspect/report_printer.h"
#include "model/kernel_file.h"
#include "pack/pack_verify.h"
#include "support/case_name.h"
#include "support/elf_image.h"
#include "support/json_writer.h"

using namespace kxc_tools;

namespace {

// text is the raw input; json is the expected output, with the surrounding quotes.
struct JsonStringCase {
  const char* name;
  std::string text;
  std::string json;
};

class JsonStrings : public ::testing::TestWithParam<JsonStringCase> {};

TEST_P(JsonStrings, AreWellFormedUtf8) {
  std::ostringstream out;
  JsonWriter(out).value(GetParam().text);
  EXPECT_EQ(out.str(), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStrings,
    ::testing::Values(
        JsonStringCase{"ascii", "abc", "\"abc\""},
        JsonStringCase{"escapes", "a\"b\\c\n\r\t", "\"a\\\"b\\\\c\\n\\r\\t\""},
        JsonStringCase{"controls", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        JsonStringCase{"nul", std::string("a\0b", 3), "\"a\\u0000b\""},
        JsonStringCase{"two_byte_utf8", ".caf\xc3\xa9", "\".caf\xc3\xa9\""},
        JsonStringCase{"three_byte_utf8", "\xe2\x82\xac", "\"\xe2\x82\xac\""},
        JsonStringCase{"four_byte_utf8", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        JsonStringCase{"latin1_byte", ".caf\xe9", "\".caf\\ufffd\""},
        JsonStringCase{"lone_continuation", "\x80x", "\"\\ufffdx\""},
        JsonStringCase{"overlong_slash", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
        JsonStringCase{"surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        JsonStringCase{"above_u10ffff", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        JsonStringCase{"cut_sequence", "\xe2\x82", "\"\\ufffd\\ufffd\""},
        JsonStringCase{"cut_then_ascii", "\xe2\x82x", "\"\\ufffd\\ufffdx\""}),
    [](const auto& info) { return std::string(info.param.name); });

// A section name with a newline or an escape byte reaches a warning escaped.
TEST(CompilerOutputChecks, NamesFromTheFileAreEscaped) {
  // The one byte in the .sdata section is there to provoke a warning that quotes the name. Printed
  // raw, the newline would start a line of its own and the escape sequence would clear a terminal.
  const std::vector<uint8_t> image =
      kxc_test::ElfImage().section(".text", "abcd").section(".sdata.\nok\x1b[2J", "k").build();
  std::optional<KernelFile> listing = readKernelFile(image.data(), image.size());
  ASSERT_TRUE(listing);
  kx_compiler::Diagnostics diag;
  // The image has no .riscv.attributes section, so the reading passed here is an empty one and the
  // small data is left as the only cause for a warning.
  checkCompilerOutput(*listing, readAttributeSection(&*listing, image.data(), image.size()), diag);
  ASSERT_EQ(diag.warnings().size(), 1u);
  const std::string text = kx_compiler::formatDiagnostic(*diag.warnings()[0]);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  // rfind with position 0 tests for a prefix: the message must start like this, with both bytes
  // spelled out as \n and \x1b.
  EXPECT_EQ(text.rfind("warning: section .sdata.\\nok\\x1b[2J: holds 1 byte of small data", 0), 0u)
      << text;
}

}  // namespace

namespace {

// An image the ELF library will not open (a section name outside the name
// table) while libelf still lists it: flags and version are what the
// library's queries give, all ones and 0, not what the tools' reading finds.
TEST(KernelFacts, FlagsAndVersionAreTheLibrarysOwn) {
  // Not const, because the same image is damaged further down and read a second time.
  kxc_test::Bytes image = kxc_test::kernelImage();
  KernelFacts good = readKernelFacts(image.data(), image.size(), LibraryOutput::kCapture);
  ASSERT_TRUE(good.linkOut);
  // The expected value comes from the library's own query on the same bytes; the literal below
  // then pins it, so the two cannot drift together unnoticed.
  EXPECT_EQ(good.exeFlags, _kxGetExeInfo(image.data(), static_cast<uint32_t>(image.size())));
  EXPECT_EQ(good.exeFlags, 0x26u);
  EXPECT_EQ(good.binaryVersion, 2);

  // In a 64-bit ELF header, offset 0x28 holds the 8-byte file offset of the section header table.
  const uint64_t shoff = kx_compiler::loadLittleEndian(image.data() + 0x28, 8);
  // Section headers are 64 bytes long and begin with the 4-byte name offset, so this is the entry
  // after the null section. 0xFFFFFF lies far beyond the name table of so small an image.
  kx_compiler::storeLittleEndian(image.data() + shoff + 64, 4, 0xFFFFFF);  // section 1's name
  KernelFacts broken = readKernelFacts(image.data(), image.size(), LibraryOutput::kCapture);
  // The two readings part here: there is no linkOut, yet file and attributes are still filled in.
  // Code that uses the facts must not take one for proof of the other.
  EXPECT_FALSE(broken.linkOut);
  ASSERT_TRUE(broken.file);
  EXPECT_TRUE(broken.attributes.present) << "the tools still read the section";
  EXPECT_EQ(broken.exeFlags, ~uint64_t{0});
  EXPECT_EQ(broken.binaryVersion, 0);
  EXPECT_EQ(broken.exeFlags, _kxGetExeInfo(image.data(), static_cast<uint32_t>(image.size())));
}

}  // namespace

namespace {

// A file-scope sub-subsection of count Tag_RISCV_priv_spec items.
kxc_test::Bytes manyTinyItems(size_t count) {
  // The format byte 'A', a 4-byte length at offset 1, the vendor name "riscv" with its NUL, the
  // file-scope tag 1 at offset 11 and a 4-byte length at offset 12. The lengths stay zero until
  // the items are in.
  kxc_test::Bytes s = {'A', 0, 0, 0, 0, 'r', 'i', 's', 'c', 'v', 0, 1, 0, 0, 0, 0};
  // Tag 8 with the value 1. Both are below 128, so each takes one ULEB128 byte and an item is two
  // bytes long.
  for (size_t i = 0; i < count; ++i) s.insert(s.end(), {0x08, 0x01});
  // Each length counts itself and runs to the end: the outer one from offset 1, the inner one from
  // the tag at offset 11. For 10005 items the section has 16 + 20010 = 20026 bytes, so the lengths
  // are 20025 and 20015.
  kx_compiler::storeLittleEndian(s.data() + 1, 4, s.size() - 1);
  kx_compiler::storeLittleEndian(s.data() + 12, 4, s.size() - 11);
  return s;
}

TEST(AttributeListings, AreBoundedWhateverTheSectionHolds) {
  const kxc_test::Bytes image = kxc_test::ElfImage()
                                    .section(".text", "abcd")
                                    .section(".riscv.attributes", manyTinyItems(10005), 0x70000003)
                                    .build();
  std::optional<KernelFile> listing = readKernelFile(image.data(), image.size());
  ASSERT_TRUE(listing);
  const AttributeReadings r = readAttributeSection(&*listing, image.data(), image.size());
  // The count covers all the items, though only the first 10000 are stored. The gap between the
  // two is what the reports call omitted.
  ASSERT_EQ(r.psabi.attributeCount, 10005u);
  EXPECT_EQ(r.psabi.attributes.size(), 10000u) << "the reading keeps what a report shows";

  kx_compiler::Diagnostics diag;
  checkCompilerOutput(*listing, r, diag);
  ASSERT_EQ(diag.warnings().size(), 1u);
  const std::string& message = diag.warnings()[0]->message;
  EXPECT_NE(message.find(", only Tag_RISCV_priv_spec 1, Tag_RISCV_priv_spec 1, "),
            std::string::npos);
  // Eight are named, so 10005 - 8 = 9997 remain. The number comes from the full count, not from
  // the 10000 kept.
  EXPECT_NE(message.find("Tag_RISCV_priv_spec 1, and 9997 more: "), std::string::npos);
  size_t named = 0;
  // Counting every mention, and not just looking for the start of the list, proves that the
  // message does not go on naming items elsewhere.
  for (size_t at = message.find("Tag_RISCV_priv_spec"); at != std::string::npos;
       at = message.find("Tag_RISCV_priv_spec", at + 1))
    ++named;
  EXPECT_EQ(named, 8u) << "a warning names eight attributes";

  std::ostringstream out;
  JsonWriter j(out);
  j.beginObject();
  // The readings are written as members, so an object has to be open around the call.
  jsonAttributeReadings(j, r);
  j.endObject();
  const std::string doc = out.str();
  size_t listed = 0;
  for (size_t at = doc.find("\"tag\":"); at != std::string::npos; at = doc.find("\"tag\":", at + 1))
    ++listed;
  EXPECT_EQ(listed, 10000u);
  // 10005 counted less 10000 listed. A reader of the JSON can thus tell a shortened list from a
  // full one.
  EXPECT_NE(doc.find("\"attributes_omitted\":5,"), std::string::npos);
}

}  // namespace

namespace {

// Signatures that say something else than the import reads: --check names
// the word, its offset and what it is read as.
struct LintCase {
  const char* name;
  // Becomes the content of .qova.kernel.info, the section that holds the signature; the warnings'
  // offsets count from its start.
  std::string info;
  std::string warning;  // a warning of --check, whole
};

class CheckedSignatures : public ::testing::TestWithParam<LintCase> {};

// Runs the signature through a whole kernel image and readKernelFacts, so it also covers the
// section name and offset put in front of the finding.
TEST_P(CheckedSignatures, NameTheWordAndWhatItIsReadAs) {
  kxc_test::KernelSections sections;
  sections.info = GetParam().info;
  const kxc_test::Bytes image = kxc_test::kernelImage(sections);
  const KernelFacts facts = readKernelFacts(image.data(), image.size(), LibraryOutput::kCapture);
  std::vector<std::string> warnings;
  for (const kx_compiler::Diagnostic* w : facts.diagnostics.warnings())
    warnings.push_back(kx_compiler::formatDiagnostic(*w));
  // The expected warning is looked for among all of them, so a further warning about the same
  // image does not fail the case.
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), GetParam().warning), warnings.end())
      << ::testing::PrintToString(warnings);
}

// The length 9 covers the eight characters of "u32,s32p" and the NUL after them, which the plain
// constructor would drop.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckedSignatures,
    ::testing::Values(
        LintCase{
            "trailing_nul", std::string("u32,s32p\0", 9),
            "warning: section .qova.kernel.info, offset 4: \"s32p\\x00\" ends in a NUL byte (a "
            "C string's terminator), which ends no word: a pointer word becomes a value; it is "
            "read as s32"},
        LintCase{"tab_merges", "u32\ts32p",
                 "warning: section .qova.kernel.info, offset 0: \"u32\\ts32p\" holds a tab or line "
                 "break, which separates no arguments: the import reads one argument here; it is "
                 "read as u32p"},
        LintCase{"vector_word", "u8x16",
                 "warning: section .qova.kernel.info, offset 0: \"u8x16\" is no type word; it is "
                 "read as u8"},
        LintCase{"double", "f64",
                 "warning: section .qova.kernel.info, offset 0: \"f64\" asks for a double, and "
                 "there is no word for a double; it is read as unrecognised (code 0x8000000880)"},
        LintCase{"trailing_blank", "s32 ",
                 "warning: section .qova.kernel.info, offset 0: \"s32 \" holds blanks, which are "
                 "part of the word; it is read as s32"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// kxc-pack's verify step against the facts of a kernel it did not write:
// each difference from what was asked is named, and a refused kernel says
// why. The sample of the tests' images has stacks 1000, f32p,u32,s16, flags
// 0x26 and version 2.
struct VerifyCase {
  const char* name;
  // The three stack sizes in the order SPU, VCU, VPU, then the argument codes, the flags and the
  // version. An empty pair of braces for flags or version means that nothing was asked, and it is
  // then not compared.
  Expected want;
  std::string problem;
};

class PackVerify : public ::testing::TestWithParam<VerifyCase> {};

// Every row checks the same sample kernel; only the request varies. An empty problem means that
// the kernel is as asked.
TEST_P(PackVerify, NamesWhatDiffersFromWhatWasAsked) {
  const kxc_test::Bytes image = kxc_test::kernelImage();
  const KernelFacts facts = readKernelFacts(image.data(), image.size(), LibraryOutput::kCapture);
  EXPECT_EQ(verify(facts, GetParam().want), GetParam().problem);
}

// The codes of the sample's signature f32p,u32,s16, in argument order.
const std::vector<ArgTypeCode> kCodes = {0x480, 0x821, 0x810};

// Each refused row departs from the sample in one field only, so the message has a single
// difference to name. It gives what the kernel has first and what was asked second: flags 0x26,
// not 0x6.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackVerify,
    ::testing::Values(
        VerifyCase{"as_asked", {{1000, 1000, 1000}, kCodes, 0x26, 2}, ""},
        VerifyCase{"nothing_about_flags_asked", {{1000, 1000, 1000}, kCodes, {}, {}}, ""},
        VerifyCase{"codes",
                   {{1000, 1000, 1000}, {0x480, 0x821}, 0x26, 2},
                   "the packed kernel does not import as asked: its argument codes differ from "
                   "those of the signature text"},
        VerifyCase{"vcu_stack",
                   {{1000, 2000, 1000}, kCodes, 0x26, 2},
                   "the packed kernel does not import as asked: its stack sizes differ from those "
                   "asked"},
        VerifyCase{"vpu_stack",
                   {{1000, 1000, 2000}, kCodes, 0x26, 2},
                   "the packed kernel does not import as asked: its stack sizes differ from those "
                   "asked"},
        VerifyCase{"flags",
                   {{1000, 1000, 1000}, kCodes, 0x6, 2},
                   "the packed kernel does not import as asked: its exe-info flags are 0x26, not "
                   "the 0x6 asked"},
        VerifyCase{"version",
                   {{1000, 1000, 1000}, kCodes, 0x26, 1},
                   "the packed kernel does not import as asked: its binary version is 2, not 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PackVerify, ARefusedKernelSaysWhy) {
  kxc_test::KernelSections sections;
  // An unset optional leaves the section out of the image, which is not the same as a stack size
  // of 0.
  sections.stackVcu = std::nullopt;
  const kxc_test::Bytes image = kxc_test::kernelImage(sections);
  const KernelFacts facts = readKernelFacts(image.data(), image.size(), LibraryOutput::kCapture);
  // The request itself would fit the sample, so the refusal comes from the import alone, and its
  // error is carried into the message.
  EXPECT_EQ(verify(facts, Expected{{1000, 1000, 1000}, kCodes, {}, {}}),
            "the packed kernel does not import: error: section .qova.stack.vcu: is missing (the "
            "SPU, VCU and VPU stack sizes are all required)");
}

// The text report and the JSON report are one dumper over two printers:
// each shows every LinkOut size and every argument, with the same values,
// in the same order.
TEST(ReportPrinters, TextAndJsonShowTheSameFields) {
  kxc_test::Bytes image = kxc_test::kernelImage();
  const KernelFacts facts = readKernelFacts(image.data(), image.size(), LibraryOutput::kCapture);
  ASSERT_TRUE(facts.linkOut);
  std::ostringstream text, json;
  // The two-blank indent is what the row pattern below relies on to find the lines.
  TextReportPrinter textPrinter(text, "  ");
  dumpLinkOut(textPrinter, facts.linkOut.get());
  dumpCompileOut(textPrinter, kxGetBinaryCompileOut(facts.linkOut.get()));
  JsonWriter j(json);
  j.beginObject();
  JsonReportPrinter jsonPrinter(j);
  dumpLinkOut(jsonPrinter, facts.linkOut.get());
  // dumpLinkOut writes members into the open object, whereas dumpCompileOut writes a value and so
  // needs a key first. Both go through the same writer, so the order of these calls is the order
  // in the document.
  j.key("functions");
  dumpCompileOut(jsonPrinter, kxGetBinaryCompileOut(facts.linkOut.get()));
  j.endObject();

  std::vector<std::string> rows, keys;
  const std::string t = text.str(), d = json.str();
  // The newline after a row is only looked at, not consumed, because the next match has to start
  // with it; otherwise every second row would be lost. The lazy part lets the group take a whole
  // number: from "1000 bytes" it gets 1000, where a greedy one would leave just the last 0.
  const std::regex row(R"(\n  [A-Za-z][^\n]*?(\d+) bytes?(?=\n))");
  for (auto it = std::sregex_iterator(t.begin(), t.end(), row); it != std::sregex_iterator(); ++it)
    rows.push_back((*it)[1]);
  const std::regex key(R"re("[a-z_]+_bytes":(\d+))re");
  for (auto it = std::sregex_iterator(d.begin(), d.end(), key); it != std::sregex_iterator(); ++it)
    keys.push_back((*it)[1]);
  // The fixed count keeps the comparison below from passing on two empty lists. It changes
  // whenever a size is added to the report or taken out.
  EXPECT_EQ(rows.size(), 9u) << t;
  // Compares values in order, so two sizes swapped in one of the reports fail too, unless they are
  // equal.
  EXPECT_EQ(rows, keys) << t << d;
  // Arguments: "arg N  CODE  WORD  SIZE bytes" against {"index", "code", "type", "size"}.
  std::vector<std::string> textArgs, jsonArgs;
  const std::regex arg(R"(arg (\d+)  (0x[0-9a-f]+)  (\S+)  (\d+) bytes?)");
  for (auto it = std::sregex_iterator(t.begin(), t.end(), arg); it != std::sregex_iterator(); ++it)
    textArgs.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str() + " " +
                       (*it)[4].str());
  // The pattern contains a closing bracket followed by a quote, which would end a plain raw
  // string, hence the delimiter re.
  const std::regex obj(
      R"re(\{"index":(\d+),"code":"(0x[0-9a-f]+)","type":"([^"]+)","size":(\d+)\})re");
  for (auto it = std::sregex_iterator(d.begin(), d.end(), obj); it != std::sregex_iterator(); ++it)
    jsonArgs.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str() + " " +
                       (*it)[4].str());
  EXPECT_FALSE(textArgs.empty()) << t;
  // Both sides were joined in the order index, code, type, size, so the strings match only when
  // all four agree.
  EXPECT_EQ(textArgs, jsonArgs) << t << d;
}

}  // namespace
