// set --replace FIELD=s/PATTERN/REPLACEMENT/FLAGS on real files, as mutagen reads the result,
// and what --dry-run shows of it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/Mutagen.h"

namespace mp4tag::test {
namespace {

// Puts known text into copies of the sample, runs `set --replace` on them and compares the
// outcome. The first test reads the title back through mutagen, a reader independent of the tool,
// where a title that is gone comes back as "(none)". The second checks the listing of a dry run,
// then does the real run on the same two files and reads the fields through `show --json`. The
// last gives malformed expressions and unsuitable fields, and expects a usage error and an
// untouched file.
std::string MutagenTitle(const TempFile& file) {
    const JsonValue tags = MutagenTags(file.Path());
    return tags.Has("\xC2\xA9nam") ? tags["\xC2\xA9nam"].items.at(0).text : "(none)";
}

TEST(ToolReplaceTest, ExpressionsReplaceInWhatEachFileHolds) {
    REQUIRE_MUTAGEN_PYTHON();
    struct Case {
        std::string title;
        std::string replace;
        std::string expected;
    };
    // The tool sees one backslash where the literals have two, so the sixth expression reaches it
    // as s/\//-/g. In "Beatles, The" the groups are $1 = Beatles and $2 = The, and "$2 $1" swaps
    // them. For "gone", .* matches the whole title, which leaves an empty text and so no title at
    // all.
    const Case cases[] = {
        {"Foo Boo", "title=s/o/0/", "F0o Boo"},       // the first match only
        {"Foo Boo", "title=s/o/0/g", "F00 B00"},      // every match
        {"Foo Boo", "title=s/foo/Bar/", "Foo Boo"},   // letter case counts
        {"Foo Boo", "title=s/FOO/Bar/i", "Bar Boo"},  // unless i
        {"a/b/c", "title=s|/|-|g", "a-b-c"},          // any separator
        {"a/b/c", "title=s/\\//-/g", "a-b-c"},        // an escaped one stands for itself
        {"Beatles, The", "title=s/^(\\w+), (\\w+)$/$2 $1/", "The Beatles"},
        {"Caf\xC3\xA9 x", "title=s/ x$//", "Caf\xC3\xA9"},  // UTF-8 text
        {"gone", "title=s/.*//", "(none)"},                 // an empty result removes it
    };
    for (const Case& c : cases) {
        const TempFile file = SampleCopy();
        Set(file, {"--title", c.title});
        const std::vector<uint8_t> before = file.Read();
        const ProcessResult run = Tool({"set", file.Path().string(), "--replace", c.replace});
        EXPECT_EQ(run.status, 0) << c.replace << ": " << run.err;
        EXPECT_EQ(MutagenTitle(file), c.expected) << c.replace;
        // An expression that matches nothing must leave every byte of the file as it was, not just
        // the title.
        if (c.expected == c.title) {
            EXPECT_EQ(file.Read(), before) << c.replace;
        }
    }
}

TEST(ToolReplaceTest, TheDryRunShowsOldAndNewAndFilesWithoutAMatchStay) {
    const TempFile first = SampleCopy();
    const TempFile second = SampleCopy();
    // The description is set but named by no expression, so it must be absent from the listing and
    // still read "keep" after the real run.
    Set(first, {"--artist", "The Beatels", "--lyrics", "one two", "--description", "keep"});
    Set(second, {"--artist", "Someone else"});
    const std::vector<uint8_t> untouched = second.Read();
    // Neither file has a comment, so the third expression has nothing to work on; that is no error
    // and adds no line.
    const ProcessResult dry = Tool({"set", first.Path().string(), second.Path().string(),
                                    "--dry-run", "--replace", "artist=s/Beatels/Beatles/",
                                    "--replace", "lyrics=s/two/2/", "--replace", "comment=s/x/y/"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    // The second file holds an artist, but without "Beatels" in it, so not even its name is
    // listed. It is counted as the unchanged one on standard error.
    EXPECT_EQ(dry.out, first.Path().string() +
                           "\n"
                           "  Artist:         \"The Beatels\" -> \"The Beatles\"\n"
                           "  Lyrics:         \"one two\" -> \"one 2\"\n");
    EXPECT_EQ(dry.err, "1 file would change, 1 unchanged\n");
    // The dry run wrote nothing, so the old texts are still there for the same expressions to
    // match.
    const ProcessResult run =
        Tool({"set", first.Path().string(), second.Path().string(), "--replace",
              "artist=s/Beatels/Beatles/", "--replace", "lyrics=s/two/2/"});
    EXPECT_EQ(run.status, 0) << run.err;
    const JsonValue shown = ShowJson(first.Path());
    EXPECT_EQ(shown["artist"].text, "The Beatles");
    EXPECT_EQ(shown["lyrics"].text, "one 2");
    EXPECT_EQ(shown["description"].text, "keep");
    EXPECT_EQ(second.Read(), untouched);
}

TEST(ToolReplaceTest, MistakesAreUsageErrors) {
    const TempFile file = SampleCopy();
    const std::vector<uint8_t> before = file.Read();
    // In order: an unclosed group, a flag other than g and i, no closing separator, a command
    // other than s, a field that holds a number, and a name that is no field.
    const std::pair<std::string, std::string> cases[] = {
        {"title=s/(/x/", "--replace: '(' is not a regular expression: "},
        {"title=s/a/b/x", "with the flags g and i; 'title=s/a/b/x' is not of that form"},
        {"title=s/a/b", "is not of that form"},
        {"title=y/a/b/", "is not of that form"},
        {"track=s/1/2/", "--replace: 'track' is no text field"},
        {"nonsense=s/a/b/", "--replace: 'nonsense' is no text field"},
    };
    for (const auto& [replace, message] : cases) {
        const ProcessResult run = Tool({"set", file.Path().string(), "--replace", replace});
        EXPECT_EQ(run.status, 2) << replace;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
    // Setting a field and replacing in it count as giving it twice, so the tool refuses the pair
    // instead of picking an order.
    const ProcessResult twice =
        Tool({"set", file.Path().string(), "--title", "x", "--replace", "title=s/a/b/"});
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.err.find("the field title is given twice"), std::string::npos) << twice.err;
    // All the runs above share one file, so a single comparison at the end shows that none of them
    // wrote to it.
    EXPECT_EQ(file.Read(), before);
}

}  // namespace
}  // namespace mp4tag::test
