// What the next open does with a journal beside the file: rolls back the commit it belongs to,
// and leaves alone a journal of another file, one the file has moved on from, and one that is
// torn (removed: its commit never touched the file). A file that may be torn and cannot be
// rolled back is not read. Without a journal (a folder that takes no new file) a commit still
// rolls back in the process.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "robustness/CommitLayouts.h"
#include "robustness/CommitRuns.h"
#include "support/FileFaults.h"

namespace mp4tag::test {
namespace {

// A tail moved up by less than a chunk, in several chunks: the journal has progress and slot.
Bytes MovingLayout() {
    return MovieFile({Udta({Item(C("nam"), 1, Str("abc"))}, 300)});
}

struct Interrupted {
    Bytes original;
    Bytes torn;
};

// A commit that stops for good in the middle of its moves: the file is torn, the journal left.
Interrupted InterruptMoves(const TempFile& file, const TagItemList& items) {
    Interrupted run;
    run.original = file.Read();
    uint64_t calls = 0;
    {
        TempFile probe(run.original);
        FileFaults faults;
        EXPECT_EQ(CommitFile(probe, items, false), TagResultOk);
        calls = faults.Count();
    }
    {
        FileFaults faults;
        faults.At(calls / 2, FileFault::Fail, true);
        EXPECT_EQ(CommitFile(file, items, false), TagResultIoError);
    }
    run.torn = file.Read();
    EXPECT_NE(run.torn, run.original);
    EXPECT_TRUE(std::filesystem::exists(JournalOf(file)));
    return run;
}

TEST(JournalRecovery, TheNextOpenRollsBackTheCommitTheJournalBelongsTo) {
    TempFile file(MovingLayout());
    const Interrupted run = InterruptMoves(file, SixtyByteItem());
    TagResult result = TagResultOk;
    TagStore store(file.Path16().c_str(), result);
    ASSERT_EQ(result, TagResultOk);
    EXPECT_EQ(file.Read(), run.original);
    EXPECT_FALSE(std::filesystem::exists(JournalOf(file)));
    ValueView title;
    ASSERT_EQ(store.FieldValue(FieldTitle, 0, title), TagResultOk);
}

TEST(JournalRecovery, AnotherFilesJournalIsNeverApplied) {
    TempFile file(MovingLayout());
    InterruptMoves(file, SixtyByteItem());
    // The same torn bytes under another name, and a file of another shape: neither is the
    // file the journal was written for.
    TempFile sameBytes(file.Read());
    TempFile other(MovieFileMoovLast({}));
    for (const TempFile* target : {&sameBytes, &other}) {
        const Bytes before = target->Read();
        std::filesystem::copy_file(JournalOf(file), JournalOf(*target));
        OpenAgain(*target);  // however the torn copy reads, it must not be changed
        EXPECT_EQ(target->Read(), before);
        EXPECT_TRUE(std::filesystem::exists(JournalOf(*target)));
        std::filesystem::remove(JournalOf(*target));
    }
    std::filesystem::remove(JournalOf(file));
}

TEST(JournalRecovery, AFilePutBackByOtherMeansIsLeftAlone) {
    TempFile file(MovingLayout());
    const Interrupted run = InterruptMoves(file, SixtyByteItem());
    // Written over in place, as a copy from a backup does: same file, original bytes.
    file.Write(run.original);
    EXPECT_EQ(OpenAgain(file), TagResultOk);
    EXPECT_EQ(file.Read(), run.original);
    // The next commit starts from the file as it is and replaces the stale journal.
    EXPECT_EQ(CommitFile(file, SixtyByteItem(), false), TagResultOk);
    EXPECT_FALSE(std::filesystem::exists(JournalOf(file)));
    EXPECT_EQ(ReadAll(file.Read()).size(), 2u);
}

TEST(JournalRecovery, ATornJournalIsRemovedAndTheFileKept) {
    TempFile file(MovingLayout());
    const Interrupted run = InterruptMoves(file, SixtyByteItem());
    // A journal cut short while it was written: its commit had not touched the file yet.
    file.Write(run.original);
    std::filesystem::resize_file(JournalOf(file), 40);
    EXPECT_EQ(OpenAgain(file), TagResultOk);
    EXPECT_EQ(file.Read(), run.original);
    EXPECT_FALSE(std::filesystem::exists(JournalOf(file)));
}

TEST(JournalRecovery, AFileThatCannotBeRolledBackIsNotRead) {
    TempFile file(MovingLayout());
    const Interrupted run = InterruptMoves(file, SixtyByteItem());
    {
        FileFaults faults;
        faults.Refuse(platform::FileCallOpen, 1, EACCES);
        TagResult result = TagResultOk;
        TagStore store(file.Path16().c_str(), result);
        EXPECT_EQ(result, TagResultIoError);
        EXPECT_EQ(store.LastFailure().step, FailureStepRecover);
        EXPECT_EQ(store.LastFailure().systemError, EACCES);
    }
    EXPECT_EQ(file.Read(), run.torn);
    EXPECT_EQ(OpenAgain(file), TagResultOk);
    EXPECT_EQ(file.Read(), run.original);
}

// Another file's journal keeps no file that cannot be written from being read.
TEST(JournalRecovery, AReadOnlyFileBesideAForeignJournalIsRead) {
    TempFile file(MovingLayout());
    InterruptMoves(file, SixtyByteItem());
    TempFile other(MovieFile({Udta({Item(C("nam"), 1, Str("abc"))})}));
    std::filesystem::copy_file(JournalOf(file), JournalOf(other));
    {
        FileFaults faults;
        faults.Refuse(platform::FileCallOpen, 1, EACCES);
        TagResult result = TagResultIoError;
        TagStore store(other.Path16().c_str(), result);
        EXPECT_EQ(result, TagResultOk);
        ValueView title;
        EXPECT_EQ(store.FieldValue(FieldTitle, 0, title), TagResultOk);
    }
    std::filesystem::remove(JournalOf(other));
    std::filesystem::remove(JournalOf(file));
}

// The second open of the commit is its journal's.
TEST(JournalRecovery, WithoutAJournalACommitStillRollsBackInTheProcess) {
    const Bytes original = MovingLayout();
    uint64_t calls = 0;
    {
        TempFile file(original);
        FileFaults faults;
        faults.Refuse(platform::FileCallOpen, 2, EROFS);
        ASSERT_EQ(CommitFile(file, SixtyByteItem(), true), TagResultOk);
        EXPECT_FALSE(std::filesystem::exists(JournalOf(file)));
        EXPECT_NE(file.Read(), original);
        calls = faults.Count();
    }
    uint64_t rolledBack = 0;
    for (uint64_t k = 1; k <= calls; ++k) {
        SCOPED_TRACE("call " + std::to_string(k));
        TempFile file(original);
        FileFaults faults;
        faults.Refuse(platform::FileCallOpen, 2, EROFS);
        faults.At(k, FileFault::CutShortAndFail);
        const TagResult result = CommitFile(file, SixtyByteItem(), true);
        EXPECT_FALSE(std::filesystem::exists(JournalOf(file)));
        if (result != TagResultOk) {
            EXPECT_EQ(file.Read(), original);
            ++rolledBack;
        }
    }
    EXPECT_GT(rolledBack, calls / 2);
}

}  // namespace
}  // namespace mp4tag::test
