// A commit whose process is killed at each call of the file layer in turn, before the call or
// in the middle of a write (half of it down), in a child process; the file is then opened as
// the next command opens it. It must hold the original bytes, or the complete result when the
// kill came after the commit was done.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "robustness/CommitLayouts.h"
#include "robustness/CommitRuns.h"
#include "support/FileFaults.h"

namespace mp4tag::test {
namespace {

// Runs the commit in a child that is killed at call k; true when the kill happened.
bool CommitKilledAt(const TempFile& file, const TagItemList& items, uint64_t k, FileFault how) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        FileFaults faults;
        faults.At(k, how);
        CommitFile(file, items, false);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(CrashSweep, EveryKillLeavesTheOriginalForTheNextOpen) {
    uint64_t kills = 0;
    uint64_t tornBeforeOpen = 0;
    uint64_t original = 0;
    uint64_t complete = 0;
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.name);
        const TagItemList items = layout.records();
        Bytes result;
        uint64_t calls = 0;
        {
            TempFile file(layout.file);
            FileFaults faults;
            ASSERT_EQ(CommitFile(file, items, false), TagResultOk);
            calls = faults.Count();
            result = file.Read();
        }
        for (const FileFault how : {FileFault::Kill, FileFault::CutShortAndKill}) {
            for (uint64_t k = 1; k <= calls; ++k) {
                SCOPED_TRACE("call " + std::to_string(k) +
                             (how == FileFault::Kill ? "" : ", write cut short"));
                TempFile file(layout.file);
                if (!CommitKilledAt(file, items, k, how))
                    continue;  // a cut-short kill on a call that writes nothing ran through
                ++kills;
                const Bytes left = file.Read();
                tornBeforeOpen += left != layout.file && left != result ? 1 : 0;
                ASSERT_EQ(OpenAgain(file), TagResultOk);
                const Bytes found = file.Read();
                EXPECT_TRUE(found == layout.file || found == result);
                EXPECT_FALSE(std::filesystem::exists(JournalOf(file)));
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

}  // namespace
}  // namespace mp4tag::test
