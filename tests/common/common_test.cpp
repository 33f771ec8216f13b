// What every layer shares: ULEB128 encoding beside its decoder, the bounded
// cursor whose failure sticks, the escaping of bytes from a file, and the
// two guards that keep exceptions in: tell() and noThrow().
#include <gtest/gtest.h>

#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/attribute_tags.h"
#include "common/byte_cursor.h"
#include "common/diagnostics.h"
#include "common/elf_layout.h"
#include "common/kernel_sections.h"
#include "common/no_throw.h"
#include "common/quoted.h"
#include "common/uleb128.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One value with two exact encodings: the shortest, and one whose only zero byte is its last.
struct UlebCase {
  uint64_t value;
  Bytes shortest;
  Bytes zeroEnded;  // empty: no such encoding
};

class Uleb128Encoding : public ::testing::TestWithParam<UlebCase> {};

// Checks both encoders against the table and then through the decoder, so that an encoder and
// decoder sharing one mistake still fail on the bytes.
TEST_P(Uleb128Encoding, ExactBytesAndRoundTrip) {
  const UlebCase& c = GetParam();
  Bytes shortest;
  kx_compiler::appendULEB128(shortest, c.value);
  EXPECT_EQ(shortest, c.shortest);
  unsigned n = 0;
  // The last argument bounds the input, and n receives the number of bytes consumed.
  EXPECT_EQ(decodeULEB128(shortest.data(), &n, shortest.data() + shortest.size()), c.value);
  EXPECT_EQ(n, shortest.size());

  Bytes zeroEnded = {0x55};  // appends after what is there
  const bool ok = kx_compiler::appendZeroEndedULEB128(zeroEnded, c.value);
  // The encoder must refuse exactly those values whose table entry is empty.
  EXPECT_EQ(ok, !c.zeroEnded.empty());
  if (!ok) {
    EXPECT_EQ(zeroEnded, Bytes{0x55}) << "a refused value appends nothing";
    return;
  }
  // Skips the 0x55 that was there before the append.
  EXPECT_EQ(Bytes(zeroEnded.begin() + 1, zeroEnded.end()), c.zeroEnded);
  EXPECT_EQ(decodeULEB128(zeroEnded.data() + 1, &n, zeroEnded.data() + zeroEnded.size()), c.value);
  EXPECT_EQ(n, c.zeroEnded.size());
  // A string reader stops exactly at its last byte.
  for (size_t i = 1; i + 1 < zeroEnded.size(); ++i) EXPECT_NE(zeroEnded[i], 0) << i;
}

