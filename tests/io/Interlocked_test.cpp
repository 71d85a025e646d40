// The interlocked counters, on every platform.

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/Interlocked.h"

namespace mp4tag::platform {
namespace {

TEST(Interlocked, ReturnsTheNewValueAndIsAtomic) {
    int32_t counter = 0;
    EXPECT_EQ(InterlockedIncrement(&counter), 1);
    EXPECT_EQ(InterlockedDecrement(&counter), 0);
    EXPECT_EQ(InterlockedDecrement(&counter), -1);
    EXPECT_EQ(InterlockedRead(&counter), -1);
    counter = 0;
    std::vector<std::thread> threads;
    // Each round adds two and takes one away, so a thread adds 20000 in the end. Updates that were
    // not atomic could overwrite each other and miss the total of 80000.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&counter] {
            for (int i = 0; i < 20000; ++i) {
                InterlockedIncrement(&counter);
                InterlockedIncrement(&counter);
                InterlockedDecrement(&counter);
            }
        });
    }
    // Joining makes the threads' updates visible here, so the counter can then be read plainly.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 4 * 20000);
}

}  // namespace
}  // namespace mp4tag::platform
