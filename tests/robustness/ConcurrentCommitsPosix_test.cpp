// Four processes that opened the same file commit four different fields at the same moment,
// round after round, on a real file whose commits move the media. Afterwards the media decodes
// as before (its bytes are the same) and every change a process was told succeeded is there.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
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

// Opens, waits for the start, sets its field and commits; the exit status is the result.
[[noreturn]] void Writer(const TempFile& file, int writer, int round, int startPipe) {
    TagResult result = TagResultOk;
    std::unique_ptr<TagStore> store;
    result = TagStore::Open(file.Path16().c_str(), store);
    char go = 0;
    if (result == TagResultOk && ::read(startPipe, &go, 1) == 1) {
        const std::u16string value = ValueOf(writer, round);
        result = SetFieldFromHost(*store, kFields[writer], DataKindText, value.data(),
                                  static_cast<uint32_t>(value.size() * 2));
        if (result == TagResultOk)
            result = store->Save();
    }
    ::_exit(static_cast<int>(result));
}

TEST(ConcurrentCommits, EveryReportedChangeIsKeptAndTheMediaIntact) {
    TempFile file = TempFile::CopyOf(kData / "aac_moov_first.m4a");
    const Bytes media = MediaOf(file.Read());
    ASSERT_FALSE(media.empty());
    int damaged = 0;
    int lost = 0;
    int succeeded = 0;
    for (int round = 0; round < kRounds; ++round) {
        int start[2] = {-1, -1};
        ASSERT_EQ(::pipe(start), 0);
        std::array<pid_t, kWriters> children{};
        std::fflush(nullptr);
        for (int writer = 0; writer < kWriters; ++writer) {
            children[writer] = ::fork();
            if (children[writer] == 0) {
                ::close(start[1]);
                Writer(file, writer, round, start[0]);
            }
        }
        ::close(start[0]);
        // Every writer has the file open before any of them commits.
        ::usleep(200 * 1000);
        const char go[kWriters] = {};
        ASSERT_EQ(::write(start[1], go, kWriters), kWriters);
        ::close(start[1]);
        std::array<int, kWriters> results{};
        for (int writer = 0; writer < kWriters; ++writer) {
            int status = 0;
            ::waitpid(children[writer], &status, 0);
            results[writer] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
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
        "damaged in %d rounds\n",
        kRounds, kWriters, succeeded, lost, damaged);
}

}  // namespace
}  // namespace mp4tag::test
