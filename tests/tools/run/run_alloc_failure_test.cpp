// Every allocation of a run fails in turn (transient and persistent): the
// runner gives null or a whole result, lets no exception out and leaks
// nothing. The engine's own allocations (Unicorn's) are left alone: it ends
// the process when one fails, as the header says.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "kxc_run.h"
#include "support/failing_alloc.h"

namespace {

TEST(RunAllocationFailure, NullOrWholeResultAndNoLeak) {
  std::ifstream in(KXC_RUN_FIXTURE, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A usage error and a refused placement are found before the engine
  // starts: the import, the kernel's facts, every argument and the map's
  // checks allocate on their paths, and every such allocation can fail.
  const char* args[] = {"zero:12", "s32:1,2,3", "3"};
  const char* bad[] = {"zero:12", "s32:1,2,3", "-3"};
  KxcRunOptions otherMap{};
  otherMap.memoryMapText =
      "instructions 0\nconstants 0x01000000\nlocal 0x02000000\nstack-top 0x03000000\n"
      "arguments 0x04000000\n";
  struct Run {
    const char* const* args;
    const KxcRunOptions* options;
  } runs[] = {{bad, nullptr}, {args, &otherMap}};
  for (const Run& run : runs) {
    const char* const* set = run.args;
    for (kxc_test::FailureMode mode :
         {kxc_test::FailureMode::kTransient, kxc_test::FailureMode::kPersistent}) {
      kxc_test::armAllocationFailure(0);
      KxcRunResult* whole = kxcRunKernel(image.data(), image.size(), 3, set, run.options);
      ASSERT_NE(whole, nullptr);
      const int32_t status = kxcRunStatus(whole);
      const std::string message = kxcRunMessage(whole);
      kxcRunFree(&whole);
      kxc_test::disarmAllocationFailure();
      for (uint64_t n = 1;; ++n) {
        kxc_test::armAllocationFailure(n, mode);
        KxcRunResult* r = nullptr;
        r = kxcRunKernel(image.data(), image.size(), 3, set, run.options);
        const bool failed = kxc_test::allocationFailed();
        // The import gives no reason for its failure: when memory runs out
        // there, the kernel is refused as one the library does not import.
        const bool importFailed =
            r != nullptr && failed && kxcRunStatus(r) == KXC_RUN_REFUSED &&
            std::string(kxcRunMessage(r)).rfind("the library does not import it", 0) == 0;
        if (r != nullptr && !importFailed) {
          EXPECT_EQ(kxcRunStatus(r), status) << n;
          EXPECT_EQ(message, kxcRunMessage(r)) << n;
        } else if (r == nullptr) {
          EXPECT_TRUE(failed) << n;
        }
        kxcRunFree(&r);
        const int64_t live = kxc_test::liveAllocations();
        kxc_test::disarmAllocationFailure();
        EXPECT_EQ(live, 0) << "failure at " << n;
        if (!failed) break;
      }
    }
  }
}

}  // namespace
