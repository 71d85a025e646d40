// Four processes that opened the same file commit four different fields at the same moment,
// round after round, on a real file whose commits move the media. Afterwards the media decodes
// as before (its bytes are the same) and every change a process was told succeeded is there.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "robustness/CommitLayouts.h"
#include "robustness/CommitRuns.h"
#include "server/HostBuffers.h"

namespace mp4tag::test {
namespace {

constexpr int kWriters = 4;
constexpr int kRounds = 10;
constexpr FieldId kFields[kWriters] = {FieldTitle, FieldArtist, FieldAlbum, FieldComposer};

Bytes MediaOf(const Bytes& file) {
    const auto mdat = FindBox(file, "mdat");
    return mdat ? Bytes(file.begin() + static_cast<std::ptrdiff_t>(mdat->offset),
                        file.begin() + static_cast<std::ptrdiff_t>(mdat->End()))
                : Bytes{};
}

std::u16string ValueOf(int writer, int round) {
    // Long enough that the item list outgrows its free space now and then, so media moves.
    return std::u16string(static_cast<size_t>(200 + 300 * round),
                          static_cast<char16_t>(u'a' + writer));
}

// A commit that waited TagStore::kLockWaitMs for the others and still found the file busy: on
// a loaded machine four commits that move the media can take that long. The writer tries
// again, as a host would, up to this many times in all.
constexpr int kCommitTries = 12;

// What a writer tells the test on the report pipe: that it has the file open, and each commit
// it had to try again.
constexpr char kOpened = 'o';
constexpr char kBusy = 'b';

// Opens, reports it, waits for the start, sets its field and commits; the exit status is the
// result.
[[noreturn]] void Writer(const TempFile& file, int writer, int round, int startPipe,
                         int reportPipe) {
    TagResult result = TagResultOk;
    std::unique_ptr<TagStore> store;
    result = TagStore::Open(file.Path16().c_str(), store);
    char go = 0;
    const bool started = ::write(reportPipe, &kOpened, 1) == 1 && ::read(startPipe, &go, 1) == 1;
    if (result == TagResultOk && started) {
        const std::u16string value = ValueOf(writer, round);
        result = SetFieldFromHost(*store, kFields[writer], DataKindText, value.data(),
                                  static_cast<uint32_t>(value.size() * 2));
        for (int tries = 1; result == TagResultOk; ++tries) {
            result = store->Save();
            const bool busy =
                result == TagResultIoError && store->LastFailure().step == FailureStepLock;
            if (!busy || tries == kCommitTries || ::write(reportPipe, &kBusy, 1) != 1)
                break;
            result = TagResultOk;
        }
    }
    ::_exit(static_cast<int>(result));
}

// Reads the report pipe until `count` reports or its end; gives how many were `report`.
int TakeReports(int reportPipe, size_t count, char report, size_t& taken) {
    int matching = 0;
    char byte = 0;
    for (taken = 0; taken < count && ::read(reportPipe, &byte, 1) == 1; ++taken)
        matching += byte == report ? 1 : 0;
    return matching;
}

TEST(ConcurrentCommits, EveryReportedChangeIsKeptAndTheMediaIntact) {
    TempFile file = TempFile::CopyOf(kData / "aac_moov_first.m4a");
    const Bytes media = MediaOf(file.Read());
    ASSERT_FALSE(media.empty());
    int damaged = 0;
    int lost = 0;
    int succeeded = 0;
    int busy = 0;  // commits tried again
    for (int round = 0; round < kRounds; ++round) {
        int start[2] = {-1, -1};
        int report[2] = {-1, -1};
        ASSERT_EQ(::pipe(start), 0);
        ASSERT_EQ(::pipe(report), 0);
        std::array<pid_t, kWriters> children{};
        std::fflush(nullptr);
        for (int writer = 0; writer < kWriters; ++writer) {
            children[writer] = ::fork();
            if (children[writer] == 0) {
                ::close(start[1]);
                ::close(report[0]);
                Writer(file, writer, round, start[0], report[1]);
            }
        }
        ::close(start[0]);
        ::close(report[1]);
        // Every writer has the file open before any of them commits.
        size_t opened = 0;
        TakeReports(report[0], kWriters, kOpened, opened);
        EXPECT_EQ(opened, size_t{kWriters});
        const char go[kWriters] = {};
        EXPECT_EQ(::write(start[1], go, kWriters), kWriters);
        ::close(start[1]);
        std::array<int, kWriters> results{};
        for (int writer = 0; writer < kWriters; ++writer) {
            int status = 0;
            ::waitpid(children[writer], &status, 0);
            results[writer] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        size_t reports = 0;
        busy += TakeReports(report[0], SIZE_MAX, kBusy, reports);
        ::close(report[0]);
        const Bytes after = file.Read();
        damaged += MediaOf(after) != media ? 1 : 0;
        const TagItemList items = ReadAll(after);
        for (int writer = 0; writer < kWriters; ++writer) {
            SCOPED_TRACE("round " + std::to_string(round) + ", writer " + std::to_string(writer));
            EXPECT_EQ(results[writer], TagResultOk);
            if (results[writer] != TagResultOk)
                continue;
            ++succeeded;
            const bool kept = TextOf(FirstOf(items, kFields[writer])) == ValueOf(writer, round);
            EXPECT_TRUE(kept);
            lost += kept ? 0 : 1;
        }
    }
    EXPECT_EQ(damaged, 0);
    std::printf(
        "[concurrent commits] %d rounds of %d writers: %d successes, %d lost, media "
        "damaged in %d rounds, %d commits tried again after a lock wait ran out\n",
        kRounds, kWriters, succeeded, lost, damaged, busy);
}

}  // namespace
}  // namespace mp4tag::test
