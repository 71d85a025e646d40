// A commit with syncs, recorded call by call; then every state a power cut may leave on the
// disk (at each sync: what the syncs before it made durable, and any prefix of what came since,
// with one of its writes left out or torn at a sector) is laid down, and the next open runs
// the recovery on it. The folder must then hold the file alone, as it was or as the commit
// made it. A commit that moves media promises less: the stretch it moved may be damaged, but
// the file has the length of the original or of the result and every byte before the moved
// stretch is that file's; damaged pages of the moved stretch are counted. Nothing of the
// record may stay behind the original or the result.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mp4/metadata/UserDataItems.h"
#include "robustness/ChapterCommits.h"
#include "robustness/CommitLayouts.h"
#include "robustness/CommitRuns.h"
#include "robustness/DiskRecords.h"
#include "robustness/FolderStates.h"

namespace mp4tag::test {
namespace {

// The 4 KiB pages of `found` that differ from `wanted`, pages past either end included.
uint64_t PagesDiffering(const Bytes& found, const Bytes& wanted) {
    constexpr size_t kPage = 4096;
    const size_t longest = std::max(found.size(), wanted.size());
    uint64_t pages = 0;
    for (size_t at = 0; at < longest; at += kPage) {
        const size_t end = std::min(at + kPage, longest);
        bool same = end <= found.size() && end <= wanted.size();
        for (size_t i = at; same && i < end; ++i)
            same = found[i] == wanted[i];
        pages += same ? 0 : 1;
    }
    return pages;
}

// Where the stretch the commit moved starts in the original: what the original and the result
// end with alike. The whole file when the length stays, as nothing then moves.
size_t MovedFrom(const Bytes& original, const Bytes& complete) {
    if (original.size() == complete.size())
        return original.size();
    size_t common = 0;
    while (common < original.size() && common < complete.size() &&
           original[original.size() - 1 - common] == complete[complete.size() - 1 - common])
        ++common;
    return original.size() - common;
}

// True when `found` is `wanted` up to `movedFrom` and as long; the pages after it that differ
// are added to `damaged`.
bool KeptBefore(const Bytes& found, const Bytes& wanted, size_t movedFrom, uint64_t& damaged) {
    if (found.size() != wanted.size() ||
        !std::equal(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(movedFrom),
                    wanted.begin()))
        return false;
    damaged = PagesDiffering(found, wanted);
    return true;
}

class PowerCutSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(PowerCutSweep, EveryStateAPowerCutLeavesRecoversToTheOriginalOrTheResult) {
    const SweepCase& sweep = GetParam();
    SweepFolder folder;
    const FolderState start{{SweepFolder::kName, sweep.file}};
    folder.Lay(start);
    std::vector<DiskCall> calls;
    {
        DiskRecorder recorder(folder);
        ASSERT_EQ(sweep.commit(folder.File()), TagResultOk);
        calls = recorder.Calls();
    }
    const Bytes complete = folder.File().Read();
    ASSERT_TRUE(HoldsOnly(folder.Read(), complete));
    uint64_t syncs = 0;
    uint64_t runs = 0;
    uint64_t original = 0;
    uint64_t completed = 0;
    uint64_t torn = 0;
    uint64_t damaged = 0;  // within the moved stretch, as promised
    uint64_t damagedPages = 0;
    uint64_t worstPages = 0;
    uint64_t wrongOk = 0;
    const size_t movedFrom = MovedFrom(sweep.file, complete);
    const auto growth = static_cast<std::ptrdiff_t>(complete.size()) -
                        static_cast<std::ptrdiff_t>(sweep.file.size());
    std::set<FolderState> judged;
    for (size_t end = 0; end <= calls.size(); ++end) {
        if (end < calls.size() && calls[end].call != platform::FileCallSync)
            continue;
        syncs += end < calls.size() ? 1 : 0;
        for (const CrashState& crash : CrashStates(start, calls, end)) {
            const FolderState& state = crash.state;
            if (!judged.insert(state).second)
                continue;
            ++runs;
            folder.Lay(state);
            const TagResult opened = OpenAgain(folder.File());
            const FolderState after = folder.Read();
            if (HoldsOnly(after, sweep.file)) {
                ++original;
            } else if (HoldsOnly(after, complete)) {
                ++completed;
            } else {
                const Bytes found = after.size() == 1 && after.contains(SweepFolder::kName)
                                        ? after.at(SweepFolder::kName)
                                        : Bytes{};
                uint64_t pages = 0;
                if (!found.empty() &&
                    (KeptBefore(found, sweep.file, movedFrom, pages) ||
                     KeptBefore(
                         found, complete,
                         static_cast<size_t>(static_cast<std::ptrdiff_t>(movedFrom) + growth),
                         pages))) {
                    ++damaged;
                    damagedPages += pages;
                    worstPages = std::max(worstPages, pages);
                    continue;
                }
                ++torn;
                wrongOk += opened == TagResultOk && sweep.mpeg4 ? 1 : 0;
                if (torn <= 3) {
                    ADD_FAILURE() << "a power cut before call " << end + 1 << " of " << calls.size()
                                  << " (" << crash.how << "): the next open left "
                                  << HowItDiffers(after, sweep.file, complete) << "\n"
                                  << Describe(calls);
                }
            }
        }
    }
    std::printf(
        "[power cut sweep] %-24s %3zu calls, %2llu syncs: %llu states; original %llu, complete "
        "%llu, moved stretch damaged %llu (%llu pages of 4 "
        "KiB, at worst %llu), torn %llu, Ok on a torn file %llu\n",
        sweep.name.c_str(), calls.size(), static_cast<unsigned long long>(syncs),
        static_cast<unsigned long long>(runs), static_cast<unsigned long long>(original),
        static_cast<unsigned long long>(completed), static_cast<unsigned long long>(damaged),
        static_cast<unsigned long long>(damagedPages), static_cast<unsigned long long>(worstPages),
        static_cast<unsigned long long>(torn), static_cast<unsigned long long>(wrongOk));
    EXPECT_EQ(torn, 0u);
}

// A power cut before the record's first sync that loses the footer's own write and keeps the
// record's other writes once left the original with the record behind it: the file did not end
// in a footer, so no open found the record. For a commit that fits and one that grows.
TEST(PowerCutRecord, TheRecordWithoutItsFirstWriteIsStillCutOff) {
    for (const Layout& layout : Layouts()) {
        if (layout.name != "deletion" && layout.name != "aac_moov_first.m4a")
            continue;
        SCOPED_TRACE(layout.name);
        SweepFolder folder;
        const FolderState start{{SweepFolder::kName, layout.file}};
        folder.Lay(start);
        std::vector<DiskCall> calls;
        {
            DiskRecorder recorder(folder);
            ASSERT_EQ(CommitFile(folder.File(), layout.records(), true), TagResultOk);
            calls = recorder.Calls();
        }
        FolderState state = start;
        bool firstWrite = true;
        for (size_t i = 0; i < calls.size() && calls[i].call != platform::FileCallSync; ++i) {
            if (calls[i].call == platform::FileCallWrite && std::exchange(firstWrite, false))
                continue;
            Apply(state, calls[i]);
        }
        ASSERT_FALSE(firstWrite) << "the commit wrote nothing before its first sync";
        ASSERT_NE(state, start);
        folder.Lay(state);
        EXPECT_EQ(OpenAgain(folder.File()), TagResultOk);
        EXPECT_TRUE(HoldsOnly(folder.Read(), layout.file)) << Describe(calls);
    }
}

std::vector<SweepCase> Cases() {
    std::vector<SweepCase> cases;
    const Bytes pattern = PatternFile();
    for (const int64_t by : {kGrow, kShrink}) {
        cases.push_back({"tail moved by " + std::to_string(by), pattern,
                         [by](const TempFile& file) { return MoveTailOf(file, by, true); }, false});
    }
    for (const Layout& layout : Layouts()) {
        // Media moved by far more than a chunk, a tail moved by less than one, a skeleton
        // made, and a commit that fits in the space the file has.
        if (layout.name != "aac_moov_first.m4a" && layout.name != "tail move" &&
            layout.name != "no udta" && layout.name != "deletion")
            continue;
        cases.push_back({layout.name, layout.file, [records = layout.records](const TempFile& f) {
                             return CommitFile(f, records(), true);
                         }});
    }
    // A chapter list that finds no free room (the media moves, a free box is left behind the
    // moov) and one that takes its room from that box.
    for (const ChapterCommit& commit : ChapterCommits()) {
        if (commit.name != "chapters added, moov first" &&
            commit.name != "chapters replaced in the room, moov first")
            continue;
        cases.push_back({commit.name, commit.original, [list = commit.list](const TempFile& f) {
                             return CommitChapters(f, list, ChapterFormNero, true);
                         }});
    }
    // A udta text in front of the list's meta takes its room from the free box behind the list:
    // the meta's first boxes move up by the text's size, inside the moov.
    cases.push_back({"udta text beside the list's free box",
                     MovieFile({Udta({Item(C("nam"), 1, Str("abc"))}, 2048)}),
                     [](const TempFile& f) {
                         StoredItemList stored;
                         stored.push_back(std::make_unique<StoredItem>());
                         stored.back()->key = ItemKey{kItemUserData, "eng", "titl"};
                         ItemValue text;
                         text.indicator = 1;
                         text.payload.assign(300, 'u');
                         stored.back()->SetValues({text});
                         stored.back()->changed = true;
                         static const TagItemList noRecords;
                         return CommitChanges(f, ItemChanges{noRecords, &stored}, true);
                     }});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Layouts, PowerCutSweep, testing::ValuesIn(Cases()), SweepCaseName);

}  // namespace
}  // namespace mp4tag::test
