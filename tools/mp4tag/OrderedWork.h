#pragma once

// Work on many files side by side, with the results taken in the files' order: a file's report
// is printed as soon as it and every file before it are done.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace mp4tag::cli {

// How RunInOrder shares out the work.
struct WorkPlan {
    using Clock = std::chrono::steady_clock;

    unsigned jobs = 1;  // threads at most
    // Results each thread may have done ahead of the one taken next. A thread the system holds
    // up (a busy machine) holds back only the one i it is at: the others go on until this many
    // times jobs results wait behind it.
    size_t ahead = 64;
    // Start on the calling thread and start the threads only once the work done so far says
    // that what is left outweighs what starting them costs (a few milliseconds here, most of it
    // the wait for an idle processor to run a new thread); then as many as what is left keeps
    // busy, up to jobs.
    bool measured = false;
    // What the measured start reads the time from.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

namespace ordered_work {

// Work on the calling thread before deciding, the work left that threads must save for them to
// be worth starting, and the work left that keeps each further thread busy.
constexpr std::chrono::microseconds kTrial{2000};
constexpr std::chrono::microseconds kWorthThreads{10000};
constexpr std::chrono::microseconds kWorkPerThread{5000};

// The threads worth starting for the rest of the work once `done` of `count` pieces took
// `spent` on the calling thread, at most `most`; 0 while the rest stays there (and always when
// fewer than two threads are allowed: one beside a caller that only takes would gain nothing).
inline unsigned ThreadsWorthStarting(std::chrono::nanoseconds spent, size_t done, size_t count,
                                     unsigned most) {
    if (most < 2 || done == 0 || done >= count || spent < kTrial)
        return 0;
    const std::chrono::nanoseconds rest = spent / done * (count - done);
    if (rest < kWorthThreads)
        return 0;
    const auto kept = static_cast<uint64_t>(rest / kWorkPerThread);
    return static_cast<unsigned>(std::clamp<uint64_t>(kept, 2, most));
}

// Takes work(i) from i = 0 on, on the calling thread, until the rest looks worth threads
// (measured) or to the end. Gives the first i not done, or count when done or stopped; `jobs`
// becomes the threads worth starting for the rest.
template <typename Result, typename Work, typename Take>
size_t RunHere(size_t count, const WorkPlan& plan, unsigned& jobs, Work& work, Take& take) {
    const bool measured = plan.measured && jobs > 1;
    const auto began = measured ? plan.now() : WorkPlan::Clock::time_point{};
    for (size_t i = 0; i < count; ++i) {
        if (measured && i > 0) {
            if (const unsigned worth = ThreadsWorthStarting(plan.now() - began, i, count, jobs)) {
                jobs = worth;
                return i;
            }
        }
        Result result = work(i);
        if (!take(i, result))
            return count;
    }
    return count;
}

}  // namespace ordered_work

// Runs work(i) for every i below count on up to plan.jobs threads and gives each result to
// take(i, result) in the order of i, one at a time, on whichever of the threads finished the
// work (the calling thread among them); take returns false to stop (the work under way is
// finished, nothing more is started). With one job or one i, or when no thread can be started,
// everything runs on the calling thread, one i after another.
//
// Each thread takes the next i as it becomes free, so that a slow i or a thread held up by the
// system delays no other work, and leaves its result in a slot of its own; then, unless another
// thread is at it, it takes the results that are next in order. No thread waits for another to
// be woken and scheduled to take the results: on a busy machine that wait, not the work, would
// set the pace. A thread sleeps only when its i would lie more than the window (jobs x
// plan.ahead) ahead of the next to be taken, so memory does not grow with the count.
template <typename Result, typename Work, typename Take>
void RunInOrder(size_t count, const WorkPlan& plan, Work work, Take take) {
    unsigned jobs = plan.jobs;
    size_t first = 0;  // the first i the threads share
    if (jobs <= 1 || count <= 1 || plan.measured) {
        first = ordered_work::RunHere<Result>(count, plan, jobs, work, take);
        if (first >= count)
            return;
    }
    const size_t window = size_t{jobs} * std::max<size_t>(plan.ahead, 1);
    struct Slot {
        std::optional<Result> result;
        std::atomic<bool> ready{false};
    };
    std::vector<Slot> slots(window);  // result i at i % window
    std::atomic<size_t> next{first};  // the next i to start
    // The next i to take: the window counts from it. Changed only by the thread that takes.
    std::atomic<size_t> taken{first};
    std::atomic<bool> stop{false};
    std::atomic<unsigned> waiting{0};  // threads asleep for room
    std::mutex taking;                 // held by the thread that takes results
    std::mutex mutex;                  // for the sleep for room
    std::condition_variable room;
    // Takes the results that are next in order; a result left ready when the taking ends is
    // looked at again, as its thread may have tried to take it meanwhile and found it taken.
    auto takeReady = [&] {
        while (!stop.load() && slots[taken.load() % window].ready.load()) {
            std::unique_lock<std::mutex> lock(taking, std::try_to_lock);
            if (!lock.owns_lock())
                return;  // the thread at it looks again when it is done
            // A thread that stopped the taking may have held the lock until just now.
            size_t i = taken.load();
            for (; i < count && !stop.load() && slots[i % window].ready.load(); ++i) {
                Slot& slot = slots[i % window];
                const bool going = take(i, *slot.result);
                slot.result.reset();
                slot.ready.store(false);
                taken.store(i + 1);
                if (!going) {
                    stop.store(true);
                    break;
                }
            }
            lock.unlock();
            if (waiting.load() > 0) {
                std::lock_guard<std::mutex> guard(mutex);
                room.notify_all();
            }
            if (i >= count)
                return;
        }
    };
    auto worker = [&] {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= count || stop.load())
                return;
            auto fits = [&] { return stop.load() || i < taken.load() + window; };
            if (!fits()) {
                std::unique_lock<std::mutex> lock(mutex);
                ++waiting;
                room.wait(lock, fits);
                --waiting;
                if (stop.load())
                    return;
            }
            Slot& slot = slots[i % window];
            slot.result.emplace(work(i));
            slot.ready.store(true);
            takeReady();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned j = 1; j < jobs && j < count - first; ++j) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // the threads started so far share the work
        }
    }
    worker();
    for (std::thread& thread : threads)
        thread.join();
    // Every thread took what was ready before it ended; this finds nothing more, unless the
    // last results came while another thread was taking.
    takeReady();
}

}  // namespace mp4tag::cli
