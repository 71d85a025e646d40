#include "DiskBound.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>

#include <benchmark/benchmark.h>

#include "Benchmarks.h"
#include "EngineOps.h"
#include "TagLibOps.h"

namespace mp4tag::bench {
namespace {

// Who commits the growing title to the move file: the engine without or with its syncs,
// TagLib alone or followed by one fsync of the file (what a program must add to make TagLib's
// save durable), or mutagen in a Python process of its own that times its load and save.
enum Committer {
    CommitterEngine,
    CommitterEngineSynced,
    CommitterTagLib,
    CommitterTagLibFsync,
    CommitterMutagen,
};

double SecondsSince(std::chrono::steady_clock::time_point began) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

std::string GrownTitle() {
    return SmallTitle(0) + " (edited)";
}

// One commit by mutagen; its time and peak memory as the probe measured them, false on failure.
bool CommitWithMutagen(const std::string& path, const std::string& title, double& seconds,
                       double& peakMib, double& startMib) {
    std::string output;
    if (!RunForOutput({MP4TAG_PYTHON, MP4TAG_MUTAGEN_PROBE, path, title}, output))
        return false;
    char* end = nullptr;
    seconds = std::strtod(output.c_str(), &end);
    peakMib = static_cast<double>(std::strtol(end, &end, 10)) / 1024;
    startMib = static_cast<double>(std::strtol(end, &end, 10)) / 1024;
    return seconds > 0 && peakMib > 0;
}

// Seconds the commit took, or -1 when it failed.
double TimedCommit(Committer committer, const std::string& path, double& peakMib,
                   double& startMib) {
    const std::string title = GrownTitle();
    if (committer == CommitterMutagen) {
        double seconds = 0;
        return CommitWithMutagen(path, title, seconds, peakMib, startMib) ? seconds : -1;
    }
    const auto began = std::chrono::steady_clock::now();
    bool committed = false;
    switch (committer) {
        case CommitterEngine:
        case CommitterEngineSynced:
            committed = EngineSetTitle(path, Utf16(title), committer == CommitterEngineSynced) ==
                        TagResultOk;
            break;
        case CommitterTagLib:
            committed = TagLibSetTitle(path, title);
            break;
        case CommitterTagLibFsync:
            committed = TagLibSetTitle(path, title) && FsyncFile(path);
            break;
        case CommitterMutagen:
            break;
    }
    return committed ? SecondsSince(began) : -1;
}

// The move file of each committer, so that no two share the layout one of them left.
const std::string& MoveFileOf(const Fixtures& fixtures, Committer committer) {
    switch (committer) {
        case CommitterEngine:
        case CommitterEngineSynced:
            return fixtures.moveEngine;
        case CommitterTagLib:
        case CommitterTagLibFsync:
            return fixtures.moveTagLib;
        case CommitterMutagen:
            break;
    }
    return fixtures.moveMutagen;
}

// A growing commit of the move file, which moves the 256 MiB of media behind the item list.
// Between iterations (untimed) the file gets its old head back and is written to the disk;
// cold, its pages are then dropped from the page cache, so that the commit reads the media
// from the disk. `cached_share` is the largest share of the file's pages still cached as a
// commit began (0 when the drop worked).
void MoveCommit(benchmark::State& state, const Fixtures* fixtures, Committer committer, bool cold) {
    const std::string& path = MoveFileOf(*fixtures, committer);
    double peakMib = 0;
    double startMib = 0;
    double cachedShare = 0;
    bool checked = false;
    if (!RestoreMoveFile(*fixtures, path) || !SyncFile(path)) {
        state.SkipWithError("cannot restore the move file");
        return;
    }
    for (auto _ : state) {
        if (cold) {
            if (!DropCachedPages(path)) {
                state.SkipWithError("cannot drop the move file's pages");
                return;
            }
            cachedShare = std::max(cachedShare, CachedShare(path));
        }
        const double seconds = TimedCommit(committer, path, peakMib, startMib);
        if (seconds < 0) {
            state.SkipWithError("cannot commit the move file");
            return;
        }
        state.SetIterationTime(seconds);
        if (!checked && !MovedIntact(*fixtures, path)) {
            state.SkipWithError("the moved file is damaged");
            return;
        }
        checked = true;
        if (!RestoreMoveFile(*fixtures, path) || !SyncFile(path)) {
            state.SkipWithError("cannot restore the move file");
            return;
        }
    }
    state.counters["moved_bytes"] =
        static_cast<double>(FileSize(path) - static_cast<int64_t>(fixtures->moveFrom));
    if (cold)
        state.counters["cached_share"] = cachedShare;
    if (committer == CommitterMutagen) {
        state.counters["peak_rss_mib"] = peakMib;
        state.counters["start_rss_mib"] = startMib;
    }
}

// Who makes the durable commits that fit: the engine with its syncs, TagLib followed by one
// fsync, or the floor: one small write of the title's bytes and one fdatasync.
enum DurableBy { DurableByEngine, DurableByTagLibFsync, DurableByFloor };

bool FloorCommit(const std::string& path, uint64_t at, const std::string& title) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool ok = ::pwrite(descriptor, title.data(), title.size(), static_cast<off_t>(at)) ==
                        static_cast<ssize_t>(title.size()) &&
                    ::fdatasync(descriptor) == 0;
    return ::close(descriptor) == 0 && ok;
}

bool DurableCommit(DurableBy by, const Fixtures& fixtures, const std::string& path,
                   const std::string& title) {
    switch (by) {
        case DurableByEngine:
            return EngineSetTitle(path, Utf16(title), true) == TagResultOk;
        case DurableByTagLibFsync:
            return TagLibSetTitle(path, title) && FsyncFile(path);
        case DurableByFloor:
            break;
    }
    return FloorCommit(path, fixtures.titleAt, title);
}

// Every iteration gives every file a longer title and then its own back, each commit made
// durable, all in this one process: two commits per file. The floor writes the title's own
// bytes both times.
void DurableCommits(benchmark::State& state, const Fixtures* fixtures,
                    const std::vector<std::string>* paths, DurableBy by) {
    for (const std::string& path : *paths) {
        if (!SyncFile(path)) {
            state.SkipWithError("cannot write the durable commit files to the disk");
            return;
        }
    }
    for (auto _ : state) {
        for (uint32_t i = 0; i < paths->size(); ++i) {
            const std::string& path = (*paths)[i];
            const std::string grown =
                by == DurableByFloor ? SmallTitle(i) : SmallTitle(i) + " (edited)";
            if (!DurableCommit(by, *fixtures, path, grown) ||
                !DurableCommit(by, *fixtures, path, SmallTitle(i))) {
                state.SkipWithError(("cannot commit the title of " + path).c_str());
                return;
            }
        }
    }
    TagDigest digest;
    if (!TagLibReadAll(paths->back(), digest) ||
        digest.title != Utf16(SmallTitle(static_cast<uint32_t>(paths->size() - 1)))) {
        state.SkipWithError("the title read back is not the one committed");
        return;
    }
    state.SetItemsProcessed(state.iterations() * 2 * static_cast<int64_t>(paths->size()));
}

}  // namespace

