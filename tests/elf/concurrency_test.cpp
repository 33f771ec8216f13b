// Many threads importing and inspecting kernels and opening LinkOut handles
// while others unload the ELF library, which is opened lazily by whichever
// call comes first. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "elf/elf_binding.h"
#include "kx_compiler.h"
#include "support/elf_image.h"

namespace {

constexpr int kWorkers = 8;
constexpr int kUnloaders = 2;
constexpr int kRounds = 400;

TEST(Concurrency, ImportsInspectionAndUnloadsDoNotInterfere) {
  ASSERT_FALSE(kx_compiler::elfLibraryIsOpen()) << "the threads must open it first";
  const kxc_test::Bytes image = kxc_test::sampleKernel();
  const uint32_t size = static_cast<uint32_t>(image.size());
  std::atomic<bool> go{false};
  std::atomic<int> running{kWorkers};
  std::atomic<int> wrong{0};
  std::atomic<int> closedWhileHeld{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kWorkers; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        switch ((t + round) % 3) {
          case 0: {
            LinkOut* linkOut = nullptr;
            if (_kxCreateKernelWithBinary(image.data(), image.size(), &linkOut) != 1 ||
                linkOut->spuStackSize != 6912) {
              ++wrong;
              break;
            }
            QOVAELF* elf = kxGetLinkOutELF(linkOut);
            if (elf == nullptr || qovaELFGetSectionSize(elf, ".heap") != 512) ++wrong;
            qovaELFFree(elf);
            kxFreeLinkOut(&linkOut);
            break;
          }
          case 1:
            if (_kxGetExeInfo(image.data(), size) != 0x26) ++wrong;
            break;
          default:
            if (_kxGetBinaryVersion(image.data(), size) != 2) ++wrong;
            break;
        }
      }
      --running;
    });
  }
  for (int u = 0; u < kUnloaders; ++u) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      while (running.load() > 0) {
        _kxUnload();
        std::this_thread::yield();
      }
    });
  }
  // A caller in the middle of a forwarded call keeps the library open,
  // whatever the unloaders do.
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 50; ++i) {
      kx_compiler::ElfCallScope inFlight;
      qovaELFFree(qovaELFLoad(image.data(), size));
      for (int k = 0; k < 20; ++k) {
        _kxUnload();
        if (!kx_compiler::elfLibraryIsOpen()) ++closedWhileHeld;
      }
    }
  });
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(closedWhileHeld.load(), 0);
}

}  // namespace
