// What the tool says of files cut short: "truncated", where, and what could be read; never
// "not an MPEG-4 file" for an MPEG-4 file that ends early.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/ToolSupport.h"

namespace mp4tag::test {
namespace {

// The length must be below the file's size, since resize would otherwise pad with zeros instead of
// cutting. The cases use 300 and 2000 of 5096 bytes.
TempFile CutCopy(const char* name, size_t length) {
    std::vector<uint8_t> bytes = ReadBytes(kTestData / name);
    bytes.resize(length);
    return TempFile(bytes);
}

TEST(ToolMessagesTest, AFileCutShortIsCalledTruncatedWithWhereAndWhatWasRead) {
    // moov first: ftyp 0-28, moov 28-934, free, mdat 942-5096; moov last: ftyp, free 28-36,
    // mdat 36-4190, moov 4190-5096.
    const std::string insideMovie =
        "the file is truncated: its moov box at byte 28 declares 906 "
        "bytes, but the file ends at byte 300";
    // The mdat box would run to 36 + 4154 = 4190, where moov begins. A cut at 2000 therefore loses
    // all of moov, and there are no tags to show, unlike the cut at 300 inside moov.
    const std::string insideMedia =
        "the file is truncated: its mdat box at byte 36 declares 4154 "
        "bytes, but the file ends at byte 2000, and no moov box comes "
        "before it (NotMp4)";
    struct Case {
        const char* name;
        size_t length;
        std::vector<std::string> args;
        std::string message;  // after "mp4tag: FILE: "
        bool printed;         // show printed what it could read
    };
    // A partial show still ends with status 1, and set refuses the same file that show can partly
    // read.
    const Case cases[] = {
        {"aac_moov_first.m4a",
         300,
         {"show"},
         insideMovie + "; shown is what could be read before it",
         true},
        {"aac_moov_first.m4a",
         300,
         {"show", "--json"},
         insideMovie + "; shown is what could be read before it",
         true},
        {"aac_moov_first.m4a",
         300,
         {"set", "--title", "x"},
         "writing the tags failed: " + insideMovie + " (InvalidData)",
         false},
        {"aac_moov_last.m4a", 2000, {"show"}, "cannot read the tags: " + insideMedia, false},
        {"aac_moov_last.m4a",
         2000,
         {"set", "--title", "x"},
         "cannot read the tags: " + insideMedia,
         false},
        {"aac_moov_last.m4a",
         2000,
         {"copy", (kTestData / "aac_tagged.m4a").string()},
         "cannot read the tags: " + insideMedia,
         false},
    };
    for (const Case& c : cases) {
        const TempFile file = CutCopy(c.name, c.length);
        const std::vector<uint8_t> before = file.Read();
        std::vector<std::string> args = c.args;
        // The path goes right after the command, but for copy after the source too, which makes
        // the cut file the destination: copy, aac_tagged.m4a, FILE.
        args.insert(args.begin() + (args[0] == "copy" ? 2 : 1), file.Path().string());
        const ProcessResult run = Tool(args);
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_EQ(run.err, "mp4tag: " + file.Path().string() + ": " + c.message + "\n");
        if (c.printed) {
            // Among the cases that print, only the --json one has a second argument, so the count
            // tells which form of the duration to look for.
            EXPECT_NE(run.out.find(c.args.size() > 1 ? "\"durationMs\": 1000" : "Duration:"),
                      std::string::npos)
                << run.out;
        } else {
            EXPECT_EQ(run.out, "");
        }
        // Checked for show as well as for set and copy: no command may alter a damaged file.
        EXPECT_EQ(file.Read(), before) << c.message;
    }
}

}  // namespace
}  // namespace mp4tag::test
