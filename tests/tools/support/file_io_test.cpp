// The tools' file reader: what it reads once whatever the file is, and the
// cap, at the cap and one byte beyond it, for regular files, pipes and an
// endless device.
#include "support/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace kxc_tools;

namespace {

// One row of the cap test. accepted is true exactly where bytes is no larger than cap, and name
// serves both as the test's suffix and, for a regular file, as part of the scratch path.
struct Source {
  const char* name;
  bool pipe;
  size_t bytes;
  uint64_t cap;
  bool accepted;
};

class FileReaderTest : public ::testing::TestWithParam<Source> {};

// Builds a path under TMPDIR, or /tmp when that is unset. The process id keeps test programs
// running side by side apart, but within one process each caller must pass a name of its own.
std::string scratch(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/kxc-file-io-" + std::to_string(getpid()) +
         "-" + name;
}

TEST_P(FileReaderTest, ReadsUpToTheCapAndRefusesOneByteMore) {
  const Source& s = GetParam();
  std::vector<unsigned char> content(s.bytes);
  // The product wraps at 256, so byte 37 is 259 - 256 = 3. As 7 is odd, the pattern repeats only
  // after 256 bytes, and a lost or doubled byte shows in the comparison.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * 7);
  std::vector<unsigned char> got;
  std::string error;
  bool ok = false;
  if (s.pipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    signal(SIGPIPE, SIG_IGN);  // a refusing reader stops early: the writer sees EPIPE
    // The writer needs its own thread: a pipe holds only a limited amount, so writing 200000 bytes
    // from the reading thread would block before the first read.
    std::thread writer([&] {
      writeAll(fds[1], content.data(), content.size());
      // Closing the write end is what gives the reader its end of file. Without it, a reader of
      // content within the cap would wait for ever.
      close(fds[1]);
    });
    ok = readDescriptor(fds[0], "pipe", got, &error, s.cap);
    // This close must come before the join. After a refusal the writer may be blocked on a full
    // pipe, and only the loss of the read end wakes it, with EPIPE.
    close(fds[0]);
    writer.join();
  } else {
    const std::string path = scratch(s.name);
    ASSERT_TRUE(writeWholeFile(path, content.data(), content.size(), &error)) << error;
    ok = readWholeFile(path, got, &error, s.cap);
    // Removed before the checks below, so a failed expectation leaves no scratch file behind.
    unlink(path.c_str());
  }
  EXPECT_EQ(ok, s.accepted) << error;
  if (s.accepted) {
    EXPECT_EQ(got, content);
  } else {
    // Only part of the message is compared, because the text before it names the source, which
    // differs from row to row.
    EXPECT_NE(error.find("larger than the cap of " + capText(s.cap)), std::string::npos) << error;
  }
}

// Each kind of source is tried empty, at its cap and one byte past it. The 200000-byte pipes
// exceed the usual 64 KiB pipe buffer, so they take several reads, and the 1 MiB pipe still has
// most of its content unwritten when the reader gives up at 65536.
INSTANTIATE_TEST_SUITE_P(
    Caps, FileReaderTest,
    ::testing::Values(Source{"regular_at_cap", false, 1000, 1000, true},
                      Source{"regular_beyond_cap", false, 1001, 1000, false},
                      Source{"regular_empty", false, 0, 1000, true},
                      Source{"pipe_at_cap", true, 200000, 200000, true},
                      Source{"pipe_beyond_cap", true, 200001, 200000, false},
                      Source{"pipe_far_beyond_cap", true, 1 << 20, 65536, false},
                      Source{"pipe_empty", true, 0, 10, true}),
    [](const ::testing::TestParamInfo<Source>& info) { return std::string(info.param.name); });

// The device never reports an end, so the cap alone ends the read. One byte past the cap is needed
// to tell a source that is too long from one that ends exactly there.
TEST(FileReader, EndlessDeviceStopsOneBytePastTheCap) {
  std::vector<unsigned char> got;
  std::string error;
  EXPECT_FALSE(readWholeFile("/dev/zero", got, &error, 1 << 20));
  EXPECT_EQ(error, "/dev/zero: larger than the cap of 1048576 bytes (1 MiB)");
  // Capacity is checked rather than size, since it bounds the memory taken: at most 1048577 bytes
  // here, so the buffer may not grow by doubling past the cap.
  EXPECT_LE(got.capacity(), (size_t{1} << 20) + 1);
}

// A source of unknown size that does not start as the caller needs is read
// no further than its first bytes; one that does, and any regular file, is
// read whole.
struct MagicCase {
  const char* name;
  bool pipe;
  const char* start;  // the content's first bytes, then zeros up to 1 MiB
  // True when the full 1 MiB must come back, false when a short prefix of it is enough.
  bool whole;
};

class MagicTest : public ::testing::TestWithParam<MagicCase> {};

// Stopping early is a success, not an error: ok must be true in every row. A caller therefore has
// to look at the first bytes itself before taking the result for a whole file.
TEST_P(MagicTest, StopsOnlyAnUnsizedSourceThatStartsOtherwise) {
  const MagicCase& m = GetParam();
  std::vector<unsigned char> content(1 << 20, 0);
  // strlen ends at the first NUL, so start cannot hold one. The terminator is not copied.
  std::copy(m.start, m.start + std::strlen(m.start), content.begin());
  std::vector<unsigned char> got;
  std::string error;
  bool ok = false;
  if (m.pipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
      writeAll(fds[1], content.data(), content.size());
      close(fds[1]);
    });
    ok = readDescriptor(fds[0], "pipe", got, &error, kMaxKernelFileBytes, 0, kElfMagic);
    close(fds[0]);
    writer.join();
  } else {
    const std::string path = scratch(m.name);
    ASSERT_TRUE(writeWholeFile(path, content.data(), content.size(), &error)) << error;
    ok = readWholeFile(path, got, &error, kMaxKernelFileBytes, 0, nullptr, kElfMagic);
    unlink(path.c_str());
  }
  ASSERT_TRUE(ok) << error;
  if (m.whole) {
    EXPECT_EQ(got, content);
  } else {
    EXPECT_LE(got.size(), 65536u);
    EXPECT_FALSE(got.empty());
    // What was read must be a true prefix of the content, so only as many bytes as got holds are
    // compared.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin()));
  }
}

