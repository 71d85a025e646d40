// The leak check of the sanitizer build beside the module's thread-local blocks. Each thread
// that calls into the loaded module gets a block of its own, placed by malloc wherever the
// allocations before it leave it; the leak check must scan past every one of them, wherever
// it lands, and go on to judge the memory (a tool run over a few hundred files once ended in
// the check's own crash at exit instead).

#include "server/PluginHost.h"

#if defined(__SANITIZE_ADDRESS__)
#define MP4TAG_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MP4TAG_LEAK_CHECK 1
#endif
#endif

#ifdef MP4TAG_LEAK_CHECK
#include <sanitizer/lsan_interface.h>

#include <array>
#include <latch>
#include <memory>
#include <thread>
#include <vector>
#endif

namespace mp4tag::test {
namespace {

#ifdef MP4TAG_LEAK_CHECK
// Each round's threads take their small blocks from fresh runs of the allocator, and after a
// different count of blocks of their own: together they put the module's blocks at most of the
// places in a page a small block can take, the rounds at nearly all of them.
constexpr int kThreads = 256;
constexpr int kRounds = 8;

// A round of threads that each open a missing file (the failure is noted in the thread's block
// of the module) and wait while the leak check runs. Gives the check's answer (0: no leaks).
int CheckBesideThreadLocalBlocks() {
    const std::u16string missing = u"/nonexistent/mp4tag/missing.m4a";
    std::latch opened(kThreads + 1);
    std::latch checked(1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            std::vector<std::unique_ptr<std::array<char, 32>>> before;
            for (int k = 0; k < i; ++k)
                before.push_back(std::make_unique<std::array<char, 32>>());
            PluginPtr plugin = NewPlugin();
            const int32_t result = plugin != nullptr ? plugin->Open(Host(missing)) : TagResultOk;
            opened.arrive_and_wait();
            checked.wait();
            if (result != TagResultIoError)
                ADD_FAILURE() << "open of a missing file: " << result;
        });
    }
    opened.arrive_and_wait();
    const int leaks = __lsan_do_recoverable_leak_check();
    checked.count_down();
    for (std::thread& thread : threads)
        thread.join();
    return leaks;
}
#endif

TEST(LeakCheck, ScansPastTheModulesThreadLocalBlocksWhereverTheyLand) {
#ifndef MP4TAG_LEAK_CHECK
    GTEST_SKIP() << "the leak check runs in the sanitizer build only";
#else
    for (int round = 0; round < kRounds; ++round)
        ASSERT_EQ(CheckBesideThreadLocalBlocks(), 0) << "round " << round;
#endif
}

}  // namespace
}  // namespace mp4tag::test
