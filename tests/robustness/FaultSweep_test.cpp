// A commit broken at each of its stream operations in turn, on the real fixtures and on layouts
// that force every kind of move: the commit reports the failure and the file keeps every byte,
// rolled back in the process or, when the stream stays broken, by the next open from the
// journal. A read that fails inside the walk must not be taken for the end of a box: the
// commit would build on a wrong picture.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "metadata/WriterSupport.h"
#include "mp4/io/FileStream.h"
#include "platform/File.h"
#include "robustness/CommitLayouts.h"
#include "support/FaultStream.h"
#include "support/TempFile.h"
#include "tags/TagStore.h"

namespace mp4tag::test {
namespace {

struct FaultRun {
    TagResult result = TagResultOk;
    uint64_t operations = 0;
    uint64_t firstChange = 0;
    Bytes after;     // the file when the commit returned
    Bytes reopened;  // the file once the next open has run
    bool journalLeft = false;
};

std::filesystem::path JournalOf(const TempFile& file) {
    return std::filesystem::path(platform::File::JournalPathFor(file.Path16().c_str()));
}

FaultRun CommitWithFault(const Bytes& original, const TagItemList& items, uint64_t k, bool sticky) {
    TempFile file(original);
    FaultRun run;
    {
        int32_t err = 0;
        FileStream stream(file.Path16().c_str(), 1, err);
        if (err != 0) {
            run.result = TagResultIoError;
            return run;
        }
        FaultStream fault(stream);
        fault.FailAt(k, sticky);
        CommitOptions options;
        options.chunkSize = 256;  // several writes per moved stretch
        options.apply.file = &stream;
        options.apply.sync = false;
        run.result = CommitItems(fault, items, options);
        run.operations = fault.Count();
        run.firstChange = fault.FirstChangeAt();
    }
    run.after = file.Read();
    run.journalLeft = std::filesystem::exists(JournalOf(file));
    // The next open, as every command of the tool and every host makes it.
    TagResult opened = TagResultOk;
    { TagStore store(file.Path16().c_str(), opened); }
    run.reopened = file.Read();
    EXPECT_FALSE(std::filesystem::exists(JournalOf(file)));
    return run;
}

// Every fault ends as the original with a failure: at once when the stream comes back for
// the rollback, at the next open when it stays broken until the commit has given up.
TEST(FaultSweep, EveryFailingOperationEndsAsTheOriginalFile) {
    uint64_t totalPoints = 0;
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.name);
        ASSERT_FALSE(layout.file.empty());
        const TagItemList items = layout.records();
        const FaultRun clean = CommitWithFault(layout.file, items, 0, false);
        ASSERT_EQ(clean.result, TagResultOk);
        ASSERT_NE(clean.after, layout.file);
        ASSERT_EQ(clean.reopened, clean.after);
        ASSERT_GT(clean.firstChange, 1u);
        uint64_t rolledBack = 0;
        uint64_t recovered = 0;
        for (const bool sticky : {false, true}) {
            for (uint64_t k = 1; k <= clean.operations; ++k) {
                const FaultRun run = CommitWithFault(layout.file, items, k, sticky);
                EXPECT_EQ(run.result, TagResultIoError)
                    << "operation " << k << (sticky ? " on" : "");
                EXPECT_EQ(run.reopened, layout.file) << "operation " << k << (sticky ? " on" : "");
                if (!sticky) {
                    EXPECT_EQ(run.after, layout.file) << "operation " << k;
                    EXPECT_FALSE(run.journalLeft) << "operation " << k;
                }
                rolledBack += run.after == layout.file ? 1 : 0;
                recovered += run.after != layout.file && run.reopened == layout.file ? 1 : 0;
            }
        }
        totalPoints += clean.operations;
        std::printf(
            "[fault sweep] %-20s %4llu operations (%4llu before the first change), %llu runs: "
            "%llu rolled back in the process, %llu by the next open\n",
            layout.name.c_str(), static_cast<unsigned long long>(clean.operations),
            static_cast<unsigned long long>(clean.firstChange - 1),
            static_cast<unsigned long long>(2 * clean.operations),
            static_cast<unsigned long long>(rolledBack),
            static_cast<unsigned long long>(recovered));
    }
    std::printf("[fault sweep] %llu fault points, each once alone and once for good\n",
                static_cast<unsigned long long>(totalPoints));
}

}  // namespace
}  // namespace mp4tag::test
