#pragma once

// Runs a piece of work in a child process that ends, as a kill ends it, at one call of the
// file layer: the state it leaves on the disk is what the next process finds.

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "support/FileFaults.h"

namespace mp4tag::test {

// Runs `work` in a child that is killed at call k (before it, or with a write cut short to
// half); true when the kill happened.
template <typename Work>
bool KilledAt(uint64_t k, FileFault how, Work work) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        FileFaults faults;
        faults.At(k, how);
        work();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The calls of the file layer `work` makes when nothing breaks, in order.
template <typename Work>
std::vector<platform::FileCall> CallsOf(Work work) {
    FileFaults faults;
    faults.RecordCalls();
    work();
    return faults.Calls();
}

// A kill before a call leaves what the calls before it did; reads, locks and syncs change
// nothing a later process finds, so a kill before each of them leaves what a kill right after
// the last call that did change something leaves. A kill at the first call, one right after
// each call that may change the disk, and a kill in the middle of each write reach every state
// a kill at any call reaches.
struct KillPoint {
    uint64_t call = 0;  // 1-based
    FileFault how = FileFault::Kill;
};

inline std::vector<KillPoint> KillPoints(const std::vector<platform::FileCall>& calls) {
    std::vector<KillPoint> points;
    bool changed = true;  // before the first call
    for (uint64_t k = 1; k <= calls.size(); ++k) {
        const platform::FileCall call = calls[k - 1];
        if (changed)
            points.push_back({k, FileFault::Kill});
        if (call == platform::FileCallWrite)
            points.push_back({k, FileFault::CutShortAndKill});
        changed = call != platform::FileCallRead && call != platform::FileCallLock &&
                  call != platform::FileCallSync;
    }
    return points;
}

}  // namespace mp4tag::test
