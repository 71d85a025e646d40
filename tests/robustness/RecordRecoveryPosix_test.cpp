// What the next open does with a commit's rollback record in the file: ends the commit it
// belongs to (undone, or finished when every byte of it is in place), wherever the file went,
// and leaves alone a record of another state of the file. A record cut short while it was
// written is cut off. A file that may be torn and cannot be mended is not read. Nothing at any
// name beside the file counts: a side journal an older version left is never read, applied or
// touched. Where the file can keep no record, a commit still rolls back in the process and
// says so.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "mp4/io/RollbackRecord.h"
#include "robustness/CommitLayouts.h"
#include "robustness/CommitRuns.h"
#include "server/HostBuffers.h"
#include "support/FileFaults.h"
#include "support/Records.h"

namespace mp4tag::test {
namespace {

// A tail moved up by less than a chunk, in several chunks: the record has progress and slot.
Bytes MovingLayout() {
    return MovieFile({Udta({Item(C("nam"), 1, Str("abc"))}, 300)});
}

struct Interrupted {
    Bytes original;
    Bytes complete;
    Bytes torn;
};

// A commit whose device goes away for good in the middle of its moves: the file is torn and
// ends in the record, which could not even say that the commit is being undone.
Interrupted InterruptMoves(const TempFile& file, const TagItemList& items) {
    Interrupted run;
    run.original = file.Read();
    uint64_t calls = 0;
    {
        TempFile probe(run.original);
        FileFaults faults;
        EXPECT_EQ(CommitFile(probe, items, false), TagResultOk);
        calls = faults.Count();
        run.complete = probe.Read();
    }
    {
        FileFaults faults;
        faults.At(calls / 2, FileFault::Fail, true);
        EXPECT_EQ(CommitFile(file, items, false), TagResultIoError);
    }
    run.torn = file.Read();
    EXPECT_NE(run.torn, run.original);
    EXPECT_TRUE(RecordLeft(file.Path()));
    return run;
}

TEST(RecordRecovery, TheNextOpenUndoesTheCommitOfTheRecord) {
    TempFile file(MovingLayout());
    const Interrupted run = InterruptMoves(file, SixtyByteItem());
    std::unique_ptr<TagStore> store;
    ASSERT_EQ(TagStore::Open(file.Path16().c_str(), store), TagResultOk);
    EXPECT_EQ(file.Read(), run.original);
    ValueView title;
    ASSERT_EQ(store->FieldValue(FieldTitle, 0, title), TagResultOk);
}

// The record goes with the file: a copy of the torn file under another name is mended the same.
TEST(RecordRecovery, ACopyOfATornFileIsMendedByItsOwnRecord) {
    TempFile file(MovingLayout());
    const Interrupted run = InterruptMoves(file, SixtyByteItem());
    TempFile copy(run.torn);
    EXPECT_EQ(OpenAgain(copy), TagResultOk);
    EXPECT_EQ(copy.Read(), run.original);
}

// Every byte of the commit in place, only the cut missing (a device gone at the very end, or
// a power cut that kept the data and lost the new length): the commit is finished.
TEST(RecordRecovery, ACommitWhoseBytesAreAllInPlaceIsFinished) {
    const Bytes original = MovingLayout();
    uint64_t calls = 0;
    Bytes complete;
    {
        TempFile probe(original);
        FileFaults faults;
        ASSERT_EQ(CommitFile(probe, SixtyByteItem(), false), TagResultOk);
        calls = faults.Count();
        complete = probe.Read();
    }
    TempFile file(original);
    {
        FileFaults faults;
        faults.At(calls, FileFault::Fail, true);  // the cut
        EXPECT_EQ(CommitFile(file, SixtyByteItem(), false), TagResultIoError);
    }
    const Bytes left = file.Read();
    ASSERT_GT(left.size(), complete.size());
    EXPECT_EQ(Bytes(left.begin(), left.begin() + std::ptrdiff_t(complete.size())), complete);
    EXPECT_EQ(OpenAgain(file), TagResultOk);
    EXPECT_EQ(file.Read(), complete);
}

// Another program wrote a stretch the commit never touches: the record is of another state of
// the file and changes nothing.
TEST(RecordRecovery, ARecordOfAnotherStateOfTheFileIsLeftAlone) {
    TempFile file(MovingLayout());
    const Interrupted run = InterruptMoves(file, SixtyByteItem());
    Bytes changed = run.torn;
    changed[4] ^= 0xFF;  // inside ftyp, which stays where it is
    file.Write(changed);
    EXPECT_EQ(OpenAgain(file), TagResultOk);
    EXPECT_EQ(file.Read(), changed);
}

// Cut short while it was written, in the order it is written: its footer half down, the
// footer alone, then its head, then part of its body. Its commit had changed nothing yet.
TEST(RecordRecovery, ARecordCutShortIsCutOffAndTheFileKept) {
    const Bytes original = MovingLayout();
    TempFile whole(original);
    PlantRecord(whole.Path());
    const Bytes planted = whole.Read();
    const size_t start = original.size();
    const size_t footerAt = planted.size() - RollbackRecord::kFooterLength;
    const auto state = [&](size_t footerKept, size_t headKept, size_t bodyKept) {
        Bytes bytes = original;
        bytes.resize(footerAt + footerKept, 0);  // a hole up to the footer
        std::copy_n(planted.begin() + std::ptrdiff_t(footerAt), footerKept,
                    bytes.begin() + std::ptrdiff_t(footerAt));
        std::copy_n(planted.begin() + std::ptrdiff_t(start), headKept + bodyKept,
                    bytes.begin() + std::ptrdiff_t(start));
        return bytes;
    };
    const struct {
        const char* name;
        Bytes bytes;
    } states[] = {
        {"the footer's first part", state(RollbackRecord::kFooterStartLength, 0, 0)},
        {"the footer", state(RollbackRecord::kFooterLength, 0, 0)},
        {"the footer and the head",
         state(RollbackRecord::kFooterLength, RollbackRecord::kHeadLength, 0)},
        {"part of the body",
         state(RollbackRecord::kFooterLength, RollbackRecord::kHeadLength, (footerAt - start) / 2)},
    };
    for (const auto& each : states) {
        SCOPED_TRACE(each.name);
        TempFile file(each.bytes);
        EXPECT_EQ(OpenAgain(file), TagResultOk);
        EXPECT_EQ(file.Read(), original);
    }
}

TEST(RecordRecovery, AFileThatCannotBeMendedIsNotRead) {
    TempFile file(MovingLayout());
    const Interrupted run = InterruptMoves(file, SixtyByteItem());
    {
        FileFaults faults;
        faults.Refuse(platform::FileCallOpen, 2, EACCES);  // the open for update
        std::unique_ptr<TagStore> store;
        OpenNotes notes;
        EXPECT_EQ(TagStore::Open(file.Path16().c_str(), store, &notes), TagResultIoError);
        EXPECT_EQ(notes.failure.step, FailureStepRecover);
        EXPECT_EQ(notes.failure.systemError, EACCES);
    }
    EXPECT_EQ(file.Read(), run.torn);
    EXPECT_EQ(OpenAgain(file), TagResultOk);
    EXPECT_EQ(file.Read(), run.original);
}

// Where there are no locks, the record tells a commit whose process runs from one whose process
// has ended: planted by this process, and by a child that is gone.
TEST(RecordRecovery, TheRecordTellsALiveCommitFromADeadOne) {
    TempFile live(MovingLayout());
    PlantRecord(live.Path());
    TempFile dead(MovingLayout());
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        PlantRecord(dead.Path());
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const auto alive = [](const TempFile& file) {
        const std::unique_ptr<FileStream> stream = OpenStream(file.Path16(), FileMode::Read);
        return stream != nullptr && RecordOwnerAlive(*stream);
    };
    EXPECT_TRUE(alive(live));
    EXPECT_FALSE(alive(dead));
    TempFile none(MovingLayout());
    EXPECT_FALSE(alive(none));
}

// Whatever anyone leaves under the name an older version kept its journal at: it is never
// read, applied or touched, and keeps the file from neither being read nor tagged.
TEST(RecordRecovery, ASideJournalOfAnOlderVersionIsNeverTouched) {
    const Bytes original = MovingLayout();
    const struct {
        const char* name;
        void (*plant)(const std::filesystem::path& at, const std::filesystem::path& file);
    } objects[] = {
        {"a journal's bytes",
         [](const std::filesystem::path& at, const std::filesystem::path&) {
             std::ofstream(at, std::ios::binary) << "MP4TAGJ1" << std::string(200, '\0');
         }},
        {"a link to the file",
         [](const std::filesystem::path& at, const std::filesystem::path& file) {
             std::filesystem::create_symlink(file, at);
         }},
        {"a dangling link",
         [](const std::filesystem::path& at, const std::filesystem::path&) {
             std::filesystem::create_symlink("/nonexistent/target", at);
         }},
        {"a folder", [](const std::filesystem::path& at,
                        const std::filesystem::path&) { std::filesystem::create_directory(at); }},
        {"a FIFO", [](const std::filesystem::path& at,
                      const std::filesystem::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    };
    for (const auto& object : objects) {
        SCOPED_TRACE(object.name);
        TempFile file(original);
        const std::filesystem::path side =
            file.Path().parent_path() / ("." + file.Path().filename().string() + ".mp4tag-journal");
        object.plant(side, file.Path());
        const auto status = std::filesystem::symlink_status(side);
        EXPECT_EQ(OpenAgain(file), TagResultOk);
        EXPECT_EQ(file.Read(), original);
        EXPECT_EQ(CommitFile(file, SixtyByteItem(), false), TagResultOk);
        EXPECT_EQ(ReadAll(file.Read()).size(), 2u);
        EXPECT_EQ(std::filesystem::symlink_status(side).type(), status.type());
        std::filesystem::remove(side);
    }
}

// The file system's size limit leaves no room for the record: the commit goes on with it in
// memory, rolls back in the process all the same, and says that it had none.
TEST(RecordRecovery, WithoutARecordACommitStillRollsBackInTheProcessAndSaysSo) {
    const Bytes original = MovingLayout();
    uint64_t calls = 0;
    {
        TempFile file(original);
        FileFaults faults;
        faults.Refuse(platform::FileCallWrite, 1, EFBIG);
        bool unprotected = false;
        const std::unique_ptr<FileStream> opened = OpenStream(file.Path16(), FileMode::Update);
        ASSERT_NE(opened, nullptr);
        FileStream& stream = *opened;
        CommitOptions options;
        options.chunkSize = kSweepChunk;
        options.apply.file = &stream;
        options.apply.sync = false;
        options.apply.unprotected = &unprotected;
        Failure failure;
        ASSERT_EQ(CommitItems(stream, SixtyByteItem(), options, failure), TagResultOk);
        EXPECT_TRUE(unprotected);
        calls = faults.Count();
    }
    // The store's commit tells it as the failure of a commit that succeeded.
    {
        TempFile file(original);
        std::unique_ptr<TagStore> store;
        ASSERT_EQ(TagStore::Open(file.Path16().c_str(), store), TagResultOk);
        const std::u16string title = u"unprotected";
        ASSERT_EQ(SetFieldFromHost(*store, FieldTitle, DataKindText, title.data(),
                                   static_cast<uint32_t>(title.size() * 2)),
                  TagResultOk);
        FileFaults faults;
        faults.Refuse(platform::FileCallWrite, 1, EFBIG);
        EXPECT_EQ(store->Save(), TagResultOk);
        EXPECT_EQ(store->LastFailure().step, FailureStepJournal);
        EXPECT_EQ(store->LastFailure().systemError, EFBIG);
    }
    uint64_t rolledBack = 0;
    for (uint64_t k = 2; k <= calls; ++k) {
        SCOPED_TRACE("call " + std::to_string(k));
        TempFile file(original);
        FileFaults faults;
        faults.Refuse(platform::FileCallWrite, 1, EFBIG);
        faults.At(k, FileFault::CutShortAndFail);
        const TagResult result = CommitFile(file, SixtyByteItem(), false);
        EXPECT_FALSE(RecordLeft(file.Path()));
        if (result != TagResultOk) {
            EXPECT_EQ(file.Read(), original);
            ++rolledBack;
        }
    }
    EXPECT_GT(rolledBack, calls / 2);
}

}  // namespace
}  // namespace mp4tag::test
