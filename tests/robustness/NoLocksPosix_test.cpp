// A file system without locks (a preloaded library makes every lock fail with ENOLCK, as a
// network file system without its lock service does): a writer's commits, each moving the
// media, run through the tool while two readers show the file over and over. A reader must never
// put a live commit back; the writer's commit must succeed and leave the complete file, and
// whatever it answers the file is never torn.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "robustness/FolderStates.h"
#include "tools/Process.h"

namespace mp4tag::test {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 20;
constexpr int kReaders = 2;

const std::vector<std::string> kNoLocks = {std::string("LD_PRELOAD=") + MP4TAG_NO_LOCKS_SHIM,
                                           "ASAN_OPTIONS=verify_asan_link_order=0"};

ProcessResult Tool(const std::vector<std::string>& args, bool locks = false) {
    std::vector<std::string> all{MP4TAG_TOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return RunProcess(all, locks ? std::vector<std::string>{} : kNoLocks);
}

// A title that outgrows the space the last one left, so that every commit moves the media.
std::string TitleOf(int round) {
    return std::string(static_cast<size_t>(3000 + 2500 * round),
                       static_cast<char>('a' + round % 26));
}

// Megabytes of media behind the movie: a commit takes long enough for reads to meet it.
Bytes LargeFile() {
    Bytes media(size_t{3} << 20);
    for (size_t i = 0; i < media.size(); ++i)
        media[i] = static_cast<uint8_t>(i * 13 + i / 4093);
    return MovieFile({}, media);
}

// Shows the file again and again until `stop` exists; gives how many times.
pid_t StartReader(const fs::path& file, const fs::path& stop) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        int reads = 0;
        while (!fs::exists(stop)) {
            Tool({"show", file.string()});
            ++reads;
        }
        ::_exit(reads > 255 ? 255 : reads);
    }
    return child;
}

TEST(NoLocks, ReadersBesideACommittingWriterNeverUndoItsCommit) {
    ASSERT_EQ(Tool({"--version"}).status, 0) << "the tool runs with the library preloaded";
    SweepFolder folder;
    SweepFolder quiet;  // the same commits with nobody beside them, for the expected bytes
    Bytes current = LargeFile();
    folder.Lay(current);
    const fs::path stop =
        folder.Path().parent_path() / (folder.Path().filename().string() + ".stop");
    uint64_t succeeded = 0;
    uint64_t failed = 0;
    uint64_t wrongOk = 0;
    uint64_t torn = 0;
    uint64_t reads = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        quiet.Lay(current);
        ASSERT_EQ(Tool({"set", "--title", TitleOf(round), quiet.FilePath().string()}, true).status,
                  0);
        const Bytes complete = quiet.File().Read();
        fs::remove(stop);
        std::vector<pid_t> readers;
        for (int r = 0; r < kReaders; ++r)
            readers.push_back(StartReader(folder.FilePath(), stop));
        const ProcessResult commit =
            Tool({"set", "--title", TitleOf(round), folder.FilePath().string()});
        { std::ofstream mark(stop); }
        for (const pid_t reader : readers) {
            int status = 0;
            ::waitpid(reader, &status, 0);
            reads += WIFEXITED(status) ? WEXITSTATUS(status) : 0;
        }
        const FolderState after = folder.Read();
        if (commit.status == 0) {
            ++succeeded;
            const bool whole = HoldsOnly(after, complete);
            EXPECT_TRUE(whole) << "the commit said it succeeded on a file it did not complete";
            wrongOk += whole ? 0 : 1;
        } else {
            ++failed;
            ADD_FAILURE() << "the commit failed beside readers: " << commit.err;
        }
        // Whatever happened, the next open finds the file as it was or as the commit made it.
        Tool({"show", folder.FilePath().string()});
        const FolderState settled = folder.Read();
        const bool asBefore = HoldsOnly(settled, current);
        const bool asAfter = HoldsOnly(settled, complete);
        EXPECT_TRUE(asBefore || asAfter) << "torn";
        torn += asBefore || asAfter ? 0 : 1;
        if (!asBefore && !asAfter)
            break;  // the next round would start from a torn file
        current = asAfter ? complete : current;
    }
    fs::remove(stop);
    std::printf(
        "[no locks] %d rounds beside %d readers (%llu reads): %llu commits succeeded, %llu "
        "failed; Ok on a file not complete %llu, torn %llu\n",
        kRounds, kReaders, static_cast<unsigned long long>(reads),
        static_cast<unsigned long long>(succeeded), static_cast<unsigned long long>(failed),
        static_cast<unsigned long long>(wrongOk), static_cast<unsigned long long>(torn));
}

}  // namespace
}  // namespace mp4tag::test
