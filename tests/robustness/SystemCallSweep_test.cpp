// A commit broken at each call of the file layer in turn (EIO, or a write cut short to half
// and then failing), once alone and once for good: rollback record, room, moves, new bytes,
// syncs and the last cut all included. Every run must end as the original with a failure, or
// as the complete result with Ok; a device that stays broken leaves it to the next open, which
// finishes the commit only when every byte of it was already in place (the device went away
// at the wait for the disk after the last write, or at the cut).

#include <gtest/gtest.h>

#include <cstdio>

#include "robustness/CommitLayouts.h"
#include "robustness/CommitRuns.h"
#include "support/FileFaults.h"

namespace mp4tag::test {
namespace {

struct Tally {
    uint64_t runs = 0;
    uint64_t failedOriginal = 0;
    uint64_t recoveredAtOpen = 0;
    uint64_t finishedAtOpen = 0;
    uint64_t completeOk = 0;
};

void SweepLayout(const Layout& layout, bool sync, Tally& tally) {
    const TagItemList items = layout.records();
    const CleanRun clean =
        RunClean(layout.file, [&](const TempFile& file) { return CommitFile(file, items, sync); });
    ASSERT_EQ(clean.result, TagResultOk);
    const uint64_t calls = clean.calls;
    const Bytes& complete = clean.file;
    ASSERT_NE(complete, layout.file);
    const FileFault kinds[] = {FileFault::Fail, FileFault::CutShortAndFail};
    uint64_t finished = 0;
    for (const FileFault kind : kinds) {
        for (const bool sticky : {false, true}) {
            if (sticky && kind != FileFault::Fail)
                continue;
            for (uint64_t k = 1; k <= calls; ++k) {
                SCOPED_TRACE("call " + std::to_string(k) + (sticky ? " for good" : "") +
                             (kind == FileFault::Fail ? "" : " cut short"));
                TempFile file(layout.file);
                TagResult result = TagResultOk;
                Bytes after;
                {
                    FileFaults faults;
                    faults.At(k, kind, sticky);
                    result = CommitFile(file, items, sync);
                    after = file.Read();
                }
                ++tally.runs;
                if (result == TagResultOk) {
                    EXPECT_EQ(after, complete);
                    ++tally.completeOk;
                    continue;
                }
                EXPECT_EQ(result, TagResultIoError);
                if (!sticky) {
                    EXPECT_EQ(after, layout.file);
                }
                const bool recordLeft = RecordLeft(file.Path());
                EXPECT_EQ(OpenAgain(file), TagResultOk);
                const Bytes reopened = file.Read();
                if (sticky && recordLeft && reopened == complete) {
                    ++finished;
                } else {
                    EXPECT_EQ(reopened, layout.file);
                }
                EXPECT_FALSE(RecordLeft(file.Path()));
                tally.failedOriginal += after == layout.file ? 1 : 0;
                tally.recoveredAtOpen += after != layout.file && reopened == layout.file;
            }
        }
    }
    // The cut, and with syncs the wait before it.
    EXPECT_LE(finished, sync ? 2u : 1u);
    tally.finishedAtOpen += finished;
    std::printf("[system call sweep] %-20s %3llu calls%s\n", layout.name.c_str(),
                static_cast<unsigned long long>(calls), sync ? " with syncs" : "");
}

void Report(const char* what, const Tally& tally) {
    std::printf(
        "[system call sweep] %s: %llu runs; %llu failed with the file as it was, %llu failed "
        "and the next open put the original back, %llu failed with every byte in place and the "
        "next open finished them, %llu gave Ok with the complete result\n",
        what, static_cast<unsigned long long>(tally.runs),
        static_cast<unsigned long long>(tally.failedOriginal),
        static_cast<unsigned long long>(tally.recoveredAtOpen),
        static_cast<unsigned long long>(tally.finishedAtOpen),
        static_cast<unsigned long long>(tally.completeOk));
}

TEST(SystemCallSweep, EveryFailingCallEndsAsTheOriginalOrTheResult) {
    Tally tally;
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.name);
        SweepLayout(layout, false, tally);
    }
    Report("without syncs", tally);
}

// The syncs and the folder's syncs are calls that can fail too; a few layouts suffice.
TEST(SystemCallSweep, FailingSyncsEndAsTheOriginalOrTheResult) {
    Tally tally;
    for (const Layout& layout : Layouts()) {
        if (layout.name != "tail move" && layout.name != "no udta" && layout.name != "deletion")
            continue;
        SCOPED_TRACE(layout.name);
        SweepLayout(layout, true, tally);
    }
    Report("with syncs", tally);
}

// Moves by less than a chunk in both directions, in pieces or (by one byte) through the
// record's slot, the shrinking one ending with a cut of original bytes: a failure is rolled
// back, unless the device goes for good once every byte is in place.
TEST(SystemCallSweep, FailingCallsOfMovesByLessThanAChunkEndAsTheOriginalOrTheResult) {
    const Bytes original = PatternFile();
    uint64_t finishedAtOpen = 0;
    for (const int64_t by : {kShrink, kGrow, kCreep}) {
        for (const bool sync : {false, true}) {
            const CleanRun clean = RunClean(
                original, [&](const TempFile& file) { return MoveTailOf(file, by, sync); });
            ASSERT_EQ(clean.result, TagResultOk);
            const uint64_t calls = clean.calls;
            const Bytes& result = clean.file;
            for (const bool sticky : {false, true}) {
                for (uint64_t k = 1; k <= calls; ++k) {
                    SCOPED_TRACE("by " + std::to_string(by) + ", call " + std::to_string(k) +
                                 (sticky ? " for good" : "") + (sync ? " with syncs" : ""));
                    TempFile file(original);
                    TagResult outcome = TagResultOk;
                    {
                        FileFaults faults;
                        faults.At(k, FileFault::CutShortAndFail, sticky);
                        outcome = MoveTailOf(file, by, sync);
                        if (!sticky) {
                            EXPECT_EQ(file.Read(), outcome == TagResultOk ? result : original);
                        }
                    }
                    // A device gone for good once every byte is in place leaves a commit the
                    // next open finishes.
                    const bool finishOnly =
                        sticky && outcome != TagResultOk && RecordLeft(file.Path());
                    OpenAgain(file);
                    const Bytes reopened = file.Read();
                    if (finishOnly && reopened == result) {
                        ++finishedAtOpen;
                    } else {
                        EXPECT_EQ(reopened, outcome == TagResultOk ? result : original);
                    }
                    EXPECT_FALSE(RecordLeft(file.Path()));
                }
            }
        }
    }
    // Only the cut failing for good, or with syncs the wait before it, ends that way.
    EXPECT_LE(finishedAtOpen, 9u);
    std::printf(
        "[system call sweep] moves by less than a chunk: %llu failed commits finished by "
        "the next open\n",
        static_cast<unsigned long long>(finishedAtOpen));
}

}  // namespace
}  // namespace mp4tag::test
