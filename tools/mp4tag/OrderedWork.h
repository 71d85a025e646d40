#pragma once

// Work on many files side by side, with the results taken in the files' order: a file's report
// is printed as soon as it and every file before it are done.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace mp4tag::cli {

// Runs work(i) for every i below count on up to `jobs` threads and gives each result to
// take(i, result) on the calling thread, in the order of i; take returns false to stop (the
// work under way is finished, nothing more is started). At most 2 x jobs results are done or
// under way ahead of the one taken, so memory does not grow with the count. With one job or
// one i, or when no thread can be started, everything runs on the calling thread, one i after
// another.
template <typename Result, typename Work, typename Take>
void RunInOrder(size_t count, unsigned jobs, Work work, Take take) {
    const size_t window = size_t{jobs} * 2;
    std::mutex mutex;
    std::condition_variable done, room;
    std::vector<std::optional<Result>> slots(jobs > 1 ? window : 0);  // result i at i % window
    size_t next = 0;                                                  // the next i to start
    size_t taken = 0;                                                 // the next i to take
    bool stop = false;
    auto worker = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            room.wait(lock, [&] { return stop || next >= count || next < taken + window; });
            if (stop || next >= count)
                return;
            const size_t i = next++;
            lock.unlock();
            Result result = work(i);
            lock.lock();
            slots[i % window] = std::move(result);
            done.notify_one();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned j = 0; jobs > 1 && count > 1 && j < jobs && j < count; ++j) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // the threads started so far do the work
        }
    }
    if (threads.empty()) {
        for (size_t i = 0; i < count; ++i) {
            Result result = work(i);
            if (!take(i, result))
                return;
        }
        return;
    }
    for (; taken < count && !stop;) {
        std::optional<Result> result;
        {
            std::unique_lock<std::mutex> lock(mutex);
            done.wait(lock, [&] { return slots[taken % window].has_value(); });
            result.swap(slots[taken % window]);
            ++taken;
        }
        room.notify_all();
        if (!take(taken - 1, *result)) {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
    }
    room.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

}  // namespace mp4tag::cli
