// `copy` and `strip` on real files, as mutagen reads the result: every item with every value
// comes across (or goes), the chosen items only with --only, --except and --keep, and the
// media stays as it was.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/Mutagen.h"

namespace mp4tag::test {
namespace {

// Items only another writer makes: several values in one item, a freeform item of bytes, a
// text genre, a number the tool has no option for; then the tool's album with two pictures.
constexpr const char* kMutagenWrite = R"(
import sys
import mutagen.mp4 as m
f = m.MP4(sys.argv[1])
f["\xa9ART"] = ["First", "Second"]
f["\xa9gen"] = ["Chamber pop"]
f["----:org.example:ID"] = [m.MP4FreeForm(b"\xca\xfe", m.AtomDataType.IMPLICIT),
                            m.MP4FreeForm(b"two", m.AtomDataType.UTF8)]
f["tvsn"] = [3]
f.save()
)";

// The tool writes its tags first; mutagen then loads that file, adds its four items and saves, so
// one file holds items from both writers. The second step needs Python with mutagen, so the tests
// that call this check for it beforehand. A failure here is an EXPECT because gtest's ASSERT
// macros cannot be used in a function that returns a value.
TempFile RichSource() {
    TempFile file = SampleCopy();
    Set(file,
        {"--title", "Source", "--album", "Album", "--track", "3/12", "--disc", "1/2", "--comment",
         "c", "--freeform", "MOOD=calm", "--add-cover", (kSamples / "cover.jpg").string(),
         "--add-cover", (kSamples / "cover.png").string()});
    // With -c, Python puts "-c" in argv[0], so the path arrives as sys.argv[1]. The script is a
    // raw string, so its \x escapes are read by Python and not by C++.
    const ProcessResult run =
        RunProcess({"/usr/bin/python3", "-c", kMutagenWrite, file.Path().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    return file;
}

// Clashes with RichSource on purpose: the title and cover are in both with other values, while the
// composer and OTHER are only here. A full copy must replace the first two and remove the last
// two.
TempFile OtherDestination() {
    TempFile file = SampleCopy();
    // The temporary BmpFile lives to the end of this statement, so it still exists while Set reads
    // the path.
    Set(file, {"--title", "Dest", "--composer", "Only here", "--freeform", "OTHER=x", "--cover",
               BmpFile().Path().string()});
    return file;
}

// The payload of the file's top-level mdat box: the media, which no tag change may touch.
std::vector<uint8_t> Media(const TempFile& file) {
    // Walks the top-level boxes, each opening with a 4-byte big-endian size that counts its own
    // 8-byte header, then a 4-byte type. A first size of 00 00 00 1C, for example, is 28, so the
    // next box is looked for at byte 28.
    const std::vector<uint8_t> bytes = file.Read();
    // The whole header must fit, which keeps the reads at offsets 0 to 7 inside the buffer.
    for (size_t at = 0; at + 8 <= bytes.size();) {
        // The bytes are widened before the shift; as plain ints, a first byte of 0x80 or more
        // would overflow when shifted by 24.
        const uint64_t size = uint64_t(bytes[at]) << 24 | uint64_t(bytes[at + 1]) << 16 |
                              uint64_t(bytes[at + 2]) << 8 | bytes[at + 3];
        // A size below 8 cannot cover the header, and 0 would keep the loop at the same box for
        // good. The subtraction cannot wrap, since the loop condition holds at to at most the
        // length less 8.
        if (size < 8 || size > bytes.size() - at)
            break;
        if (std::memcmp(bytes.data() + at + 4, "mdat", 4) == 0)
            return std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(at + 8),
                                        bytes.begin() + std::ptrdiff_t(at + size));
        at += size;
    }
    // Two failed lookups would return equal empty vectors, so the failure is recorded here and not
    // left to the caller's comparison.
    ADD_FAILURE() << "no mdat in " << file.Path();
    return {};
}

TEST(ToolCopyTest, TheDestinationsTagsThenEqualTheSourcesInMutagen) {
    REQUIRE_MUTAGEN_PYTHON();
    const TempFile source = RichSource();
    const std::string view = MutagenView(source.Path());
    // Guards the comparisons below: if the second artist were already missing from the source's
    // view, equal views would not show that several values are copied.
    ASSERT_NE(view.find("\"Second\""), std::string::npos) << view;
    // One destination with clashing tags and one plain sample go through the same run, so both
    // must end up with the same view whatever they held before.
    const TempFile first = OtherDestination();
    const TempFile second = SampleCopy();
    const std::vector<uint8_t> media = Media(first);
    const ProcessResult run =
        Tool({"copy", source.Path().string(), first.Path().string(), second.Path().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "2 files changed\n");
    EXPECT_EQ(MutagenView(first.Path()), view);
    EXPECT_EQ(MutagenView(second.Path()), view);
    EXPECT_EQ(Media(first), media);
    // The tool reads the copied fields as the source's.
    EXPECT_EQ(ShowJson(first.Path())["title"].text, "Source");
    // Copied again, nothing is written.
    const std::vector<uint8_t> copied = first.Read();
    const ProcessResult again = Tool({"copy", source.Path().string(), first.Path().string()});
    EXPECT_EQ(again.status, 0) << again.err;
    // Compares the whole file, not just the tags, so a change in layout would show too.
    EXPECT_EQ(first.Read(), copied);
}

TEST(ToolCopyTest, OnlyAndExceptChooseTheItems) {
    REQUIRE_MUTAGEN_PYTHON();
    const TempFile source = RichSource();
    const JsonValue from = MutagenTags(source.Path());
    // The keys in kept are ones where the two files differ, so a copy that ignored the options
    // would fail the check.
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> fromSource;  // keys that must then be the source's
        std::vector<std::string> kept;        // keys that must stay the destination's
    };
    const Case cases[] = {
        {{"--only", "title,cover"},
         {"\xC2\xA9nam", "covr"},
         {"\xC2\xA9wrt", "----:com.apple.iTunes:OTHER"}},
        {{"--only", "artist,----:org.example:ID,tvsn"},
         {"\xC2\xA9"
          "ART",
          "----:org.example:ID", "tvsn"},
         {"\xC2\xA9nam", "covr"}},
        {{"--except=cover,composer"},
         {"\xC2\xA9nam", "trkn", "----:com.apple.iTunes:MOOD"},
         {"covr", "\xC2\xA9wrt"}},
    };
    // Each case gets a fresh destination, so no case sees what an earlier one copied.
    for (const Case& c : cases) {
        const TempFile file = OtherDestination();
        const JsonValue before = MutagenTags(file.Path());
        std::vector<std::string> args = {"copy", source.Path().string(), file.Path().string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult run = Tool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const JsonValue after = MutagenTags(file.Path());
        // Has is asked first, so a key missing from both files cannot count as a match.
        for (const std::string& key : c.fromSource)
            EXPECT_TRUE(from.Has(key) && after[key] == from[key]) << c.options[1] << " " << key;
        for (const std::string& key : c.kept)
            EXPECT_TRUE(before.Has(key) && after[key] == before[key]) << c.options[1] << " " << key;
    }
    // The composer, which the source lacks, goes when it is chosen.
    const TempFile file = OtherDestination();
    // Choosing an item makes the destination match the source for it, even when that means
    // removing it.
    ASSERT_EQ(
        Tool({"copy", source.Path().string(), file.Path().string(), "--only", "composer"}).status,
        0);
    EXPECT_FALSE(MutagenTags(file.Path()).Has("\xC2\xA9wrt"));
}

TEST(ToolCopyTest, TheDryRunListsEachItemAndWritesNothing) {
    const TempFile source = SampleCopy();
    Set(source, {"--title", "New", "--freeform", "MOOD=calm"});
    const TempFile file = SampleCopy();
    Set(file, {"--composer", "Gone"});
    const std::vector<uint8_t> before = file.Read();
    const ProcessResult run =
        Tool({"copy", source.Path().string(), file.Path().string(), "--dry-run"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The three lines show a removal, a change and an addition. Both files start from the same
    // sample, so what they still share is not listed. Short keys are padded to a column; a longer
    // one is followed by a single space.
    EXPECT_EQ(run.out, file.Path().string() +
                           "\n"
                           "  \xC2\xA9wrt:           \"Gone\" -> (none)\n"
                           "  \xC2\xA9nam:           \"Sample tone\" -> \"New\"\n"
                           "  ----:com.apple.iTunes:MOOD: (none) -> \"calm\"\n");
    // The list goes to standard output and the count to standard error, so the list can be piped
    // on its own.
    EXPECT_EQ(run.err, "1 file would change\n");
    EXPECT_EQ(file.Read(), before);
}

TEST(ToolCopyTest, MistakesAreReported) {
    const TempFile source = SampleCopy();
    const TempFile file = SampleCopy();
    const std::vector<uint8_t> before = file.Read();
    // Status 2 marks a mistake in the command line, 1 a file that could not be handled. The
    // message needs to be only a part of what is printed.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string sourceName = source.Path().string();
    const Case cases[] = {
        {{"copy", sourceName}, 2, "give the source file and at least one destination"},
        {{"copy", sourceName, file.Path().string(), "--only", "title", "--except", "album"},
         2,
         "give --only or --except, not both"},
        {{"copy", sourceName, file.Path().string(), "--only", "nonsense"},
         2,
         "--only: 'nonsense' is neither a field"},
        {{"copy", "/nonexistent/song.m4a", file.Path().string()},
         1,
         "/nonexistent/song.m4a: cannot read the tags: No such file or directory"},
        {{"strip", file.Path().string(), "--keep", "abcde"}, 2, "--keep: 'abcde' is neither"},
    };
    // The cases share one destination, so each must leave its bytes alone or the next would start
    // from a changed file.
    for (const Case& c : cases) {
        const ProcessResult run = Tool(c.args);
        EXPECT_EQ(run.status, c.status) << c.message << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(file.Read(), before) << c.message;
    }
    // The source among the destinations, as a glob of its folder gives it, is passed over.
    const std::vector<uint8_t> sourceBytes = source.Read();
    const ProcessResult itself = Tool({"copy", sourceName, sourceName, file.Path().string()});
    EXPECT_EQ(itself.status, 0) << itself.err;
    // Both count as unchanged: the source because it is passed over, the other because it is still
    // an untouched copy of the same sample and already has the same tags.
    EXPECT_EQ(itself.err, "0 files changed, 2 unchanged\n");
    EXPECT_EQ(source.Read(), sourceBytes);
    // A module without whole items cannot copy.
    const std::string real =
        (std::filesystem::path(MP4TAG_TOOL_PATH).parent_path() / "mp4tag_plugin.so").string();
    // The same two files were accepted by the call above, so the failure comes from the module
    // settings passed here.
    const ProcessResult older =
        Tool({"copy", sourceName, file.Path().string()},
             {std::string("MP4TAG_PLUGIN=") + MP4TAG_PLAIN_MODULE, "MP4TAG_REAL_PLUGIN=" + real});
    EXPECT_EQ(older.status, 1);
    EXPECT_NE(older.err.find("older than 0.4"), std::string::npos) << older.err;
}

TEST(ToolStripTest, EveryItemGoesAndTheMediaStays) {
    REQUIRE_MUTAGEN_PYTHON();
    const TempFile file = RichSource();
    const std::vector<uint8_t> media = Media(file);
    const ProcessResult run = Tool({"strip", file.Path().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(MutagenView(file.Path()), "{}\n");
    EXPECT_EQ(Media(file), media);
    // The tool's own reader must agree with mutagen; its JSON leaves out the keys of what is gone.
    const JsonValue shown = ShowJson(file.Path());
    EXPECT_FALSE(shown.Has("title"));
    EXPECT_FALSE(shown.Has("items"));
    // Nothing left: nothing written.
    const std::vector<uint8_t> stripped = file.Read();
    // A file without tags is no error for strip.
    EXPECT_EQ(Tool({"strip", file.Path().string()}).status, 0);
    EXPECT_EQ(file.Read(), stripped);
}

TEST(ToolStripTest, KeepNamesWhatStays) {
    REQUIRE_MUTAGEN_PYTHON();
    const TempFile file = RichSource();
    const JsonValue before = MutagenTags(file.Path());
    // A second file of the same make takes the dry run, so the real strip below starts from a file
    // no command has touched since it was built.
    const TempFile dry = RichSource();
    const std::vector<uint8_t> untouched = dry.Read();
    const ProcessResult listed =
        Tool({"strip", dry.Path().string(), "--dry-run", "--keep", "title,cover,tvsn"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // The list must name what would go and leave out what is kept: the freeform item is not in
    // --keep, the cover is.
    EXPECT_NE(listed.out.find("  ----:org.example:ID: "), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("covr"), std::string::npos) << listed.out;
    EXPECT_EQ(dry.Read(), untouched);
    ASSERT_EQ(Tool({"strip", file.Path().string(), "--keep", "title,cover,tvsn"}).status, 0);
    const JsonValue after = MutagenTags(file.Path());
    // The full list is compared, so anything else that stayed would fail. It is in byte order,
    // where the C2 that starts the title's key comes after the ASCII letters.
    EXPECT_EQ(after.Keys(), (std::vector<std::string>{"covr", "tvsn", "\xC2\xA9nam"}));
    EXPECT_TRUE(after["covr"] == before["covr"]);
}

}  // namespace
}  // namespace mp4tag::test
