// The tools built without libdw: debug information is not read, the options
// that need it exit 2 naming the package, and the rest goes on.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "debug_info_check.h"
#include "entry_parameters.h"
#include "pack/pack_signature.h"

using namespace kxc_tools;

namespace {

// A file that cannot be opened gives an empty vector rather than an error, so each test asserts
// that the bytes are not empty before using them. The stream buffer iterators take every byte,
// whitespace included.
std::vector<unsigned char> readKernel(const std::string& name) {
  std::ifstream in(std::string(KXC_DEBUG_DATA) + "/" + name, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

TEST(DebugInfoUnavailable, KernelsWithDebugInfoSayWhatToInstall) {
  const std::vector<unsigned char> kernel = readKernel("gcc-rv64gc-dwarf5.o");
  ASSERT_FALSE(kernel.empty());
  EXPECT_FALSE(debugInfoSupported());
  const DebugInfoCheck check = checkDebugInfo(kernel.data(), kernel.size(), std::nullopt);
  EXPECT_EQ(check.reading.status, DebugInfoStatus::kUnavailable);
  EXPECT_NE(check.reading.message.find("install the Debian package libdw-dev"), std::string::npos);
  // The same check is judged twice and only the second argument differs: the unavailable status
  // becomes a usage error with true, and stays a mere note with false.
  EXPECT_FALSE(debugInfoUsageError(check, false));
  EXPECT_TRUE(debugInfoUsageError(check, true));
  EXPECT_EQ(debugNoteLines(check),
            std::vector<std::string>{"note: section .debug_info: not compared: " +
                                     std::string(kDebugInfoUnavailable)});
}

TEST(DebugInfoUnavailable, KernelsWithoutDebugInfoAreNotMentioned) {
  const std::vector<unsigned char> kernel = readKernel("clang-rv32imac-nodebug.o");
  ASSERT_FALSE(kernel.empty());
  const DebugInfoCheck check = checkDebugInfo(kernel.data(), kernel.size(), std::nullopt);
  // The absence of debug sections is still told apart from kUnavailable in this build, which is
  // why no note appears.
  EXPECT_EQ(check.reading.status, DebugInfoStatus::kNoDebugInfo);
  EXPECT_TRUE(debugNoteLines(check).empty());
}

TEST(DebugInfoUnavailable, PackOptionsThatNeedItExitTwo) {
  const std::vector<unsigned char> kernel = readKernel("gcc-rv64gc-dwarf5.o");
  std::string text;
  // The four fields are set in turn across these calls: the second alone gives 2, and so does the
  // third even beside an explicit "u32".
  EXPECT_EQ(choosePackSignature(kernel, {std::nullopt, true, std::nullopt, false}, &text), 2);
  EXPECT_EQ(choosePackSignature(kernel, {std::string("u32"), false, "kernel_entry", false}, &text),
            2);
  // With the third field empty and the second false, "u32" is taken as given: -1 stands for no
  // exit status, and the signature arrives in text.
  EXPECT_EQ(choosePackSignature(kernel, {std::string("u32"), false, std::nullopt, true}, &text),
            -1);
  EXPECT_EQ(text, "u32");
}

}  // namespace
