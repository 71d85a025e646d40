// `show --json` beside a writer whose every commit moves the media: every report that succeeds
// is exactly the report of a state the writer left (the one before a commit or the one after
// it), never a mix, a value left out or a picture list missing; a read that cannot be made
// whole fails and says so.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tools/ToolSupport.h"

namespace mp4tag::test {
namespace {

constexpr int kCommits = 30;
constexpr int kReaders = 3;

// The report without its line breaks, one line per read.
std::string OneLine(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

// A JPEG larger than what an open reads with the list, so its bytes come from later reads,
// growing with the state by more than any free space a commit leaves: every commit moves the
// media behind the moov.
TempFile CoverFile(int state) {
    std::vector<uint8_t> bytes(size_t{400000} + size_t{20000} * static_cast<size_t>(state));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 13 + i / 1021 + static_cast<size_t>(state));
    bytes[0] = 0xFF;
    bytes[1] = 0xD8;
    bytes[2] = 0xFF;
    return TempFile(bytes, ".jpg");
}

void SetState(const TempFile& file, const std::vector<TempFile>& covers, int state) {
    const std::string number = std::to_string(state);
    const ProcessResult run =
        Tool({"set", file.Path().string(), "--title", "title of state " + number, "--artist",
              std::string(static_cast<size_t>(state + 1), 'a'), "--cover",
              covers[static_cast<size_t>(state)].Path().string()});
    if (run.status != 0)
        ::_exit(1);
}

// Commits states 1 to kCommits, writing the report of each state as it stands once committed.
[[noreturn]] void Writer(const TempFile& file, const std::vector<TempFile>& covers,
                         const std::filesystem::path& states) {
    std::ofstream out(states, std::ios::app);
    for (int state = 1; state <= kCommits; ++state) {
        SetState(file, covers, state);
        out << OneLine(Tool({"show", "--json", file.Path().string()}).out) << '\n';
    }
    out.flush();
    ::_exit(out ? 0 : 1);
}

// Reads until the writer is gone (its end of `done` closes): one line per read, the report of
// a read that succeeded or "failed".
[[noreturn]] void Reader(const TempFile& file, int done, const std::filesystem::path& reads) {
    std::vector<std::string> lines;
    struct pollfd writerGone = {done, POLLIN, 0};
    while (::poll(&writerGone, 1, 0) == 0) {
        const ProcessResult run = Tool({"show", "--json", file.Path().string()});
        lines.push_back(run.status == 0 ? OneLine(run.out) : "failed");
    }
    std::ofstream out(reads);
    for (const std::string& line : lines)
        out << line << '\n';
    out.flush();
    ::_exit(out ? 0 : 1);
}

std::vector<std::string> LinesOf(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(ToolReadersBesideAWriter, EveryReportThatSucceedsIsAStateTheWriterLeft) {
    const TempFile file = TempFile::CopyOf(kTestData / "aac_moov_first.m4a");
    std::vector<TempFile> covers;
    for (int state = 0; state <= kCommits; ++state)
        covers.push_back(CoverFile(state));
    SetState(file, covers, 0);
    const TempFile states({}, ".txt");
    std::ofstream(states.Path()) << OneLine(Tool({"show", "--json", file.Path().string()}).out)
                                 << '\n';
    std::vector<TempFile> reads;
    for (int i = 0; i < kReaders; ++i)
        reads.emplace_back(std::vector<uint8_t>{}, ".txt");
    int done[2] = {-1, -1};
    ASSERT_EQ(::pipe(done), 0);
    std::fflush(nullptr);
    std::array<pid_t, kReaders> readers{};
    for (size_t i = 0; i < readers.size(); ++i) {
        readers[i] = ::fork();
        if (readers[i] == 0) {
            ::close(done[1]);
            Reader(file, done[0], reads[i].Path());
        }
    }
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::close(done[0]);
        Writer(file, covers, states.Path());
    }
    ::close(done[0]);
    ::close(done[1]);
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::vector<std::string> left = LinesOf(states.Path());
    ASSERT_EQ(left.size(), size_t{kCommits + 1});
    const std::set<std::string> known(left.begin(), left.end());
    size_t made = 0;
    size_t failed = 0;
    size_t wrong = 0;
    for (size_t i = 0; i < readers.size(); ++i) {
        ::waitpid(readers[i], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (const std::string& line : LinesOf(reads[i].Path())) {
            ++made;
            if (line == "failed") {
                ++failed;
            } else if (known.count(line) == 0) {
                ++wrong;
                ADD_FAILURE() << "a report of no state the writer left: " << line;
            }
        }
    }
    std::printf(
        "[show beside a writer] %d commits moving media, %zu reads: %zu wrong "
        "successes, %zu failed\n",
        kCommits, made, wrong, failed);
    EXPECT_GT(made, size_t{kReaders});
}

}  // namespace
}  // namespace mp4tag::test