// For 128 the shortest form is 80 01. The zero-ended form sets the continuation bit on the last
// group, giving 81, and closes with 00, which adds nothing to the value. Nine groups of seven bits
// hold 63 bits, so 2^63 - 1 still has room for its zero as the tenth byte. 2^63 already takes ten
// bytes, leaving no room for one, and must be refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Uleb128Encoding,
    ::testing::Values(
        UlebCase{0, {0x00}, {0x80, 0x00}}, UlebCase{1, {0x01}, {0x81, 0x00}},
        UlebCase{127, {0x7F}, {0xFF, 0x00}}, UlebCase{128, {0x80, 0x01}, {0x80, 0x81, 0x00}},
        UlebCase{0x2001000, {0x80, 0xA0, 0x80, 0x10}, {0x80, 0xA0, 0x80, 0x90, 0x00}},
        UlebCase{(uint64_t{1} << 63) - 1,
                 {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
                 {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        UlebCase{
            uint64_t{1} << 63, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, {}},
        UlebCase{~uint64_t{0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, {}}));

// Cuts each encoding at every length short of the whole, the empty input included. Only the last
// byte lacks the continuation bit, so each cut leaves the number unfinished and must give 0
// together with an error text.
TEST(Uleb128Encoding, EveryTruncationIsCaught) {
  for (uint64_t value : {uint64_t{300}, uint64_t{0x2001000}, ~uint64_t{0}}) {
    Bytes bytes;
    kx_compiler::appendULEB128(bytes, value);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      const char* error = nullptr;
      unsigned n = 0;
      EXPECT_EQ(decodeULEB128(bytes.data(), &n, bytes.data() + cut, &error), 0u);
      EXPECT_NE(error, nullptr) << value << " cut to " << cut;
    }
  }
}

// The first reads use up the 13 bytes exactly: 2 + 4 + 1 + 1 for the numbers, 3 for "ab" and its
// NUL, 2 for the ULEB128. The bytes 81 01 give 1 + 128 = 129.
TEST(ByteCursor, ReadsLittleEndianAndItsFailureSticks) {
  const Bytes bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 'a', 'b', 0, 0x81, 0x01};
  kx_compiler::ByteCursor c(bytes.data(), bytes.size());
  EXPECT_EQ(c.u16(), 0x0201u);
  EXPECT_EQ(c.u32(), 0x06050403u);
  EXPECT_EQ(c.u8(), 0x07u);
  EXPECT_EQ(c.u8(), 0x08u);
  EXPECT_EQ(c.cstring(), "ab");
  EXPECT_EQ(c.uleb128(), 129u);
  // Reaching the end is no failure; the read that follows, with nothing left, is.
  EXPECT_TRUE(c.atEnd());
  EXPECT_FALSE(c.failed());
  EXPECT_EQ(c.u8(), 0u);
  EXPECT_TRUE(c.failed());
  // Offset 0 is a valid place, so a seek that cleared the failure would make the next read return
  // 1.
  c.seek(0);
  EXPECT_EQ(c.u8(), 0u) << "a failed cursor stays failed";
  EXPECT_EQ(c.remaining(), 0u);

  kx_compiler::ByteCursor wide(bytes.data(), bytes.size());
  // The flag picks the width: true takes eight bytes, false the next four, which are 'a', 'b', 0
  // and 0x81.
  EXPECT_EQ(wide.word(true), 0x0807060504030201u);
  EXPECT_EQ(wide.word(false), 0x8100'6261u);
  kx_compiler::ByteCursor short4(bytes.data(), 3);
  EXPECT_EQ(short4.u32(), 0u) << "no partial read";
  EXPECT_TRUE(short4.failed());
  // The cursor's ten bytes end just after 'b'. The NUL is the very next byte of the array, so a
  // search that ignored the cursor's bound would find it and return "ab".
  kx_compiler::ByteCursor noNul(bytes.data(), 10);
  noNul.seek(8);
  EXPECT_EQ(noNul.cstring(), "");
  EXPECT_TRUE(noNul.failed()) << "a string without its NUL";
  kx_compiler::ByteCursor past(bytes.data(), bytes.size());
  past.seek(bytes.size());
  EXPECT_FALSE(past.failed()) << "one past the end is a place";
  past.seek(bytes.size() + 1);
  EXPECT_TRUE(past.failed());
}

// Checks access away from the current position, where offset and length both come from the caller
// and their sum may pass the end or wrap.
TEST(ByteCursor, ReadsAtAnOffsetAndSlicesInsideItsBytes) {
  const Bytes bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  kx_compiler::ByteCursor c(bytes.data(), bytes.size());
  // Moves off 0 first, so that a position reset by numberAt would show.
  c.u8();
  EXPECT_EQ(c.numberAt(2, 4), 0x06050403u);
  EXPECT_EQ(c.offset(), 1u) << "reading at an offset leaves the position";
  // Takes the bytes 05 06, which read as 0x0605 in little-endian order.
  kx_compiler::ByteCursor part = c.slice(4, 2);
  EXPECT_EQ(part.size(), 2u);
  EXPECT_EQ(part.u16(), 0x0605u);
  EXPECT_EQ(part.u8(), 0u) << "a slice ends where it was cut";
  EXPECT_TRUE(part.failed());
  EXPECT_FALSE(c.failed()) << "a slice's failure is its own";
  // Of six bytes, offset 5 with length 2 ends at 7, one too far. Offset 7 is outside even for an
  // empty slice, while offset 6 is the end itself and may hold one.
  EXPECT_TRUE(c.slice(5, 2).failed());
  EXPECT_TRUE(c.slice(7, 0).failed());
  EXPECT_FALSE(c.slice(6, 0).failed());
  // 2 plus 2^64 - 1 wraps to 1, so a bounds check on the plain sum would let this through.
  EXPECT_TRUE(c.slice(2, ~uint64_t{0}).failed()) << "a length that wraps";
  // Bytes 3 to 6 are wanted and the last is 5. Unlike a bad slice, this fails the cursor itself,
  // so it comes last on c.
  EXPECT_EQ(c.numberAt(3, 4), 0u) << "a number cut by the end";
  EXPECT_TRUE(c.failed());
  // Needs a new cursor, since c has failed and would return 0 whatever the offset. Here too offset
  // plus width wraps to 1.
  kx_compiler::ByteCursor huge(bytes.data(), bytes.size());
  EXPECT_EQ(huge.numberAt(~uint64_t{0}, 2), 0u);
  EXPECT_TRUE(huge.failed());
}

// The layout is held to the offsets and widths of the ELF format itself,
// written out here, so that a wrong entry fails whatever the readers say.
struct LayoutCase {
  const char* field;
  // Each entry read from the layout sits beside the one it must equal, first for ELF32 and then
  // for ELF64.
  kx_compiler::ElfField elf32, expected32, elf64, expected64;
};

TEST(ElfLayout, FieldsLieWhereTheElfFormatPutsThem) {
  const kx_compiler::ElfLayout& l32 = kx_compiler::kElf32Layout;
  const kx_compiler::ElfLayout& l64 = kx_compiler::kElf64Layout;
  // The offsets drift apart as address and offset fields widen from 4 to 8 bytes. The entry
  // address at 0x18 ends at 0x1C in ELF32 and at 0x20 in ELF64, which is where e_phoff starts in
  // each.
  const LayoutCase cases[] = {
      {"e_type", l32.type, {0x10, 2}, l64.type, {0x10, 2}},
      {"e_machine", l32.machine, {0x12, 2}, l64.machine, {0x12, 2}},
      {"e_version", l32.version, {0x14, 4}, l64.version, {0x14, 4}},
      {"e_phoff", l32.phoff, {0x1C, 4}, l64.phoff, {0x20, 8}},
      {"e_shoff", l32.shoff, {0x20, 4}, l64.shoff, {0x28, 8}},
      {"e_ehsize", l32.ehsize, {0x28, 2}, l64.ehsize, {0x34, 2}},
      {"e_phentsize", l32.phentsize, {0x2A, 2}, l64.phentsize, {0x36, 2}},
      {"e_phnum", l32.phnum, {0x2C, 2}, l64.phnum, {0x38, 2}},
      {"e_shentsize", l32.shentsize, {0x2E, 2}, l64.shentsize, {0x3A, 2}},
      {"e_shnum", l32.shnum, {0x30, 2}, l64.shnum, {0x3C, 2}},
      {"e_shstrndx", l32.shstrndx, {0x32, 2}, l64.shstrndx, {0x3E, 2}},
      {"sh_name", l32.shName, {0x00, 4}, l64.shName, {0x00, 4}},
      {"sh_type", l32.shType, {0x04, 4}, l64.shType, {0x04, 4}},
      {"sh_flags", l32.shFlags, {0x08, 4}, l64.shFlags, {0x08, 8}},
      {"sh_offset", l32.shOffset, {0x10, 4}, l64.shOffset, {0x18, 8}},
      {"sh_size", l32.shSize, {0x14, 4}, l64.shSize, {0x20, 8}},
      {"sh_link", l32.shLink, {0x18, 4}, l64.shLink, {0x28, 4}},
      {"sh_info", l32.shInfo, {0x1C, 4}, l64.shInfo, {0x2C, 4}},
      {"p_type", l32.pType, {0x00, 4}, l64.pType, {0x00, 4}},
      {"p_offset", l32.pOffset, {0x04, 4}, l64.pOffset, {0x08, 8}},
      {"p_filesz", l32.pFilesz, {0x10, 4}, l64.pFilesz, {0x20, 8}},
  };
  // The field name goes into each message because all rows fail on the same four lines.
  for (const LayoutCase& c : cases) {
    EXPECT_EQ(c.elf32.offset, c.expected32.offset) << "ELF32 " << c.field;
    EXPECT_EQ(c.elf32.width, c.expected32.width) << "ELF32 " << c.field;
    EXPECT_EQ(c.elf64.offset, c.expected64.offset) << "ELF64 " << c.field;
    EXPECT_EQ(c.elf64.width, c.expected64.width) << "ELF64 " << c.field;
  }
  // Whole-structure sizes are checked apart from the fields, since the table above does not reach
  // the end of each structure.
  EXPECT_EQ(l32.elfClass, 1);
  EXPECT_EQ(l64.elfClass, 2);
  EXPECT_EQ(l32.ehdrSize, 52);
  EXPECT_EQ(l64.ehdrSize, 64);
  EXPECT_EQ(l32.shdrSize, 40);
  EXPECT_EQ(l64.shdrSize, 64);
  EXPECT_EQ(l32.phdrSize, 32);
  EXPECT_EQ(l64.phdrSize, 56);
  // Compares addresses, so the lookup must return the shared constants and not copies. A class
  // other than 1 or 2 must give null.
  EXPECT_EQ(kx_compiler::elfLayoutOfClass(1), &l32);
  EXPECT_EQ(kx_compiler::elfLayoutOfClass(2), &l64);
  EXPECT_EQ(kx_compiler::elfLayoutOfClass(0), nullptr);
  EXPECT_EQ(kx_compiler::elfLayoutOfClass(3), nullptr);
}

// The import's sections, written out: a wrong name, role or place in the
// table fails here whatever the import and the tools make of it.
TEST(KernelSections, EachSectionHasItsRole) {
  using kx_compiler::SectionRole;
  // index tells apart sections of the same role, as with the three stack sections numbered 0 to 2.
  struct Expected {
    const char* name;
    SectionRole role;
    unsigned index;
    const char* destination;  // null: read for what it says
  };
  // Rows are compared by position, so the order here must follow kKernelSections, and a section
  // added there needs a row here.
  const Expected expected[] = {
      {".qova.stack.rv", SectionRole::kStackText, 0, nullptr},
      {".qova.stack.vcu", SectionRole::kStackText, 1, nullptr},
      {".qova.stack.vpu", SectionRole::kStackText, 2, nullptr},
      {".qova.kernel.info", SectionRole::kSignature, 0, nullptr},
      {".bss", SectionRole::kSized, 0, "the local footprint"},
      {".heap", SectionRole::kSized, 1, "the local footprint"},
      {".riscv.attributes", SectionRole::kAttributes, 0, nullptr},
      {".text", SectionRole::kInstructionBuffer, 0, "the instruction buffer"},
      {".rodata", SectionRole::kConstantPool, 0, "the constant pool"},
      {".data", SectionRole::kLocalImagePiece, 0, "the local image"},
      {".qova.map.data", SectionRole::kLocalImagePiece, 1, "the local image"},
      {".qova.map.rodata", SectionRole::kLocalImagePiece, 2, "the local image"},
  };
  // Stops the test on a mismatch, because the loop below indexes kKernelSections by the size of
  // this table.
  ASSERT_EQ(kx_compiler::kKernelSectionCount, std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const kx_compiler::KernelSection& s = kx_compiler::kKernelSections[i];
    const Expected& e = expected[i];
    EXPECT_STREQ(s.name, e.name) << i;
    EXPECT_EQ(s.role, e.role) << e.name;
    EXPECT_EQ(s.index, e.index) << e.name;
    // Looks the name up the other way, from role and index. Two sections sharing both would make
    // this fail for one of them.
    EXPECT_STREQ(kx_compiler::kernelSectionName(e.role, e.index), e.name);
    // The destination depends on the role alone, so .bss and .heap must give the same text.
    const char* destination = kx_compiler::sectionDestination(s.role);
    EXPECT_EQ(destination == nullptr, e.destination == nullptr) << e.name;
    // The expectation above does not stop the test, so the texts are compared only when both
    // exist.
    if (destination && e.destination) {
      EXPECT_STREQ(destination, e.destination) << e.name;
    }
    // A destination does not imply copying: .text has one and is copied, while .bss has one but is
    // merely sized.
    EXPECT_EQ(kx_compiler::isCopied(s.role),
              e.destination != nullptr && e.role != SectionRole::kSized)
        << e.name;
  }
  // Stack sections end at index 2, so the next index must give null and not a neighbouring entry.
  EXPECT_EQ(kx_compiler::kernelSectionName(SectionRole::kStackText, 3), nullptr);
  EXPECT_EQ(kx_compiler::kLocalImagePieceAlignment, 8u);
}

// Two readers classify the same tag numbers by different rules, and a tag moved from one kind to
// another in either must show here.
TEST(AttributeTags, EachFormatReadsItsOwnKinds) {
  using kx_compiler::WalkKind;
  // Tag 4 is a string to the walk and a number to the psABI; 5 the reverse.
  EXPECT_EQ(kx_compiler::walkKindOf(4), WalkKind::kString);
  EXPECT_FALSE(kx_compiler::psabiTakesString(4));
  EXPECT_EQ(kx_compiler::walkKindOf(5), WalkKind::kSkipped);
  EXPECT_TRUE(kx_compiler::psabiTakesString(5));
  EXPECT_EQ(kx_compiler::walkKindOf(10), WalkKind::kString);
  // The walk's kinds do not follow odd and even: 8 and 116 are stored, and so are 9, 121 and 123.
  for (uint64_t tag : {8, 9, 116, 121, 123})
    EXPECT_EQ(kx_compiler::walkKindOf(tag), WalkKind::kStored);
  for (uint64_t tag : {115, 124}) EXPECT_EQ(kx_compiler::walkKindOf(tag), WalkKind::kSkipped);
  // Both read the odd kernel tags as numbers, so that they can be compared.
  EXPECT_FALSE(kx_compiler::psabiTakesString(121));
  EXPECT_FALSE(kx_compiler::psabiTakesString(123));
  // Odd tags on both sides of 121 and 123 still take strings, so the exception must not widen into
  // a range.
  EXPECT_TRUE(kx_compiler::psabiTakesString(115));
  EXPECT_TRUE(kx_compiler::psabiTakesString(125));
  EXPECT_EQ(kx_compiler::attributeTagName(5), "Tag_RISCV_arch");
  const std::pair<uint64_t, const char*> psabiNames[] = {
      {4, "Tag_RISCV_stack_align"},      {5, "Tag_RISCV_arch"},
      {6, "Tag_RISCV_unaligned_access"}, {8, "Tag_RISCV_priv_spec"},
      {10, "Tag_RISCV_priv_spec_minor"}, {12, "Tag_RISCV_priv_spec_revision"},
      {14, "Tag_RISCV_atomic_abi"},      {16, "Tag_RISCV_x3_reg_usage"}};
  for (const auto& [tag, name] : psabiNames) {
    // A null name ends the test here, with the tag in the message.
    ASSERT_NE(kx_compiler::psabiTagName(tag), nullptr) << tag;
    EXPECT_STREQ(kx_compiler::psabiTagName(tag), name) << tag;
  }
  // Includes 121, which the walk stores but which has no psABI name.
  for (uint64_t tag : {0, 1, 2, 3, 7, 9, 11, 13, 15, 17, 18, 32, 121})
    EXPECT_EQ(kx_compiler::psabiTagName(tag), nullptr) << tag;
  // Unlike psabiTagName, this lookup also describes tags outside the psABI and falls back to the
  // bare number, as for 124, rather than giving null.
  EXPECT_EQ(kx_compiler::attributeTagName(122), "kernel exe-info flags, low word (tag 122)");
  EXPECT_EQ(kx_compiler::attributeTagName(124), "tag 124");
}

TEST(Escaping, NothingFromAFileReachesTheTerminalRaw) {
  // The length of 9 is given so that the input is exactly these bytes. The last, 0xC3, opens a
  // two-byte UTF-8 sequence that never comes, so it is escaped.
  EXPECT_EQ(kx_compiler::escaped(std::string(".a\nb\x1b\x07\\\"\xc3", 9)),
            ".a\\nb\\x1b\\x07\\\\\\\"\\xc3");
  // The arguments are the text, its length and the limit. The dots stand outside the closing
  // quote, so they cannot be taken for part of the text.
  EXPECT_EQ(kx_compiler::quoted("abcdef", 6, 3), "\"abc\"...");
  // A text of exactly the limit is whole: nothing was left out.
  EXPECT_EQ(kx_compiler::quoted("abc", 3, 3), "\"abc\"");
  EXPECT_EQ(kx_compiler::quoted("abcd", 4, 3), "\"abc\"...");
  // Printable UTF-8 stays itself; C1 controls and ill-formed bytes do not.
  EXPECT_EQ(kx_compiler::escaped(".donn\xc3\xa9"
                                 "es \xe2\x82\xac"),
            ".donn\xc3\xa9"
            "es \xe2\x82\xac");
  // C2 85 is well-formed UTF-8 for the control U+0085, so being well formed is not enough to pass.
  // The literal is split because 'b' is a hex digit and would otherwise join the \x85 escape.
  EXPECT_EQ(kx_compiler::escaped("a\xc2\x85"
                                 "b"),
            "a\\xc2\\x85b");
  // 0x28 is '(' and no continuation byte, so C3 is escaped alone and the parenthesis is kept. ED
  // A0 80 would encode the surrogate U+D800, which UTF-8 forbids, so all three bytes are escaped.
  EXPECT_EQ(kx_compiler::escaped("\xc3\x28\xed\xa0\x80"), "\\xc3(\\xed\\xa0\\x80");
}

// What a message or a body might throw: out of memory, a standard error, or
// something that is no std::exception at all.
const char* const kThrows[] = {"std::bad_alloc", "std::runtime_error", "an int"};
// kind is an index into kThrows, so the order of the branches must match the names there.
[[noreturn]] void throwKind(int kind) {
  if (kind == 0) throw std::bad_alloc();
  if (kind == 1) throw std::runtime_error("no");
  throw 7;
}

// With a null sink the callable must not run at all, which is what lets callers put costly message
// building inside it.
TEST(Tell, BuildsNothingWithoutASink) {
  int calls = 0;
  kx_compiler::tell(nullptr, [&](kx_compiler::Diagnostics&) { ++calls; });
  EXPECT_EQ(calls, 0);
  kx_compiler::Diagnostics diag;
  kx_compiler::tell(&diag, [&](kx_compiler::Diagnostics& d) {
    ++calls;
    d.warning("here", "said");
  });
  EXPECT_EQ(calls, 1);
  // Stops the test when the list is empty, since the next line reads its first element.
  ASSERT_EQ(diag.warnings().size(), 1u);
  EXPECT_EQ(kx_compiler::formatDiagnostic(*diag.warnings()[0]), "warning: here: said");
}

// The exception comes after a warning has been recorded, so the test shows both that it does not
// escape and that it undoes nothing.
TEST(Tell, AMessageThatCannotBeBuiltIsLostNotThrown) {
  for (int kind = 0; kind < 3; ++kind) {
    kx_compiler::Diagnostics diag;
    kx_compiler::tell(&diag, [&](kx_compiler::Diagnostics& d) {
      d.warning("first", "kept");
      throwKind(kind);
    });
    // What was told before the throw stays; the sink still takes more.
    kx_compiler::tell(&diag, [](kx_compiler::Diagnostics& d) { d.error("second", "taken"); });
    EXPECT_EQ(diag.warnings().size(), 1u) << kThrows[kind];
    ASSERT_NE(diag.error(), nullptr) << kThrows[kind];
    EXPECT_EQ(kx_compiler::formatDiagnostic(*diag.error()), "error: second: taken");
  }
}

// The first argument is the result to give when the body throws. Success is checked with values
// that differ from it, so returning it by mistake would show.
TEST(NoThrow, GivesTheBodysResultOrTheFailureForAnyException) {
  EXPECT_EQ(kx_compiler::noThrow(int32_t{0}, [] { return int32_t{1}; }), 1);
  EXPECT_EQ(kx_compiler::noThrow(~uint64_t{0}, [] { return uint64_t{0x26}; }), 0x26u);
  for (int kind = 0; kind < 3; ++kind) {
    // The lambda spells out its return type because its body has no return statement to deduce one
    // from.
    EXPECT_EQ(kx_compiler::noThrow(int32_t{0}, [&]() -> int32_t { throwKind(kind); }), 0)
        << kThrows[kind];
    // Repeated with all bits set, so that a noThrow that gave 0 for any exception would fail here.
    EXPECT_EQ(kx_compiler::noThrow(~uint64_t{0}, [&]() -> uint64_t { throwKind(kind); }),
              ~uint64_t{0})
        << kThrows[kind];
  }
}

}  // namespace
