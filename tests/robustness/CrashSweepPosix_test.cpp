// A commit whose process is killed at each call of the file layer in turn, before the call or
// in the middle of a write (half of it down), in a child process; the file is then opened as
// the next command opens it. It must hold the original bytes, or the complete result when the
// kill came after the commit was done.

#include <gtest/gtest.h>

#include <cstdio>

#include "robustness/ChapterCommits.h"
#include "robustness/CommitLayouts.h"
#include "robustness/CommitRuns.h"
#include "robustness/KillRuns.h"
#include "support/FileFaults.h"

namespace mp4tag::test {
namespace {

TEST(CrashSweep, EveryKillLeavesTheOriginalForTheNextOpen) {
    uint64_t kills = 0;
    uint64_t tornBeforeOpen = 0;
    uint64_t original = 0;
    uint64_t complete = 0;
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.name);
        const TagItemList items = layout.records();
        const CleanRun clean = RunClean(
            layout.file, [&](const TempFile& file) { return CommitFile(file, items, false); });
        ASSERT_EQ(clean.result, TagResultOk);
        const uint64_t calls = clean.calls;
        const Bytes& result = clean.file;
        for (const FileFault how : {FileFault::Kill, FileFault::CutShortAndKill}) {
            for (uint64_t k = 1; k <= calls; ++k) {
                SCOPED_TRACE("call " + std::to_string(k) +
                             (how == FileFault::Kill ? "" : ", write cut short"));
                TempFile file(layout.file);
                if (!KilledAt(k, how, [&] { CommitFile(file, items, false); }))
                    continue;  // a cut-short kill on a call that writes nothing ran through
                ++kills;
                const Bytes left = file.Read();
                tornBeforeOpen += left != layout.file && left != result ? 1 : 0;
                ASSERT_EQ(OpenAgain(file), TagResultOk);
                const Bytes found = file.Read();
                EXPECT_TRUE(found == layout.file || found == result);
                EXPECT_FALSE(RecordLeft(file.Path()));
                original += found == layout.file ? 1 : 0;
                complete += found == result ? 1 : 0;
            }
        }
    }
    std::printf(
        "[crash sweep] %llu kills; %llu left a torn file behind; the next open found the "
        "original %llu times and the complete result %llu times\n",
        static_cast<unsigned long long>(kills), static_cast<unsigned long long>(tornBeforeOpen),
        static_cast<unsigned long long>(original), static_cast<unsigned long long>(complete));
}

// Moves by less than a chunk in both directions, in pieces or (by one byte) through the
// record's slot; the cut of a shrinking file comes last: a kill before the last wait finds the
// original, one after it the complete result.
TEST(CrashSweep, KilledMovesByLessThanAChunkAreUndoneOrFinished) {
    const Bytes original = PatternFile();
    for (const int64_t by : {kShrink, kGrow, kCreep}) {
        SCOPED_TRACE(by);
        const CleanRun clean =
            RunClean(original, [&](const TempFile& file) { return MoveTailOf(file, by, false); });
        ASSERT_EQ(clean.result, TagResultOk);
        const uint64_t calls = clean.calls;
        const Bytes& result = clean.file;
        ASSERT_EQ(result.size(), static_cast<size_t>(static_cast<int64_t>(original.size()) + by));
        uint64_t undone = 0;
        uint64_t finished = 0;
        for (const FileFault how : {FileFault::Kill, FileFault::CutShortAndKill}) {
            for (uint64_t k = 1; k <= calls; ++k) {
                SCOPED_TRACE("call " + std::to_string(k));
                TempFile file(original);
                if (!KilledAt(k, how, [&] { MoveTailOf(file, by, false); }))
                    continue;
                OpenAgain(file);  // not an MPEG-4 file: only the journal matters here
                const Bytes found = file.Read();
                EXPECT_TRUE(found == original || found == result);
                EXPECT_FALSE(RecordLeft(file.Path()));
                undone += found == original ? 1 : 0;
                finished += found == result ? 1 : 0;
            }
        }
        if (by < 0) {
            EXPECT_GT(finished, 0u);
        }
        std::printf(
            "[crash sweep] tail moved by %lld: %llu kills undone, %llu finished by the "
            "next open\n",
            static_cast<long long>(by), static_cast<unsigned long long>(undone),
            static_cast<unsigned long long>(finished));
    }
}

// The commits that write the text track, each killed at every call: both forms added to the real
// files (on the one whose moov comes first the media moves behind the new trak, on the other the
// moov moves behind the samples' mdat), and the chapter sweeps' rows that add, replace or remove
// a text track (on ffmpeg's books the old samples are cut out from in front of the sound).
TEST(CrashSweep, EveryKillOfAChapterTrackCommitLeavesTheOriginalOrTheResult) {
    const uint32_t both = ChapterFormNero | ChapterFormQuickTime;
    std::vector<ChapterCommit> commits;
    for (const char* name : {"aac_moov_first.m4a", "aac_moov_last.m4a"})
        commits.push_back({std::string("both forms added, ") + name,
                           TempFile::CopyOf(kData / name).Read(),
                           {{0, "One"}, {500, "Two"}},
                           false,
                           both,
                           kSweepChunk});
    for (const ChapterCommit& commit : ChapterCommits())
        if ((commit.forms & ChapterFormQuickTime) != 0)
            commits.push_back(commit);
    for (const ChapterCommit& commit : commits) {
        SCOPED_TRACE(commit.name);
        auto run = [&](const TempFile& file) {
            return CommitChapters(file, commit.list, commit.forms, false, commit.chunk);
        };
        const CleanRun clean = RunClean(commit.original, run);
        ASSERT_EQ(clean.result, TagResultOk);
        uint64_t kills = 0, original = 0, complete = 0;
        for (const FileFault how : {FileFault::Kill, FileFault::CutShortAndKill}) {
            for (uint64_t k = 1; k <= clean.calls; ++k) {
                SCOPED_TRACE("call " + std::to_string(k) +
                             (how == FileFault::Kill ? "" : ", write cut short"));
                TempFile file(commit.original);
                if (!KilledAt(k, how, [&] { run(file); }))
                    continue;
                ++kills;
                ASSERT_EQ(OpenAgain(file), TagResultOk);
                const Bytes found = file.Read();
                EXPECT_TRUE(found == commit.original || found == clean.file);
                EXPECT_FALSE(RecordLeft(file.Path()));
                original += found == commit.original ? 1 : 0;
                complete += found == clean.file ? 1 : 0;
            }
        }
        EXPECT_GT(kills, 0u);
        std::printf("[crash sweep] %-40s %3llu kills: original %llu, complete %llu\n",
                    commit.name.c_str(), static_cast<unsigned long long>(kills),
                    static_cast<unsigned long long>(original),
                    static_cast<unsigned long long>(complete));
    }
}

}  // namespace
}  // namespace mp4tag::test
