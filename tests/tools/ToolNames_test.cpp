// Names and tags on an album's files: rename --to names them after their tags, set --from-name
// reads tags out of their names, as mutagen then reads the files.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/Mutagen.h"

namespace mp4tag::test {
namespace {

namespace fs = std::filesystem;

// Mutagen gives a list of values for the item; the first is taken.
std::string Title(const fs::path& file) {
    const JsonValue tags = MutagenTags(file);
    return tags.Has("\xC2\xA9nam") ? tags["\xC2\xA9nam"].items.at(0).text : "(none)";
}

// The item is a list of pairs of number and total, hence the two steps: 3/12 gives 3. A file
// without the item gives 0, which the cases below use to mean no track.
int64_t Track(const fs::path& file) {
    const JsonValue tags = MutagenTags(file);
    return tags.Has("trkn") ? tags["trkn"].items.at(0).items.at(0).number : 0;
}

TEST(ToolRenameTest, FilesAreNamedAfterTheirTagsInFoldersMadeAsNeeded) {
    REQUIRE_MUTAGEN_PYTHON();
    TempFolder folder;
    const std::string first = folder.Sample("a.m4a"), second = folder.Sample("b.mp4");
    // The title and artist hold characters that the new names replace. Each becomes one
    // underscore, so One: "Live"? turns into One_ _Live__, and the slash in AC/DC does not make a
    // folder.
    Set(first, {"--title", "One: \"Live\"?", "--album-artist", "AC/DC", "--album", "Album",
                "--disc", "1", "--track", "3"});
    Set(second, {"--title", "Two.", "--album-artist", "AC/DC", "--album", "Album", "--disc", "2",
                 "--track", "12"});
    // Slashes in the pattern itself do make folders, below the one the file is in. The width 02
    // pads 3 to 03 and leaves 12 as it is; each file keeps its own extension, and the dot at the
    // end of "Two." is dropped.
    const std::string pattern = "{album artist}/{album}/{disc}-{track:02} {title}";
    const fs::path one = folder.Path() / "AC_DC" / "Album" / "1-03 One_ _Live__.m4a";
    const fs::path two = folder.Path() / "AC_DC" / "Album" / "2-12 Two.mp4";
    // The dry run comes first, on the same files, so its list can be held against what the real
    // run then does. It must not even create the folders.
    const ProcessResult dry = Tool({"rename", first, second, "--to", pattern, "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out,
              first + " -> " + one.string() + "\n" + second + " -> " + two.string() + "\n");
    EXPECT_TRUE(fs::exists(first));
    EXPECT_FALSE(fs::exists(folder.Path() / "AC_DC"));
    const ProcessResult run = Tool({"rename", first, second, "--to", pattern});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "2 files renamed\n");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    // Only the name is altered to suit the file system; the tag keeps its characters.
    EXPECT_EQ(Title(one), "One: \"Live\"?");
    EXPECT_EQ(Track(two), 12);
    // Named as they are already: nothing to do.
    const ProcessResult again = Tool({"rename", one.string(), "--to", "{disc}-{track:02} {title}"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(fs::exists(one));
}

TEST(ToolRenameTest, AnExistingNameIsNeverWrittenOverAndTheOthersGoOn) {
    TempFolder folder;
    const std::string first = folder.Sample("a.m4a"), second = folder.Sample("b.m4a");
    const std::string third = folder.Sample("c.m4a");
    Set(first, {"--title", "Same"});
    Set(second, {"--title", "Same"});
    Set(third, {"--title", "Other"});
    const std::string taken = folder.Sample("Other.m4a");
    Set(taken, {"--title", "Kept"});
    const std::vector<uint8_t> takenBytes = ReadBytes(taken);
    // Two kinds of clash: the second file meets the name the first was given moments before, the
    // third meets a file that is not part of the run.
    const ProcessResult run = Tool({"rename", first, second, third, "--to", "{title}"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "mp4tag: " + second + ": cannot be renamed to " + folder / "Same.m4a" +
                           ": that file exists already\n" + "mp4tag: " + third +
                           ": cannot be renamed to " + folder / "Other.m4a" +
                           ": that file exists already\n" + "1 file renamed, 2 failed\n");
    EXPECT_TRUE(fs::exists(folder / "Same.m4a"));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_TRUE(fs::exists(third));
    EXPECT_EQ(ReadBytes(taken), takenBytes);
    // A dry run finds the same clash between files of the run.
    const std::string fourth = folder.Sample("d.m4a");
    Set(fourth, {"--title", "Same"});
    // Neither file is moved in a dry run and no "Same x.m4a" is on the disk, so the clash is found
    // only if the run remembers the names it has already given out.
    const ProcessResult dry = Tool({"rename", "--dry-run", second, fourth, "--to", "{title} x"});
    EXPECT_EQ(dry.status, 1);
    EXPECT_NE(dry.err.find(fourth + ": cannot be renamed to "), std::string::npos) << dry.err;
}

TEST(ToolRenameTest, MistakesAreReported) {
    const TempFile file = SampleCopy();
    const std::string name = file.Path().string();
    // These are mistakes in the command itself, so the status is 2. The cover is a field but holds
    // pictures, so it gets the same answer as an unknown name.
    const std::pair<std::vector<std::string>, std::string> usage[] = {
        {{"rename", name}, "give the new names' pattern with --to"},
        {{"rename", name, "--to", "{nope}"}, "{nope} names no text or number field"},
        {{"rename", name, "--to", "{title"}, "is not closed"},
        {{"rename", name, "--to", "x}"}, "opens nothing"},
        {{"rename", name, "--to", "{cover}"}, "{cover} names no text or number field"},
        {{"rename", name, "--to", "{track:x}"}, "'x' is not a width"},
        {{"rename", name, "--to", "plain"}, "the pattern names no field"},
        {{"set", name, "--from-name", "{title}", "--title", "x"}, "given twice"},
    };
    for (const auto& [args, message] : usage) {
        const ProcessResult run = Tool(args);
        EXPECT_EQ(run.status, 2) << message;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
    // The pattern is valid and only this file lacks the field, so it is the file's error, with
    // status 1, and the file keeps its name.
    const ProcessResult missing = Tool({"rename", name, "--to", "{composer}"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "mp4tag: " + name + ": has no composer for the new name\n");
    EXPECT_TRUE(fs::exists(file.Path()));
}

TEST(ToolFromNameTest, FieldsAreReadOutOfTheNames) {
    REQUIRE_MUTAGEN_PYTHON();
    struct Case {
        std::string path;  // under the folder
        std::string pattern;
        std::string title;
        int64_t track;
    };
    // The extension is not part of what is matched. In the second case the track ends at the first
    // " - " and the title takes the rest, later dashes included. A slash in the pattern, as in the
    // last, matches the parent folder's name too.
    const Case cases[] = {
        {"03 Song Name.m4a", "{track} {title}", "Song Name", 3},
        {"07 - Nice - Song.m4a", "{track:02} - {title}", "Nice - Song", 7},
        {"Artist - Title.m4a", "{artist} - {title}", "Title", 0},
        {"Album X/12. Deep.m4a", "{album}/{track}. {title}", "Deep", 12},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const std::string file = folder.Sample(c.path);
        const ProcessResult run = Tool({"set", file, "--from-name", c.pattern});
        ASSERT_EQ(run.status, 0) << c.pattern << ": " << run.err;
        EXPECT_EQ(Title(file), c.title) << c.pattern;
        EXPECT_EQ(Track(file), c.track) << c.pattern;
    }
    TempFolder folder;
    const std::string file = folder.Sample("Album X/12. Deep.m4a");
    // Repeats the last case to check the fields that Title and Track do not read: the album, taken
    // from the folder, and the artist, which the pattern does not name.
    ASSERT_EQ(Tool({"set", file, "--from-name", "{album}/{track}. {title}"}).status, 0);
    EXPECT_EQ(ShowJson(file)["album"].text, "Album X");
    EXPECT_EQ(ShowJson(file)["artist"].text, "mp4tag");  // what the sample held stays
}

TEST(ToolFromNameTest, ANameThatDoesNotMatchIsThatFilesErrorAndTheRestGoOn) {
    TempFolder folder;
    const std::string good = folder.Sample("01 Good.m4a"), bad = folder.Sample("Bad.m4a");
    const std::string big = folder.Sample("70000 Big.m4a");
    const std::vector<uint8_t> before = ReadBytes(bad);
    // The three names take different paths: "01 Good" fits, "Bad" has no space to split at, and
    // "70000 Big" fits the pattern but its number is above 65535. That last error speaks of
    // --track, though the value came from the name.
    const ProcessResult run = Tool({"set", good, bad, big, "--from-name", "{track} {title}"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "mp4tag: " + bad +
                           ": the name 'Bad' does not match the pattern '{track} {title}'\n"
                           "mp4tag: " +
                           big +
                           ": --track: '70000' is not a number from 0 to 65535; the closest is "
                           "65535\n"
                           "1 file changed, 2 failed\n");
    EXPECT_EQ(ShowJson(good)["title"].text, "Good");
    EXPECT_EQ(ReadBytes(bad), before);
}

}  // namespace
}  // namespace mp4tag::test
