// A commit killed at each call of the file layer, then the next open (the recovery, as every
// command of the tool and every host makes it) killed at each of its own calls, and the open
// after that killed at each of its calls again. Every state a kill leaves is then opened in
// peace: the folder must hold the file alone, as it was or as the commit made it. States that
// several kills leave alike are followed once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "robustness/ChapterCommits.h"
#include "robustness/CommitLayouts.h"
#include "robustness/CommitRuns.h"
#include "robustness/FolderStates.h"
#include "robustness/KillRuns.h"

namespace mp4tag::test {
namespace {

// A killed commit, then up to two killed recoveries.
constexpr int kRecoveriesKilled = 2;

struct Tally {
    uint64_t runs = 0;      // processes killed
    uint64_t states = 0;    // distinct states opened in peace
    uint64_t original = 0;  // ... that ended as the original
    uint64_t complete = 0;  // ... as the complete result
    uint64_t torn = 0;      // ... as neither, or with something left beside the file
    uint64_t wrongOk = 0;   // ... of those, opened with Ok
};

class RecoveryKillSweep : public testing::TestWithParam<SweepCase> {
  protected:
    void Sweep() {
        const SweepCase& sweep = GetParam();
        original = sweep.file;
        folder.Lay(original);
        ASSERT_EQ(sweep.commit(folder.File()), TagResultOk);
        complete = folder.Read()[SweepFolder::kName];
        ASSERT_TRUE(HoldsOnly(folder.Read(), complete)) << "a clean commit leaves nothing";
        folder.Lay(original);
        const auto calls = CallsOf([&] { sweep.commit(folder.File()); });
        for (const KillPoint& point : KillPoints(calls)) {
            folder.Lay(original);
            if (!KilledAt(point.call, point.how, [&] { sweep.commit(folder.File()); }))
                continue;
            ++tally.runs;
            Follow(folder.Read(), "commit killed at " + Call(point), 0);
        }
        std::printf(
            "[recovery kill sweep] %-34s %3llu calls: %llu killed, %llu distinct states; "
            "original %llu, complete %llu, torn %llu, Ok on a torn file %llu\n",
            sweep.name.c_str(), static_cast<unsigned long long>(calls.size()),
            static_cast<unsigned long long>(tally.runs),
            static_cast<unsigned long long>(tally.states),
            static_cast<unsigned long long>(tally.original),
            static_cast<unsigned long long>(tally.complete),
            static_cast<unsigned long long>(tally.torn),
            static_cast<unsigned long long>(tally.wrongOk));
        EXPECT_EQ(tally.torn, 0u);
        ReportTorn();
    }

  private:
    static std::string Call(const KillPoint& point) {
        return "call " + std::to_string(point.call) +
               (point.how == FileFault::Kill ? "" : " (write cut short)");
    }

    // Opens `state` in peace and judges it; then kills the open at each of its calls and
    // follows what each kill leaves. A state already followed with as many kills still to come
    // is not followed again, nor one a kill left unchanged (a kill at a read).
    void Follow(const FolderState& state, const std::string& how, int recoveriesKilled) {
        const auto [known, added] = seen.try_emplace(state, recoveriesKilled);
        if (!added && known->second <= recoveriesKilled)
            return;
        if (added)
            Judge(state, how);
        known->second = recoveriesKilled;
        if (recoveriesKilled == kRecoveriesKilled)
            return;
        TempFile& file = folder.File();
        folder.Lay(state);
        const auto calls = CallsOf([&] { OpenAgain(file); });
        for (const KillPoint& point : KillPoints(calls)) {
            // The last recovery killed is killed before its calls only: cutting its writes
            // short as well doubles the sweep and has found nothing the levels above miss.
            if (recoveriesKilled + 1 == kRecoveriesKilled && point.how != FileFault::Kill)
                continue;
            folder.Lay(state);
            if (!KilledAt(point.call, point.how, [&] { OpenAgain(file); }))
                continue;
            ++tally.runs;
            const FolderState left = folder.Read();
            if (left != state)
                Follow(left, how + ", its recovery killed at " + Call(point), recoveriesKilled + 1);
        }
    }

    void Judge(const FolderState& state, const std::string& how) {
        ++tally.states;
        folder.Lay(state);
        const TagResult opened = OpenAgain(folder.File());
        const FolderState after = folder.Read();
        const bool wasOriginal = HoldsOnly(after, original);
        const bool wasComplete = HoldsOnly(after, complete);
        tally.original += wasOriginal ? 1 : 0;
        tally.complete += wasComplete ? 1 : 0;
        if (wasOriginal || wasComplete) {
            if (GetParam().mpeg4) {
                EXPECT_EQ(opened, TagResultOk) << how;
            }
            return;
        }
        ++tally.torn;
        tally.wrongOk += opened == TagResultOk ? 1 : 0;
        tornBy.emplace(std::count(how.begin(), how.end(), ','),
                       how + ": the next open left " + HowItDiffers(after, original, complete));
    }

    // The torn states reached with the fewest kills, the smallest cases to look at first.
    void ReportTorn() const {
        int shown = 0;
        for (const auto& [kills, how] : tornBy) {
            if (shown++ == 3)
                break;
            ADD_FAILURE() << how;
        }
    }

