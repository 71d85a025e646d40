// set --number-tracks and --number-discs over an album's files, as mutagen reads the numbers.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/Mutagen.h"

namespace mp4tag::test {
namespace {

// A folder of two discs: CD1 with three files, CD2 with two.
struct Album {
    // The order of this list matters: files[0] to files[2] lie in CD1, files[3] and files[4] in
    // CD2, and the tests match their expected numbers to the files by these positions.
    Album() {
        for (const char* name :
             {"CD1/01.m4a", "CD1/02.m4a", "CD1/03.m4a", "CD2/01.m4a", "CD2/02.m4a"})
            files.push_back(root.Sample(name));
    }
    TempFolder root;
    std::vector<std::string> files;
};

// trkn and disk as "n/total", "-" for none.
std::string Numbers(const std::string& file) {
    const JsonValue tags = MutagenTags(file);
    // Takes the first value of the key and its first two numbers. at() throws where one of them is
    // lacking, so a malformed tag fails the test instead of passing for "-".
    auto pair = [&](const char* key) {
        if (!tags.Has(key))
            return std::string("-");
        const JsonValue& value = tags[key].items.at(0);
        return std::to_string(value.items.at(0).number) + "/" +
               std::to_string(value.items.at(1).number);
    };
    return pair("trkn") + " " + pair("disk");
}

TEST(ToolNumberingTest, TracksInTheOrderGivenAndDiscsByFolder) {
    REQUIRE_MUTAGEN_PYTHON();
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool reversed;  // the files given last to first
        // One entry for each of album.files in their own order, not in that of the command line.
        // In the reversed case CD2/02.m4a is given first and gets 1/5, so the list runs from 5/5
        // down to 1/5.
        std::vector<std::string> expected;
    };
    // With both options the count starts anew in each folder, 1/3 to 3/3 and then 1/2 to 2/2,
    // where tracks alone run on to 5/5.
    const Case cases[] = {
        {"tracks over the run",
         {"--number-tracks"},
         false,
         {"1/5 -", "2/5 -", "3/5 -", "4/5 -", "5/5 -"}},
        {"tracks in the order given",
         {"--number-tracks"},
         true,
         {"5/5 -", "4/5 -", "3/5 -", "2/5 -", "1/5 -"}},
        {"discs by folder",
         {"--number-discs"},
         false,
         {"- 1/2", "- 1/2", "- 1/2", "- 2/2", "- 2/2"}},
        {"both: tracks within each disc",
         {"--number-tracks", "--number-discs"},
         false,
         {"1/3 1/2", "2/3 1/2", "3/3 1/2", "1/2 2/2", "2/2 2/2"}},
    };
    for (const Case& c : cases) {
        // A new album for each case, so numbers written by one case cannot pass for the result of
        // the next.
        const Album album;
        std::vector<std::string> args = {"set", "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        if (c.reversed)
            args.insert(args.end(), album.files.rbegin(), album.files.rend());
        else
            args.insert(args.end(), album.files.begin(), album.files.end());
        const ProcessResult run = Tool(args);
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        for (size_t i = 0; i < album.files.size(); ++i)
            EXPECT_EQ(Numbers(album.files[i]), c.expected[i]) << c.name << " " << album.files[i];
    }
    // A folder with -r is taken in name order, and numbering again changes nothing.
    const Album album;
    ASSERT_EQ(Tool({"set", "-r", album.root.Path().string(), "--number-tracks"}).status, 0);
    // CD2/01.m4a comes after the three files of CD1, and without --number-discs the count does not
    // restart at the folder.
    EXPECT_EQ(Numbers(album.files[3]), "4/5 -");
    // The title gives this run something to write in all five files although their numbers are
    // already right, hence the count of 5 below.
    const ProcessResult again =
        Tool({"set", "-r", album.root.Path().string(), "--number-tracks", "--title", "T"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "5 files changed\n");
    EXPECT_EQ(Numbers(album.files[4]), "5/5 -");
    EXPECT_EQ(ShowJson(album.files[4])["title"].text, "T");
}

TEST(ToolNumberingTest, NumbersGivenBesideTheNumberingAreRefused) {
    const TempFile file = SampleCopy();
    for (const auto& [options, message] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--number-tracks", "--track", "3"}, "give no --track"},
             {{"--number-tracks", "--track-total", "3"}, "give no --track-total"},
             {{"--number-discs", "--disc", "1/2"}, "give no --disc"},
         }) {
        std::vector<std::string> args = {"set", file.Path().string()};
        args.insert(args.end(), options.begin(), options.end());
        const ProcessResult run = Tool(args);
        EXPECT_EQ(run.status, 2) << message;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace mp4tag::test
