#pragma once

// Work on many files side by side, with the results taken in the files' order: a file's report
// is printed as soon as it and every file before it are done.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace mp4tag::cli {

// How RunInOrder shares out the work.
struct WorkPlan {
    unsigned jobs = 1;  // threads at most
    size_t batch = 1;   // consecutive i a worker takes at a time, at most
    // Start on the calling thread and start the threads only once the work done so far says
    // that what is left outweighs what starting them costs (a few milliseconds here, most of it
    // the wait for an idle processor to run a new thread).
    bool measured = false;
};

namespace ordered_work {

// Work on the calling thread before deciding, and the work left that threads must save for
// them to be worth starting.
constexpr std::chrono::microseconds kTrial{2000};
constexpr std::chrono::microseconds kWorthThreads{10000};

// Takes work(i) for i from `begin` on, on the calling thread, until the rest looks worth the
// threads (measured) or to the end. Gives the first i not done, or count when done or stopped.
template <typename Result, typename Work, typename Take>
size_t RunHere(size_t count, bool measured, Work& work, Take& take) {
    const auto began = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; ++i) {
        if (measured && i > 0) {
            const auto spent = std::chrono::steady_clock::now() - began;
            if (spent >= kTrial && spent / i * (count - i) >= kWorthThreads)
                return i;
        }
        Result result = work(i);
        if (!take(i, result))
            return count;
    }
    return count;
}

}  // namespace ordered_work

// Runs work(i) for every i below count on up to plan.jobs threads and gives each result to
// take(i, result) on the calling thread, in the order of i; take returns false to stop (the
// work under way is finished, nothing more is started). With one job or one i, or when no
// thread can be started, everything runs on the calling thread, one i after another.
//
// A worker takes a run of up to plan.batch consecutive i at a time, shorter as the end nears
// so that the threads finish together, and hands its results over in one go; the taker sleeps
// only while the next result is not done and is woken once for it, and a worker sleeps only
// when the results done or under way ahead of the one taken fill the window (2 x jobs x batch
// of them), so memory does not grow with the count.
template <typename Result, typename Work, typename Take>
void RunInOrder(size_t count, const WorkPlan& plan, Work work, Take take) {
    const unsigned jobs = plan.jobs;
    const size_t batch = std::max<size_t>(plan.batch, 1);
    size_t taken = 0;  // the next i to take from the slots
    if (jobs <= 1 || count <= 1 || plan.measured) {
        taken = ordered_work::RunHere<Result>(count, jobs > 1 && plan.measured, work, take);
        if (taken >= count)
            return;
    }
    const size_t window = size_t{jobs} * 2 * batch;
    std::mutex mutex;
    std::condition_variable done, room;
    std::vector<std::optional<Result>> slots(window);  // result i at i % window
    size_t next = taken;                               // the next i to start
    size_t handed = taken;  // the next i to give to take: the window counts from it
    bool stop = false;
    bool takerWaits = false;
    unsigned workersWaiting = 0;
    // The run a worker takes next: shorter near the end, so that no thread is left with a
    // long run while the others are done.
    auto runLength = [&] {
        return std::clamp<size_t>((count - next) / (size_t{jobs} * 4), 1, batch);
    };
    auto worker = [&] {
        std::vector<Result> results;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            auto ready = [&] {
                return stop || next >= count || next + runLength() <= handed + window;
            };
            if (!ready()) {
                ++workersWaiting;
                room.wait(lock, ready);
                --workersWaiting;
            }
            if (stop || next >= count)
                return;
            const size_t first = next;
            next += runLength();
            const size_t last = next;
            lock.unlock();
            results.clear();
            for (size_t i = first; i < last; ++i)
                results.push_back(work(i));
            lock.lock();
            for (size_t i = first; i < last; ++i)
                slots[i % window] = std::move(results[i - first]);
            if (takerWaits && first <= taken && taken < last)
                done.notify_one();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned j = 0; j < jobs && j < count - taken; ++j) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // the threads started so far do the work
        }
    }
    if (threads.empty()) {
        for (size_t i = taken; i < count; ++i) {
            Result result = work(i);
            if (!take(i, result))
                return;
        }
        return;
    }
    std::vector<Result> ready;
    for (bool going = true; going && taken < count;) {
        const size_t first = taken;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // What the last round took has been handed over: one worker woken for each run's
            // worth of room that made, never all of them.
            const size_t runs = (taken - handed + batch - 1) / batch;
            handed = taken;
            for (size_t k = 0; k < runs && k < workersWaiting; ++k)
                room.notify_one();
            if (!slots[taken % window].has_value()) {
                takerWaits = true;
                done.wait(lock, [&] { return slots[taken % window].has_value(); });
                takerWaits = false;
            }
            for (; taken < count && slots[taken % window].has_value(); ++taken) {
                ready.push_back(std::move(*slots[taken % window]));
                slots[taken % window].reset();
            }
        }
        for (size_t k = 0; going && k < ready.size(); ++k)
            going = take(first + k, ready[k]);
        ready.clear();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    room.notify_all();  // once, for the workers still waiting to end
    for (std::thread& thread : threads)
        thread.join();
}

}  // namespace mp4tag::cli