// The ELF literals are split after \x7f because E is a hex digit and would otherwise be taken into
// the escape. The ELX row matches three bytes and fails on the last, so a check of fewer than four
// would not pass.
INSTANTIATE_TEST_SUITE_P(
    Magic, MagicTest,
    ::testing::Values(MagicCase{"pipe_of_an_elf_file", true,
                                "\x7f"
                                "ELF",
                                true},
                      MagicCase{"pipe_of_something_else", true, "MZ", false},
                      MagicCase{"pipe_wrong_at_the_fourth_byte", true,
                                "\x7f"
                                "ELX",
                                false},
                      MagicCase{"regular_file_of_something_else", false, "MZ", true}),
    [](const ::testing::TestParamInfo<MagicCase>& info) { return std::string(info.param.name); });

// The cap here is nearly 4 GiB, so only the mismatch with the magic bytes can keep the read and
// the buffer within 64 KiB. The result is true, unlike in the test where the same device runs into
// its cap.
TEST(FileReader, EndlessDeviceThatIsNoElfFileIsReadNoFurtherThanItsStart) {
  std::vector<unsigned char> got;
  std::string error;
  ASSERT_TRUE(readWholeFile("/dev/zero", got, &error, kMaxKernelFileBytes, 0, nullptr, kElfMagic));
  EXPECT_LE(got.size(), 65536u);
  EXPECT_LE(got.capacity(), 65536u);
}

// A directory can be opened for reading, so opening it proves nothing. The message is the path
// followed by the system's text for EISDIR.
TEST(FileReader, DirectoryIsRefused) {
  std::vector<unsigned char> got;
  std::string error;
  EXPECT_FALSE(readWholeFile("/", got, &error));
  EXPECT_EQ(error, "/: Is a directory");
}

TEST(FileReader, ReusedBufferKeepsItsCapacity) {
  const std::string path = scratch("reuse");
  std::string error;
  std::vector<unsigned char> content(5000, 0xAB);
  ASSERT_TRUE(writeWholeFile(path, content.data(), content.size(), &error));
  std::vector<unsigned char> got;
  // The last argument asks for 3000 bytes of room beyond the content, hence the capacity of at
  // least 5000 + 3000 = 8000 below.
  ASSERT_TRUE(readWholeFile(path, got, &error, kMaxKernelFileBytes, 3000));
  const unsigned char* buffer = got.data();
  EXPECT_GE(got.capacity(), 8000u);
  // 7000 bytes still fit the 8000 reserved, so the second read has no need to reallocate. The
  // first 5000 stay 0xAB and the added 2000 are 0xCD, which shows that the longer content was
  // really read.
  content.resize(7000, 0xCD);
  ASSERT_TRUE(writeWholeFile(path, content.data(), content.size(), &error));
  ASSERT_TRUE(readWholeFile(path, got, &error));
  EXPECT_EQ(got.data(), buffer);  // read back into the same block
  EXPECT_EQ(got, content);
  unlink(path.c_str());
}

// The exact byte count always comes first in these three cases. A unit follows for 1 MiB and for
// one byte less than 4 GiB, while 1000 bytes gets none.
TEST(FileReader, CapNames) {
  EXPECT_EQ(capText(kMaxKernelFileBytes), "4294967295 bytes (4 GiB - 1)");
  EXPECT_EQ(capText(1 << 20), "1048576 bytes (1 MiB)");
  EXPECT_EQ(capText(1000), "1000 bytes");
}

}  // namespace
