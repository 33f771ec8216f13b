// The runner library through its C header, the memory map's file format,
// and the README's table of the reference map.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kxc_run.h"
#include "memory_map/memory_map.h"

namespace {

// Reads the whole file byte for byte: binary mode keeps line ends and zero bytes as they are,
// which a kernel image needs. A file that cannot be opened gives an empty string and no error
// here, so a wrong path shows up only in the checks of the caller.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One sample of each spelling the parser must accept: a comment on its own line and after an
// address, a run of spaces between key and address, "_" between digits, a decimal address
// (50331648 is 0x03000000) and a CRLF line end.
const char kGoodMap[] =
    "# a device's map\n"
    "instructions 0x0\n"
    "constants 0x0100_0000\n"
    "local   0x02000000   # local memory\n"
    "stack-top 50331648\n"
    "arguments 0x04000000\r\n";

TEST(MemoryMap, ReadsAMapFile) {
  kxc_map::MemoryMap map;
  std::string error;
  // The parser's error text is printed on failure, and the assertion ends the test there, so the
  // fields below are read only after a successful parse.
  ASSERT_TRUE(kxc_map::parseMemoryMap(kGoodMap, map, error)) << error;
  EXPECT_EQ(map.instructions, 0u);
  EXPECT_EQ(map.constants, 0x01000000u);
  EXPECT_EQ(map.local, 0x02000000u);
  EXPECT_EQ(map.stackTop, 0x03000000u);
  EXPECT_EQ(map.arguments, 0x04000000u);
}

TEST(MemoryMap, RefusesBadFilesWithLineAndReason) {
  const std::string head = "instructions 0\nconstants 0x10000000\n";
  const std::string tail = "local 0x20000000\nstack-top 0x30000000\narguments 0x40000000\n";
  // Each address case breaks one rule: 0x20000010 is 16 past a multiple of 4096, 0x80000000 is the
  // first address over the limit, and 0x8000 is page-aligned but lies under the constants at
  // 0x10000000. The text is a std::string so that a zero byte inside it survives.
  struct Case {
    std::string text, error;
  } cases[] = {
      {head + "heap 0x5000\n" + tail,
       "line 3: unknown key \"heap\" (the keys: instructions, constants, local, stack-top, "
       "arguments)"},
      {head + "constants 0x10000000\n" + tail, "line 3: \"constants\" again (first on line 2)"},
      {head + "local\n", "line 3: \"local\" has no address"},
      {head + "local 0x2000 rw\n",
       "line 3: \"rw\" after the address: one key and one address a line"},
      {head + "local 0x2000_000g\n", "line 3: \"0x2000_000g\" is no address (decimal or 0x hex)"},
      // "_" only between two digits.
      {head + "local 0x_2000_0000\n", "line 3: \"0x_2000_0000\" is no address (decimal or 0x hex)"},
      {head + "local 0x2000_0000_\n", "line 3: \"0x2000_0000_\" is no address (decimal or 0x hex)"},
      {head + "local 0x2__0000000\n", "line 3: \"0x2__0000000\" is no address (decimal or 0x hex)"},
      {head + "local 0x20000010\n",
       "line 3: local 0x20000010 is not a multiple of the 4096-byte page"},
      {head + "local 0x80000000\n", "line 3: local 0x80000000 is not below 0x80000000"},
      {head + "local 99999999999999999999999\n",
       "line 3: \"99999999999999999999999\" is no address (decimal or 0x hex)"},
      {head + "local 0x20000000\nstack-top 0x30000000\n",
       "line 5: end of file without \"arguments\""},
      {"instructions 0\nconstants 0x10000000\nlocal 0x8000\nstack-top 0x30000000\narguments "
       "0x40000000\n",
       "line 3: local 0x00008000 is not above constants 0x10000000: the regions come in the "
       "order instructions, constants, local, stack-top, arguments"},
      {std::string("instructions 0\n\0", 16), "line 2: a zero byte: this is no text file"},
      // What the file holds is echoed escaped and cut, never raw.
      {head + "\x1b]0;x\x07 0x20000000\n",
       "line 3: unknown key \"\\x1b]0;x\\x07\" (the keys: instructions, constants, local, "
       "stack-top, arguments)"},
      {head + std::string(5000, 'k') + " 1\n",
       "line 3: unknown key \"" + std::string(64, 'k') +
           "\"... (the keys: instructions, constants, local, stack-top, arguments)"},
      {head + "local 0x2000\x9b"
              "0000\n",
       "line 3: \"0x2000\\x9b0000\" is no address (decimal or 0x hex)"},
  };
  for (const Case& c : cases) {
    kxc_map::MemoryMap map;
    std::string error;
    EXPECT_FALSE(kxc_map::parseMemoryMap(c.text, map, error)) << c.text;
    // The whole message is compared, so a change to the parser's wording, line number or escaping
    // has to be made in the table above too.
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// The README states the reference map: it must be the one in the code.
TEST(MemoryMap, ReadmeTableIsTheCodesMap) {
  // The table is searched for as one block: a changed base or even changed spacing in
  // describeMap's text fails here until the README holds the same text.
  const std::string readme = readAll(KXC_README_PATH);
  const std::string table = kxc_map::describeMap(kxc_map::referenceMap());
  EXPECT_NE(readme.find(table), std::string::npos) << "README lacks:\n" << table;
}

// The kernel image used by the library tests. They count on the signature s32p, s32p, u32 and on
// the arithmetic of int_loop.c.
std::string fixture() { return readAll(KXC_RUN_FIXTURE); }

TEST(RunLibrary, RunsAndReports) {
  const std::string image = fixture();
  // Output, input and element count: 12 zeroed bytes hold exactly the three 32-bit results for n =
  // 3.
  const char* args[] = {"zero:12", "s32:1,2,3", "3"};
  KxcRunResult* r = kxcRunKernel(image.data(), image.size(), 3, args, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(kxcRunStatus(r), KXC_RUN_RETURNED) << kxcRunMessage(r);
  // Only the two pointer arguments have buffers; the count n is passed as a plain word.
  ASSERT_EQ(kxcRunBufferCount(r), 2u);
  KxcRunBuffer out;
  ASSERT_EQ(kxcRunGetBuffer(&out, r, 0), 1);
  EXPECT_EQ(out.argIndex, 0u);
  ASSERT_EQ(out.size, 12u);
  int32_t values[3];
  // Copied into an int32_t array, so the check does not depend on the alignment of the returned
  // bytes.
  std::memcpy(values, out.data, 12);
  // The host's reading of int_loop.c for in = 1, 2, 3.
  EXPECT_EQ(values[0], 13);
  // For i = 1: 2 * -5 = -10, selector 1 triples it to -30, and the bias of 9 gives -21.
  EXPECT_EQ(values[1], -21);
  EXPECT_EQ(values[2], 23);
  // Register 10 is a0, which holds the return value: the sum 15 plus gCount, which is 3 after
  // three passes, so 18.
  EXPECT_EQ(static_cast<int32_t>(kxcRunRegister(r, 10)), 13 - 21 + 23 + 3);
  EXPECT_GT(kxcRunInstructions(r), 0u);
  EXPECT_EQ(kxcRunRegister(r, 64), 0u);
  KxcRunBuffer none;
  // Index 2 is one past the last buffer. The struct starts uninitialised, so the null data pointer
  // below shows that the failing call still writes it.
  EXPECT_EQ(kxcRunGetBuffer(&none, r, 2), 0);
  EXPECT_EQ(none.data, nullptr);
  // At 0x40000ff4, the 12 bytes end exactly at 0x40001000, a page boundary, so the expected
  // address depends on the buffer's size.
  EXPECT_NE(
      std::string(kxcRunReportText(r)).find("argument 0 (s32p, 12 bytes at 0x40000ff4): 13 -21 23"),
      std::string::npos)
      << kxcRunReportText(r);
  // The call takes the address of the handle and sets the handle to null. That makes a second free
  // of the same variable harmless, and a null address is accepted as well.
  kxcRunFree(&r);
  EXPECT_EQ(r, nullptr);
  kxcRunFree(&r);
  kxcRunFree(nullptr);
}

TEST(RunLibrary, RefusesWhatDoesNotFit) {
  const std::string image = fixture();
  struct Case {
    // A vector, so that a case can pass fewer arguments than the signature has words, as the first
    // one does.
    std::vector<const char*> args;
    int32_t status;
    const char* message;
  } cases[] = {
      {{"zero:4", "s32:1"},
       KXC_RUN_USAGE,
       "the signature has 3 words (s32p,s32p,u32), and 2 arguments were given"},
      {{"zero:4", "u32:1", "1"}, KXC_RUN_USAGE, "argument 1 (s32p): a u32 list for a s32p buffer"},
      {{"zero:4", "s32:1", "-1"},
       KXC_RUN_USAGE,
       "argument 2 (u32): \"-1\" does not fit in 32 unsigned bits"},
      {{"zero:4", "s32:1", "0x100000000"},
       KXC_RUN_USAGE,
       "argument 2 (u32): \"0x100000000\" does not fit in 32 unsigned bits"},
      {{"7", "s32:1", "1"},
       KXC_RUN_USAGE,
       "argument 0 (s32p): \"7\" is no buffer (give @FILE, a typed list such as u32:1,2,3, or "
       "zero:BYTES)"},
      {{"zero:4", "s32:1,x", "1"},
       KXC_RUN_USAGE,
       "argument 1 (s32p), element 1: \"x\" is no number (decimal or 0x hex)"},
      {{"zero:4", "@/nonexistent/in.bin", "1"},
       KXC_RUN_USAGE,
       "argument 1 (s32p): cannot read \"/nonexistent/in.bin\": No such file or directory"},
  };
  for (const Case& c : cases) {
    KxcRunResult* r = kxcRunKernel(image.data(), image.size(), static_cast<uint32_t>(c.args.size()),
                                   c.args.data(), nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kxcRunStatus(r), c.status);
    EXPECT_STREQ(kxcRunMessage(r), c.message);
    // A usage error still gives a result with a status and a message, but no buffers to read.
    EXPECT_EQ(kxcRunBufferCount(r), 0u);
    kxcRunFree(&r);
  }
  // Not an ELF file; a map file that is no map.
  KxcRunResult* r = kxcRunKernel("abc", 3, 0, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  // An unreadable image counts as refused, not as a usage error, even though no arguments were
  // given.
  EXPECT_EQ(kxcRunStatus(r), KXC_RUN_REFUSED);
  EXPECT_STREQ(kxcRunMessage(r), "the file does not read as a kernel: not an ELF file");
  kxcRunFree(&r);
  KxcRunOptions options{};
  options.memoryMapText = "instructions 0\nlocal\n";
  options.memoryMapName = "dev.map";
  const char* args[] = {"zero:4", "s32:1", "1"};
  r = kxcRunKernel(image.data(), image.size(), 3, args, &options);
  ASSERT_NE(r, nullptr);
  // A bad map text is a usage error. The parser's own message follows, prefixed with the name from
  // memoryMapName.
  EXPECT_EQ(kxcRunStatus(r), KXC_RUN_USAGE);
  EXPECT_STREQ(kxcRunMessage(r), "memory map dev.map, line 2: \"local\" has no address");
  kxcRunFree(&r);
  // A null image, or a null argument array with a count above zero, gives no result at all, so
  // callers must check for null before asking for a status or message.
  EXPECT_EQ(kxcRunKernel(nullptr, 0, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(kxcRunKernel(image.data(), image.size(), 1, nullptr, nullptr), nullptr);
}

// Under another map, a kernel linked for the reference map is refused,
// naming each section that misses, and runs under --force.
TEST(RunLibrary, MisfitsWithTheMapRefuseUnlessForced) {
  const std::string image = fixture();
  // Value initialisation zeroes the options, so force is off for the first run.
  KxcRunOptions options{};
  options.memoryMapText =
      "instructions 0\nconstants 0x01000000\nlocal 0x02000000\nstack-top 0x03000000\n"
      "arguments 0x04000000\n";
  const char* args[] = {"zero:4", "s32:1", "1"};
  KxcRunResult* r = kxcRunKernel(image.data(), image.size(), 3, args, &options);
  ASSERT_NE(r, nullptr);
  // The two misfits are .rodata and .data; the instruction base of 0 raises none.
  EXPECT_EQ(kxcRunStatus(r), KXC_RUN_REFUSED);
  EXPECT_STREQ(kxcRunMessage(r),
               "2 misfits with the memory map in force; nothing ran (--force runs it anyway)");
  const std::string text = kxcRunReportText(r);
  EXPECT_NE(text.find("warning: section .rodata is linked at 0x10000000, but the memory map puts "
                      "the constant pool at 0x1000000: the code's absolute addresses of its "
                      "constants read other memory when the kernel runs (link .rodata at "
                      "0x1000000, as examples/kernel.ld does with this memory map's bases in "
                      "place of the reference map's)"),
            std::string::npos)
      << text;
  // Local memory misses as a whole: .bss stays where .data's base puts it.
  EXPECT_NE(text.find("warning: section .data is linked at 0x20000000, but the memory map puts "
                      "local memory at 0x2000000"),
            std::string::npos);
  EXPECT_EQ(text.find("warning: section .bss"), std::string::npos);
  kxcRunFree(&r);
  options.force = 1;
  // The same image, arguments and map as before: only force differs, so the misfits no longer keep
  // the kernel from starting.
  r = kxcRunKernel(image.data(), image.size(), 3, args, &options);
  ASSERT_NE(r, nullptr);
  // Its constants are now out of its reach: the first read of them stops.
  EXPECT_EQ(kxcRunStatus(r), KXC_RUN_STOPPED);
  // The address is 0x1c past the linked .rodata base 0x10000000, while this map puts the constants
  // at 0x01000000.
  EXPECT_NE(
      std::string(kxcRunMessage(r)).find("read of 4 bytes at 0x1000001c, outside every region"),
      std::string::npos)
      << kxcRunMessage(r);
  kxcRunFree(&r);
}

}  // namespace