void RegisterDiskBoundBenchmarks(const BenchConfig& config, const Fixtures& fixtures) {
    using benchmark::RegisterBenchmark;
    const int moves = config.smoke ? 2 : 4;
    const std::pair<const char*, Committer> committers[] = {
        {"engine", CommitterEngine},   {"engine_sync", CommitterEngineSynced},
        {"taglib", CommitterTagLib},   {"taglib_fsync", CommitterTagLibFsync},
        {"mutagen", CommitterMutagen},
    };
    for (const auto& [name, committer] : committers) {
        RegisterBenchmark((std::string("commit_move_cold/") + name).c_str(), MoveCommit, &fixtures,
                          committer, true)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(moves)
            ->Repetitions(config.repetitions);
    }
    // The warm commits of the engine and TagLib are commit_move/{engine,engine_sync,taglib}.
    for (const auto& [name, committer] : committers) {
        if (committer != CommitterTagLibFsync && committer != CommitterMutagen)
            continue;
        RegisterBenchmark((std::string("commit_move/") + name).c_str(), MoveCommit, &fixtures,
                          committer, false)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(moves)
            ->Repetitions(config.repetitions);
    }
    const std::tuple<const char*, const std::vector<std::string>*, DurableBy> durable[] = {
        {"commit_durable/engine", &fixtures.durableEngine, DurableByEngine},
        {"commit_durable/taglib_fsync", &fixtures.durableTagLib, DurableByTagLibFsync},
        {"commit_durable/floor", &fixtures.durableFloor, DurableByFloor},
    };
    for (const auto& [name, paths, by] : durable) {
        RegisterBenchmark(name, DurableCommits, &fixtures, paths, by)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1)
            ->Repetitions(config.repetitions);
    }
}

}  // namespace mp4tag::bench