    SweepFolder folder;
    Bytes original;
    Bytes complete;
    std::map<FolderState, int> seen;  // with the recoveries killed on the way
    Tally tally;
    std::multimap<size_t, std::string> tornBy;  // by the recoveries killed on the way
};

TEST_P(RecoveryKillSweep, EveryKilledRecoveryEndsAsTheOriginalOrTheResult) {
    Sweep();
}

std::vector<SweepCase> Cases() {
    std::vector<SweepCase> cases;
    // The 2,000 bytes of the pattern's tail moved down by 1,000 in chunks of 700: a shrinking
    // move by more than a chunk. (The MPEG-4 tail move below moves by less than one.)
    cases.push_back({"tail moved by -1000", PatternFile(),
                     [](const TempFile& file) { return MoveTailOf(file, -1000, false, 700); },
                     false});
    // A tail of 600 bytes moved up and down by 200 in chunks of 256: each chunk's destination
    // overlaps its own source, so undoing a chunk overwrites bytes that only the record still
    // knows, and a recovery killed there must take it up again. (By more than half a chunk,
    // each run is written in two pieces; the short tail keeps the sweep short.)
    for (const int64_t by : {kOverlap, -kOverlap}) {
        cases.push_back({"tail moved by " + std::to_string(by), PatternFile(1600),
                         [by](const TempFile& file) { return MoveTailOf(file, by, false); },
                         false});
    }
    for (const Layout& layout : Layouts()) {
        // A real file whose media moves by more than a chunk (of 2 KiB: three of them), one
        // whose tail moves by less than a chunk, and a commit that fits in the space it has.
        const bool real = layout.name == "aac_moov_first.m4a";
        if (!real && layout.name != "tail move" && layout.name != "deletion")
            continue;
        const uint32_t chunk = real ? 2048 : kSweepChunk;
        cases.push_back(
            {layout.name, layout.file, [records = layout.records, chunk](const TempFile& f) {
                 return CommitFile(f, records(), false, nullptr, chunk);
             }});
    }
    // The chapter commits: lists added, replaced and removed on the real files, moving the
    // media when the moov is in front.
    for (const ChapterCommit& commit : ChapterCommits())
        if (commit.recoveriesKilled)
            cases.push_back(
                {commit.name, commit.original,
                 [list = commit.list, forms = commit.forms, chunk = commit.chunk](
                     const TempFile& f) { return CommitChapters(f, list, forms, false, chunk); }});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Layouts, RecoveryKillSweep, testing::ValuesIn(Cases()), SweepCaseName);

// What the chapter rows claim of their commits: the list is read back as written, the media is
// where the chunk offsets say, and it moved only where the row says so.
TEST(ChapterCommitRows, EachCommitGivesTheListAndKeepsTheMedia) {
    for (const ChapterCommit& commit : ChapterCommits()) {
        SCOPED_TRACE(commit.name);
        ASSERT_FALSE(commit.original.empty());
        TempFile file(commit.original);
        ASSERT_EQ(CommitChapters(file, commit.list, commit.forms, false, commit.chunk),
                  TagResultOk);
        const Bytes complete = file.Read();
        std::unique_ptr<TagStore> store;
        ASSERT_EQ(TagStore::Open(file.Path16().c_str(), store), TagResultOk);
        for (const ChapterForm form : {ChapterFormNero, ChapterFormQuickTime}) {
            const bool written = (commit.forms & form) != 0 && !commit.list.empty();
            EXPECT_EQ(store->Chapters().Of(form).present, written) << form;
            EXPECT_EQ(store->Chapters().Of(form).chapters,
                      written ? commit.list : std::vector<Chapter>{})
                << form;
        }
        EXPECT_TRUE(store->Records().empty());
        const auto mdatBefore = FindBox(commit.original, "mdat");
        const auto mdatAfter = FindBox(complete, "mdat");
        ASSERT_TRUE(mdatBefore && mdatAfter);
        EXPECT_EQ(mdatAfter->offset != mdatBefore->offset, commit.movesMedia);
        const uint32_t soundBefore = FirstChunkOffset(commit.original);
        const uint32_t soundAfter = FirstChunkOffset(complete);
        if (commit.cutsSamples) {
            // The old samples in front of the sound are gone: the sound begins the mdat's body,
            // every byte of it the same to the mdat's end.
            EXPECT_LT(mdatBefore->offset + 8, soundBefore);
            EXPECT_EQ(soundAfter, mdatAfter->offset + 8);
            EXPECT_EQ(Bytes(complete.begin() + soundAfter, complete.begin() + mdatAfter->End()),
                      Bytes(commit.original.begin() + soundBefore,
                            commit.original.begin() + mdatBefore->End()));
        } else {
            EXPECT_EQ(
                Bytes(complete.begin() + mdatAfter->offset, complete.begin() + mdatAfter->End()),
                Bytes(commit.original.begin() + mdatBefore->offset,
                      commit.original.begin() + mdatBefore->End()));
        }
        EXPECT_EQ(MediaAtChunk(complete, 64), MediaAtChunk(commit.original, 64));
    }
}

}  // namespace
}  // namespace mp4tag::test
