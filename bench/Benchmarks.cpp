#include "Benchmarks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "EngineOps.h"
#include "IoCounters.h"
#include "TagLibOps.h"

namespace mp4tag::bench {
namespace {

constexpr const char* kEditSuffix = " (edited)";
constexpr int64_t kMoveShift = 2048;
constexpr int64_t kCopyChunk = int64_t{1} << 20;
// Bytes of the size fields a commit that fits rewrites besides the items: the ilst size and
// the header of the free box behind the list.
constexpr uint64_t kFitHeaders = 4 + 8;

std::string EditedTitle(uint32_t index) {
    return SmallTitle(index) + kEditSuffix;
}

using ReadFunction = bool (*)(const std::string&, TagDigest&);

bool ReadWithEngine(const std::string& path, TagDigest& digest) {
    return EngineReadAll(path, digest) == TagResultOk;
}

bool ReadTableWithEngine(const std::string& path, TagDigest& digest) {
    return EngineReadTable(path, digest) == TagResultOk;
}

// The floor of a read: what any reader must do to see tags that sit in a file's first 64 KiB
// (open it, read once, close it), with nothing made of the bytes.
bool ReadFloor(const std::string& path, TagDigest& digest) {
    static uint8_t window[64 << 10];
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const ssize_t got = ::pread(descriptor, window, sizeof window, 0);
    ::close(descriptor);
    digest.valueBytes = got > 0 ? static_cast<uint64_t>(got) : 0;
    return got > 0;
}

using TitleFunction = bool (*)(const std::string&, const std::string&);

// The engine's commits are timed without the syncs (the journal and its writes included), so
// they compare with the figures before the journal; the _sync benchmarks add the waits for
// the disk that a commit makes by default.
bool TitleWithEngine(const std::string& path, const std::string& title) {
    return EngineSetTitle(path, Utf16(title), false) == TagResultOk;
}

bool TitleWithEngineSynced(const std::string& path, const std::string& title) {
    return EngineSetTitle(path, Utf16(title), true) == TagResultOk;
}

// (a) and (b): every iteration reads the tags of every file of the set.
void ReadFiles(benchmark::State& state, const std::vector<std::string>* paths, ReadFunction read) {
    IoMeter meter;
    uint64_t valueBytes = 0;
    const uint64_t allocationsBefore = AllocationCount();
    const uint64_t bytesBefore = AllocatedBytes();
    meter.Start();
    for (auto _ : state) {
        for (const std::string& path : *paths) {
            TagDigest digest;
            if (!read(path, digest)) {
                state.SkipWithError(("cannot read the tags of " + path).c_str());
                return;
            }
            valueBytes += digest.valueBytes;
        }
    }
    meter.Stop();
    const uint64_t allocations = AllocationCount() - allocationsBefore;
    const uint64_t allocated = AllocatedBytes() - bytesBefore;
    benchmark::DoNotOptimize(valueBytes);
    const uint64_t files = static_cast<uint64_t>(state.iterations()) * paths->size();
    state.counters["allocations"] = static_cast<double>(allocations) / static_cast<double>(files);
    state.counters["allocated_bytes"] = static_cast<double>(allocated) / static_cast<double>(files);
    state.SetItemsProcessed(static_cast<int64_t>(files));
    meter.Report(state, files);
    state.counters["value_bytes"] = static_cast<double>(valueBytes) / static_cast<double>(files);
}

// The bytes a commit that fits must write at most, from the file's layout: the title box and
// every item behind it (they shift when the title grows), and the size fields. Averaged over
// the growing and the restoring commit.
double FitBound(const std::string& path) {
    Bytes image;
    if (!ReadWholeFile(path, image))
        return 0;
    const BoxSpan ilst = FindPath(image, "moov.udta.meta.ilst");
    const BoxSpan title = FindBox(image, ilst.content, ilst.offset + ilst.size, "\xA9nam");
    if (!ilst.found || !title.found)
        return 0;
    const uint64_t shifted = ilst.offset + ilst.size - title.offset;
    const uint64_t growth = std::string(kEditSuffix).size();
    return static_cast<double>((shifted + growth + kFitHeaders) + (shifted + kFitHeaders)) / 2;
}

// (c): every iteration gives every file a longer title and then its own title back, so each
// iteration does the same work and the files end as they began.
void CommitFits(benchmark::State& state, const std::vector<std::string>* paths,
                TitleFunction setTitle) {
    const double bound = FitBound(paths->front());
    TagDigest before;
    if (!TagLibReadAll(paths->back(), before)) {
        state.SkipWithError("TagLib cannot read the commit files");
        return;
    }
    IoMeter meter;
    const uint64_t allocationsBefore = AllocationCount();
    meter.Start();
    for (auto _ : state) {
        for (uint32_t i = 0; i < paths->size(); ++i) {
            const std::string& path = (*paths)[i];
            if (!setTitle(path, EditedTitle(i)) || !setTitle(path, SmallTitle(i))) {
                state.SkipWithError(("cannot commit the title of " + path).c_str());
                return;
            }
        }
    }
    meter.Stop();
    const uint64_t allocations = AllocationCount() - allocationsBefore;
    // TagLib reads back every value as it was before the pairs of commits.
    TagDigest after;
    if (!TagLibReadAll(paths->back(), after) || after.title != before.title ||
        after.valueBytes != before.valueBytes || after.values != before.values ||
        after.coverBytes != before.coverBytes || after.durationMs != before.durationMs) {
        state.SkipWithError("the values read back are not the ones committed");
        return;
    }
    const uint64_t commits = 2 * static_cast<uint64_t>(state.iterations()) * paths->size();
    state.SetItemsProcessed(static_cast<int64_t>(commits));
    meter.Report(state, commits);
    state.counters["written_bound"] = bound;
    state.counters["allocations"] = static_cast<double>(allocations) / static_cast<double>(commits);
}

std::vector<uint32_t> FirstChunkOffsets(const Bytes& image) {
    const BoxSpan stco = FindPath(image, "moov.trak.mdia.minf.stbl.stco");
    std::vector<uint32_t> offsets;
    if (!stco.found || stco.size < 16)
        return offsets;
    const uint64_t count =
        std::min<uint64_t>(ReadU32(&image[stco.offset + 12]), (stco.size - 16) / 4);
    for (uint64_t i = 0; i < count; ++i)
        offsets.push_back(ReadU32(&image[stco.offset + 16 + 4 * i]));
    return offsets;
}

}  // namespace

bool MovedIntact(const Fixtures& fixtures, const std::string& path) {
    TagDigest digest;
    const BoxSpan mdat = FindTopLevel(path, "mdat");
    const BoxSpan oldMdat = FindTopLevel(fixtures.moveBase, "mdat");
    if (!TagLibReadAll(path, digest) || digest.title != Utf16(EditedTitle(0)) || !mdat.found ||
        !oldMdat.found)
        return false;
    constexpr size_t kCompared = 64 << 10;
    Bytes now(static_cast<size_t>(mdat.content) + kCompared);
    Bytes before(static_cast<size_t>(oldMdat.content) + kCompared);
    const int changed = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int original = ::open(fixtures.moveBase.c_str(), O_RDONLY | O_CLOEXEC);
    const bool read =
        changed >= 0 && original >= 0 &&
        ::pread(changed, now.data(), now.size(), 0) == static_cast<ssize_t>(now.size()) &&
        ::pread(original, before.data(), before.size(), 0) == static_cast<ssize_t>(before.size());
    ::close(changed);
    ::close(original);
    if (!read || !std::equal(now.end() - kCompared, now.end(), before.end() - kCompared))
        return false;
    std::vector<uint32_t> expected = FirstChunkOffsets(before);
    for (uint32_t& offset : expected)
        offset += static_cast<uint32_t>(mdat.offset - oldMdat.offset);
    return !expected.empty() && FirstChunkOffsets(now) == expected;
}

namespace {

// (d): a commit whose title no longer fits moves everything behind the item list. Between
// iterations the file gets its old head back, untimed, so every commit moves the same. Both
// this and the plain copy write their pages to the disk between iterations, untimed, so that
// no iteration pays for the write-back of the one before.
void CommitMove(benchmark::State& state, const std::string* path, const Fixtures* fixtures,
                TitleFunction setTitle) {
    IoMeter meter;
    SyncFile(*path);
    bool checked = false;
    for (auto _ : state) {
        meter.Start();
        const bool committed = setTitle(*path, EditedTitle(0));
        meter.Stop();
        state.PauseTiming();
        if (committed && !checked && !MovedIntact(*fixtures, *path)) {
            state.SkipWithError("the moved file is damaged");
            return;
        }
        checked = true;
        const bool restored = RestoreMoveFile(*fixtures, *path) && SyncFile(*path);
        state.ResumeTiming();
        if (!committed || !restored) {
            state.SkipWithError(committed ? "cannot restore the move file"
                                          : "cannot commit the move file");
            return;
        }
    }
    const auto moved =
        static_cast<double>(FileSize(*path) - static_cast<int64_t>(fixtures->moveFrom));
    meter.Report(state, static_cast<uint64_t>(state.iterations()));
    state.counters["moved_bytes"] = moved;
    state.SetBytesProcessed(static_cast<int64_t>(moved) * state.iterations());
}

// The copy buffer starts on a page. How a buffer lies against the pages of the file decides
// the speed of the kernel's copies: with some offsets into a page, every other iteration (the
// file grows by half a page each time) copies at a third of the speed. The yardstick takes the
// placement that is fast for every iteration.
struct PageAlignedBuffer final {
    explicit PageAlignedBuffer(size_t size)
        : bytes(static_cast<uint8_t*>(std::aligned_alloc(kPage, size))) {}
    ~PageAlignedBuffer() { std::free(bytes); }
    PageAlignedBuffer(const PageAlignedBuffer&) = delete;
    PageAlignedBuffer& operator=(const PageAlignedBuffer&) = delete;
    static constexpr size_t kPage = 4096;
    uint8_t* bytes;
};

bool CopyRange(int descriptor, uint8_t* chunk, int64_t from, int64_t to, int64_t count) {
    return ::pread(descriptor, chunk, static_cast<size_t>(count), from) == count &&
           ::pwrite(descriptor, chunk, static_cast<size_t>(count), to) == count;
}

// Moves [from, end of file) up by delta bytes in place through one 1 MiB buffer, from the end
// backwards so that no byte is overwritten before it was copied.
bool ShiftTail(int descriptor, uint8_t* chunk, int64_t from, int64_t delta) {
    const off_t size = ::lseek(descriptor, 0, SEEK_END);
    if (size < from)
        return false;
    for (int64_t end = size; end > from;) {
        const int64_t start = std::max(from, end - kCopyChunk);
        if (!CopyRange(descriptor, chunk, start, start + delta, end - start))
            return false;
        end = start;
    }
    return true;
}

// (d), the yardstick: the same bytes moved the same distance by plain reads and writes. Like
// the engine's file, this one grows by the distance at every iteration.
void CommitMoveCopy(benchmark::State& state, const Fixtures* fixtures) {
    const int descriptor = ::open(fixtures->moveCopy.c_str(), O_RDWR | O_CLOEXEC);
    const PageAlignedBuffer chunk(kCopyChunk);
    const auto from = static_cast<int64_t>(fixtures->moveFrom);
    IoMeter meter;
    if (descriptor >= 0)
        ::fdatasync(descriptor);
    for (auto _ : state) {
        meter.Start();
        const bool moved = descriptor >= 0 && chunk.bytes != nullptr &&
                           ShiftTail(descriptor, chunk.bytes, from, kMoveShift);
        meter.Stop();
        if (!moved) {
            state.SkipWithError("cannot move the bytes of the copy file");
            break;
        }
        state.PauseTiming();
        ::fdatasync(descriptor);
        state.ResumeTiming();
    }
    const double moved = static_cast<double>(FileSize(fixtures->moveCopy) - from);
    if (descriptor >= 0)
        ::close(descriptor);
    meter.Report(state, static_cast<uint64_t>(state.iterations()));
    state.counters["moved_bytes"] = moved;
    state.SetBytesProcessed(static_cast<int64_t>(moved) * state.iterations());
}

double SecondsSince(std::chrono::steady_clock::time_point began) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// (d), side by side: every iteration times one engine commit and one plain copy of the same
// bytes, back to back, so that load on the machine falls on both alike. The target takes the
// median of the per-iteration ratios. The iteration time is the engine's.
void CommitMovePaired(benchmark::State& state, const Fixtures* fixtures) {
    const std::string& path = fixtures->moveEngine;
    const int descriptor = ::open(fixtures->moveCopy.c_str(), O_RDWR | O_CLOEXEC);
    const PageAlignedBuffer chunk(kCopyChunk);
    std::vector<double> ratios;
    double copySeconds = 0;
    for (auto _ : state) {
        auto began = std::chrono::steady_clock::now();
        const bool committed = TitleWithEngine(path, EditedTitle(0));
        const double engine = SecondsSince(began);
        const bool restored = RestoreMoveFile(*fixtures, path) && SyncFile(path);
        began = std::chrono::steady_clock::now();
        const bool moved = descriptor >= 0 && chunk.bytes != nullptr &&
                           ShiftTail(descriptor, chunk.bytes,
                                     static_cast<int64_t>(fixtures->moveFrom), kMoveShift);
        const double copy = SecondsSince(began);
        if (!committed || !restored || !moved || ::fdatasync(descriptor) != 0) {
            state.SkipWithError("cannot commit, restore or copy the move files");
            break;
        }
        state.SetIterationTime(engine);
        ratios.push_back(engine / copy);
        copySeconds += copy;
    }
    if (descriptor >= 0)
        ::close(descriptor);
    if (ratios.empty())
        return;
    std::sort(ratios.begin(), ratios.end());
    const size_t middle = ratios.size() / 2;
    state.counters["ratio_median"] =
        ratios.size() % 2 == 1 ? ratios[middle] : (ratios[middle - 1] + ratios[middle]) / 2;
    state.counters["copy_ms"] = copySeconds * 1000 / static_cast<double>(ratios.size());
}

// Runs a commit probe and gives the peak resident memory it reports in KiB, -1 on failure.
long ProbePeakKib(const char* probe, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {probe};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string output;
    if (!RunForOutput(argv, output))
        return -1;
    return std::strtol(output.c_str(), nullptr, 10);
}

// (d), memory: the same commit in a child process on a fresh copy, and the same child doing
// nothing, for the memory every such process has before it does any work. The probe and its
// first arguments choose the engine or TagLib.
void CommitMovePeakMemory(benchmark::State& state, const Fixtures* fixtures, const char* probe,
                          std::vector<std::string> how) {
    long peak = 0;
    long idle = 0;
    how.push_back(fixtures->moveProbe);
    how.push_back(EditedTitle(0));
    for (auto _ : state) {
        if (!CopyFile(fixtures->moveBase, fixtures->moveProbe)) {
            state.SkipWithError("cannot copy the move file");
            return;
        }
        const auto began = std::chrono::steady_clock::now();
        peak = ProbePeakKib(probe, how);
        const double took = SecondsSince(began);
        idle = ProbePeakKib(probe, {"--idle"});
        if (peak < 0 || idle < 0) {
            state.SkipWithError("the commit probe failed");
            return;
        }
        state.SetIterationTime(took);
    }
    state.counters["peak_rss_mib"] = static_cast<double>(peak) / 1024;
    state.counters["idle_rss_mib"] = static_cast<double>(idle) / 1024;
}

}  // namespace

bool CheckAgreement(const Fixtures& fixtures, std::string& error) {
    TagDigest ours;
    TagDigest theirs;
    if (!ReadWithEngine(fixtures.small.back(), ours) ||
        !TagLibReadAll(fixtures.small.back(), theirs)) {
        error = "cannot read " + fixtures.small.back();
        return false;
    }
    const std::u16string title =
        Utf16(SmallTitle(static_cast<uint32_t>(fixtures.small.size() - 1)));
    if (ours.title != title || theirs.title != title || ours.coverBytes == 0 ||
        ours.coverBytes != theirs.coverBytes || ours.durationMs <= 0) {
        error = "the engine and TagLib disagree on " + fixtures.small.back();
        return false;
    }
    return true;
}

void RegisterBenchmarks(const BenchConfig& config, const Fixtures& fixtures) {
    using benchmark::RegisterBenchmark;
    static std::vector<std::string> largeSmall;
    static std::vector<std::string> largeBig;
    largeSmall = {fixtures.largeSmall};
    largeBig = {fixtures.largeBig};
    RegisterBenchmark("read_small/engine", ReadFiles, &fixtures.small, &ReadWithEngine)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(config.repetitions);
    RegisterBenchmark("read_small/engine_table", ReadFiles, &fixtures.small, &ReadTableWithEngine)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(config.repetitions);
    RegisterBenchmark("read_small/taglib", ReadFiles, &fixtures.small, &TagLibReadAll)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(config.repetitions);
    RegisterBenchmark("read_small/floor", ReadFiles, &fixtures.small, &ReadFloor)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(config.repetitions);
    RegisterBenchmark("read_small/taglib_tags_only", ReadFiles, &fixtures.small,
                      &TagLibReadTagsOnly)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(config.repetitions);
    RegisterBenchmark("read_large/engine/small", ReadFiles, &largeSmall, &ReadWithEngine)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->Repetitions(config.repetitions);
    RegisterBenchmark("read_large/engine/big", ReadFiles, &largeBig, &ReadWithEngine)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->Repetitions(config.repetitions);
    RegisterBenchmark("read_large/taglib/small", ReadFiles, &largeSmall, &TagLibReadAll)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->Repetitions(config.repetitions);
    RegisterBenchmark("read_large/taglib/big", ReadFiles, &largeBig, &TagLibReadAll)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->Repetitions(config.repetitions);
    RegisterBenchmark("commit_fits/engine", CommitFits, &fixtures.commitEngine, &TitleWithEngine)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(config.repetitions);
    RegisterBenchmark("commit_fits/engine_sync", CommitFits, &fixtures.commitEngine,
                      &TitleWithEngineSynced)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(config.repetitions);
    RegisterBenchmark("commit_fits/taglib", CommitFits, &fixtures.commitTagLib, &TagLibSetTitle)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(config.repetitions);
    const int moves = config.smoke ? 2 : 4;
    RegisterBenchmark("commit_move/engine", CommitMove, &fixtures.moveEngine, &fixtures,
                      &TitleWithEngine)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(moves)
        ->Repetitions(config.repetitions);
    RegisterBenchmark("commit_move/engine_sync", CommitMove, &fixtures.moveEngine, &fixtures,
                      &TitleWithEngineSynced)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(moves)
        ->Repetitions(config.repetitions);
    RegisterBenchmark("commit_move/taglib", CommitMove, &fixtures.moveTagLib, &fixtures,
                      &TagLibSetTitle)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(moves)
        ->Repetitions(config.repetitions);
    RegisterBenchmark("commit_move/plain_copy", CommitMoveCopy, &fixtures)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(moves)
        ->Repetitions(config.repetitions);
    RegisterBenchmark("commit_move/paired", CommitMovePaired, &fixtures)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(config.smoke ? 3 : 9);
    RegisterBenchmark("commit_move/engine_peak_memory", CommitMovePeakMemory, &fixtures,
                      MP4TAG_COMMIT_PROBE, std::vector<std::string>{})
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    RegisterBenchmark("commit_move/taglib_peak_memory", CommitMovePeakMemory, &fixtures,
                      MP4TAG_TAGLIB_PROBE, std::vector<std::string>{"--taglib"})
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
}

}  // namespace mp4tag::bench
