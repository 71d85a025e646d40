// The built tool, run as a child process on copies of the samples.

#include <gtest/gtest.h>

#include <map>

#include <unistd.h>
#include <string>
#include <vector>

#include "tools/ToolSupport.h"

namespace mp4tag::test {
namespace {

// Every field set by one command line, and what show --json gives back for it.
struct FullTagging {
    TempFile file = SampleCopy();
    // The three blobs differ in length and in starting byte, so a mix-up between the private
    // fields would show in both size and digest. 20 bytes is the shortest blob the plug-in keeps.
    TempFile blobA = PatternFile(20, 1);
    TempFile blobB = PatternFile(333, 2);
    TempFile blobC = PatternFile(4096, 3);
    std::filesystem::path cover = kSamples / "cover.jpg";

    // The track and its total come from two options and the disc and its total from one, so both
    // ways of filling a pair are used. No option sets the encoder; the one the sample already has
    // must survive for all of kAllKeys to show up.
    std::vector<std::string> Options() const {
        return {"--title",
                "Title",
                "--artist",
                "Artist",
                "--album",
                "Album",
                "--album-artist",
                "Album Artist",
                "--composer",
                "Composer",
                "--year",
                "2024-05-01",
                "--genre",
                "Rock",
                "--mood",
                "Happy",
                "--track",
                "12",
                "--tempo",
                "128",
                "--rating",
                "4",
                "--lyrics",
                "la la\nla",
                "--description",
                "About it",
                "--cover",
                cover.string(),
                "--private-a",
                blobA.Path().string(),
                "--private-b",
                blobB.Path().string(),
                "--private-c",
                blobC.Path().string(),
                "--track-total",
                "14",
                "--disc",
                "1/2",
                "--comment",
                "Comment",
                "--grouping",
                "Grouping",
                "--copyright",
                "Copyright",
                "--compilation",
                "yes",
                "--sort-title",
                "Title, The",
                "--sort-artist",
                "Artist, The",
                "--sort-album",
                "Album, The",
                "--sort-album-artist",
                "Album Artist, The",
                "--sort-composer",
                "Composer, The"};
    }
};

// The keys of every field, then the listings of every picture and every item.
const std::vector<std::string> kAllKeys = {
    "file",         "durationMs",  "title",     "artist",     "album",       "albumArtist",
    "composer",     "year",        "genre",     "mood",       "trackNumber", "trackTotal",
    "discNumber",   "discTotal",   "tempo",     "rating",     "lyrics",      "description",
    "cover",        "privateA",    "privateB",  "privateC",   "comment",     "grouping",
    "copyright",    "compilation", "sortTitle", "sortArtist", "sortAlbum",   "sortAlbumArtist",
    "sortComposer", "encoder",     "covers",    "items"};

TEST(ToolTest, HelpAndVersion) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}}) {
        const ProcessResult help = Tool(args);
        EXPECT_EQ(help.status, 0);
        // The numbers with two spaces on each side look for the rows of the exit status table; a
        // bare digit could match anywhere in the text.
        for (const char* part : {"Usage: mp4tag", "show", "set", "cover", "genres", "moods",
                                 "--plugin", "Exit status", "  1  ", "  2  ", "  3  "})
            EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
    // --help, -h and `help COMMAND` must print the same text, so the wording is checked once and
    // the other two are compared with it.
    for (const char* command : {"show", "set", "cover", "copy", "strip", "genres", "moods"}) {
        const ProcessResult run = Tool({command, "--help"});
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_NE(run.out.find(std::string("Usage: mp4tag ") + command), std::string::npos);
        EXPECT_EQ(Tool({command, "-h"}).out, run.out) << command;
        EXPECT_EQ(Tool({"help", command}).out, run.out) << command;
    }
    const std::string setHelp = Tool({"set", "--help"}).out;
    for (const char* part : {"--private-a", "--from-json", "--dry-run", "--no-sync",
                             "--lyrics-file", "-r, --recursive", "-q, --quiet", "Exit status"})
        EXPECT_NE(setHelp.find(part), std::string::npos) << part;
    const ProcessResult version = Tool({"--version"});
    EXPECT_EQ(version.status, 0);
    // rfind with position 0 can only match at the very start, so a result of 0 means "begins
    // with". The same idiom is used throughout these tests.
    EXPECT_EQ(version.out.rfind("mp4tag ", 0), 0u) << version.out;
    EXPECT_EQ(LineCount(version.out), 2u);
    EXPECT_NE(version.out.find("\nplug-in module "), std::string::npos) << version.out;
}

TEST(ToolTest, ShowsTheSampleAsTextAndJson) {
    const TempFile file = SampleCopy();
    const ProcessResult text = Tool({"show", file.Path().string()});
    // Asserted, not expected: if the command failed, the checks of its output below would only
    // repeat that failure.
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.rfind(file.Path().string() + "\n", 0), 0u) << text.out;
    EXPECT_NE(text.out.find("Title:"), std::string::npos);
    EXPECT_NE(text.out.find("Sample tone"), std::string::npos);
    EXPECT_NE(text.out.find("(2000 ms)"), std::string::npos) << text.out;

    const JsonValue shown = ShowJson(file.Path());
    EXPECT_EQ(file.Read(), ReadBytes(kSamples / "sample.m4a"));  // showing writes nothing
    // The encoder ffmpeg wrote is an item of the list too.
    EXPECT_EQ(shown.Keys(), (std::vector<std::string>{"file", "durationMs", "title", "artist",
                                                      "encoder", "items"}));
    EXPECT_EQ(shown["encoder"].text, "Lavf59.27.100");
    // The loop below indexes three items, so the test has to stop here if there are fewer.
    ASSERT_EQ(shown["items"].items.size(), 3u);
    // The second type is written as two literals because a hex escape takes in every hex digit
    // that follows: in "\xA9ART" the A would become part of the escape. The other two go on with n
    // and t, which are no hex digits.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(shown["items"].items[i]["type"].text,
                  (std::vector<std::string>{"\xC2\xA9nam",
                                            "\xC2\xA9"
                                            "ART",
                                            "\xC2\xA9too"}[i]));
    EXPECT_EQ(shown["file"].text, file.Path().string());
    EXPECT_EQ(shown["durationMs"].number, 2000);
    EXPECT_EQ(shown["title"].text, "Sample tone");
    EXPECT_EQ(shown["artist"].text, "mp4tag");
}

TEST(ToolTest, EveryFieldSetReadsBack) {
    const FullTagging tagging;
    const std::vector<uint8_t> before = tagging.file.Read();
    Set(tagging.file, tagging.Options());
    // Shows that the run changed the file at all before the values are looked at one by one.
    EXPECT_NE(tagging.file.Read(), before);

    const JsonValue shown = ShowJson(tagging.file.Path());
    // Compares the order of the keys too, so kAllKeys also fixes the order in which the report
    // gives them.
    EXPECT_EQ(shown.Keys(), kAllKeys);
    const std::map<std::string, std::string> texts = {{"title", "Title"},
                                                      {"artist", "Artist"},
                                                      {"album", "Album"},
                                                      {"albumArtist", "Album Artist"},
                                                      {"composer", "Composer"},
                                                      {"year", "2024-05-01"},
                                                      {"genre", "Rock"},
                                                      {"mood", "Happy"},
                                                      {"lyrics", "la la\nla"},
                                                      {"description", "About it"},
                                                      {"comment", "Comment"},
                                                      {"grouping", "Grouping"},
                                                      {"copyright", "Copyright"},
                                                      {"sortTitle", "Title, The"},
                                                      {"sortArtist", "Artist, The"},
                                                      {"sortAlbum", "Album, The"},
                                                      {"sortAlbumArtist", "Album Artist, The"},
                                                      {"sortComposer", "Composer, The"}};
    // The type is checked as well as the text, so a field that came out as another JSON type, such
    // as a number, is caught even if its text matched.
    for (const auto& [key, text] : texts) {
        EXPECT_EQ(shown[key].type, JsonValue::TypeString) << key;
        EXPECT_EQ(shown[key].text, text) << key;
    }
    EXPECT_EQ(shown["trackNumber"].number, 12);
    EXPECT_EQ(shown["trackTotal"].number, 14);
    EXPECT_EQ(shown["discNumber"].number, 1);
    EXPECT_EQ(shown["discTotal"].number, 2);
    // The option took "yes", but the report has to give a JSON true, not a string or the number 1.
    EXPECT_EQ(shown["compilation"].type, JsonValue::TypeBool);
    EXPECT_TRUE(shown["compilation"].boolean);
    EXPECT_EQ(shown["tempo"].number, 128);
    EXPECT_EQ(shown["rating"].number, 4);
    EXPECT_EQ(shown["trackNumber"].type, JsonValue::TypeNumber);
    EXPECT_EQ(shown["durationMs"].number, 2000);

    const std::vector<uint8_t> cover = ReadBytes(tagging.cover);
    // The report holds no picture bytes, only their kind, length and digest. The digest is
    // compared with one taken from the source file, which proves the content without extracting
    // it.
    EXPECT_EQ(shown["cover"].Keys(), (std::vector<std::string>{"kind", "bytes", "sha256"}));
    EXPECT_EQ(shown["cover"]["kind"].text, "jpeg");
    EXPECT_EQ(shown["cover"]["bytes"].number, int64_t(cover.size()));
    EXPECT_EQ(shown["cover"]["sha256"].text, HashOf(cover));
    // Holds pointers so that the table refers to the blobs of `tagging` and does not need TempFile
    // objects of its own.
    const std::pair<const char*, const TempFile*> blobs[] = {
        {"privateA", &tagging.blobA}, {"privateB", &tagging.blobB}, {"privateC", &tagging.blobC}};
    for (const auto& [key, blob] : blobs) {
        EXPECT_EQ(shown[key].Keys(), (std::vector<std::string>{"bytes", "sha256"})) << key;
        EXPECT_EQ(shown[key]["bytes"].number, int64_t(blob->Read().size())) << key;
        EXPECT_EQ(shown[key]["sha256"].text, HashOf(blob->Read())) << key;
    }

    const ProcessResult text = Tool({"show", tagging.file.Path().string()});
    // The byte counts tie the readable listing to the inputs: 1816 for the sample JPEG, 20 for the
    // first blob and 4096 for the third. The lyrics keep their line break here.
    for (const char* part : {"Album artist:", "Track number:", "12", "jpeg, 1816 bytes",
                             "Private A:", "20 bytes", "4096 bytes", "la la\n"})
        EXPECT_NE(text.out.find(part), std::string::npos) << part << " in\n" << text.out;
}

TEST(ToolTest, TextWithQuotesControlAndNonAsciiCharactersRoundTripsThroughJson) {
    const TempFile file = SampleCopy();
    // A tab, quotes and a backslash, which JSON has to escape, then the control characters 0x01
    // and 0x1F, 0x7F just beyond the range where escaping is required, and a two-byte UTF-8
    // character.
    const std::string title = "tab\there \"quoted\" back\\slash \x01\x1F\x7F caf\xC3\xA9";
    const std::string artist = "\xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x98\x80 \xE2\x80\xA8 end";
    // A carriage return and two line breaks at the end, so neither trimming nor changing line ends
    // would go unnoticed.
    const std::string lyrics = "first\r\nsecond\n\n";
    Set(file, {"--title", title, "--artist", artist, "--lyrics", lyrics});
    const ProcessResult run = Tool({"show", "--json", file.Path().string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // Line feeds may stand between the values as layout; any other byte below 0x20 should have
    // been escaped. The cast matters where char is signed: the bytes of non-ASCII text would be
    // negative and pass for control characters.
    for (char c : run.out)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << int(c);
    JsonValue array;
    // Parsing has to succeed before items.at(0) is used below, since `at` throws on an empty list.
    ASSERT_TRUE(JsonReader::Parse(run.out, array)) << run.out;
    EXPECT_EQ(array.items.at(0)["title"].text, title);
    EXPECT_EQ(array.items.at(0)["artist"].text, artist);
    EXPECT_EQ(array.items.at(0)["lyrics"].text, lyrics);
}

TEST(ToolTest, EachHalfOfTheLyricsPairKeepsTheOther) {
    const TempFile file = SampleCopy();
    Set(file, {"--lyrics", "words", "--description", "about"});
    // Gives one half only. The description has to be carried over from the file, or setting the
    // lyrics would wipe it.
    Set(file, {"--lyrics", "new words"});
    JsonValue shown = ShowJson(file.Path());
    EXPECT_EQ(shown["lyrics"].text, "new words");
    EXPECT_EQ(shown["description"].text, "about");

    Set(file, {"--description", "new about"});
    shown = ShowJson(file.Path());
    EXPECT_EQ(shown["lyrics"].text, "new words");
    EXPECT_EQ(shown["description"].text, "new about");

    // After this the pair has one half left, so the next step sets lyrics beside a description
    // that stands alone.
    Set(file, {"--remove", "lyrics"});
    shown = ShowJson(file.Path());
    EXPECT_FALSE(shown.Has("lyrics"));
    EXPECT_EQ(shown["description"].text, "new about");

    // The lyrics go back in first, so that removing the description is also tried with the other
    // half present.
    Set(file, {"--lyrics", "back"});
    Set(file, {"--remove", "description"});
    shown = ShowJson(file.Path());
    EXPECT_EQ(shown["lyrics"].text, "back");
    EXPECT_FALSE(shown.Has("description"));
}

TEST(ToolTest, RemovingAKeyLeavesEveryOtherField) {
    const FullTagging tagging;
    Set(tagging.file, tagging.Options());
    const std::vector<uint8_t> tagged = tagging.file.Read();
    // The private blobs cannot be removed (the plug-in refuses short values): see below. The
    // track number takes its total with it, as the two live in one item, and the cover field
    // the cover listing.
    for (size_t i = 2; i < kAllKeys.size(); ++i) {
        // The loop starts at index 2 because `file` and `durationMs` describe the file itself and
        // are no fields one could remove.
        const std::string& key = kAllKeys[i];
        // `covers` and `items` are listings made from the other fields, and --remove takes field
        // names, so they are skipped along with the private blobs.
        if (key.rfind("private", 0) == 0 || key == "covers" || key == "items")
            continue;
        // Each key is removed from a new copy of the fully tagged bytes, so an earlier removal
        // cannot hide the effect of a later one.
        const TempFile copy(tagged);
        Set(copy, {"--remove", key});
        const JsonValue shown = ShowJson(copy.Path());
        // Works out the expected keys from kAllKeys, in the same order. Only the track number and
        // the cover take a second key with them: removing the disc number must leave discTotal,
        // and removing trackTotal must leave trackNumber.
        std::vector<std::string> expected;
        for (const std::string& kept : kAllKeys)
            if (kept != key && !(key == "trackNumber" && kept == "trackTotal") &&
                !(key == "cover" && kept == "covers"))
                expected.push_back(kept);
        EXPECT_EQ(shown.Keys(), expected) << key;
    }
}

TEST(ToolTest, ItemsByTypeAndFreeformItemsSetListAndRemove) {
    const TempFile file = SampleCopy();
    // One item new to the file, one the sample already has and one freeform item, so the listing
    // has to show both "(none)" and an old value on its left side.
    const ProcessResult dry = Tool({"set", file.Path().string(), "--item", "cpil=1", "--item",
                                    "\xC2\xA9too=mp4tag", "--freeform", "MOOD=calm", "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    // The freeform item was given as plain MOOD but is listed under com.apple.iTunes, the
    // namespace used when none is given.
    EXPECT_EQ(dry.out, file.Path().string() +
                           "\n  cpil:           (none) -> \"1\"\n"
                           "  \xC2\xA9too:           \"Lavf59.27.100\" -> \"mp4tag\"\n"
                           "  ----:com.apple.iTunes:MOOD: (none) -> \"calm\"\n");
    EXPECT_EQ(file.Read(), ReadBytes(kSamples / "sample.m4a"));
    Set(file, {"--item", "cpil=1", "--item", "\xC2\xA9too=mp4tag", "--freeform", "MOOD=calm"});
    // The item cpil set by its type is the one behind the `compilation` field, so it comes back as
    // a JSON boolean although "1" was given.
    JsonValue shown = ShowJson(file.Path());
    EXPECT_TRUE(shown["compilation"].boolean);
    EXPECT_EQ(shown["encoder"].text, "mp4tag");
    // The same values again change nothing.
    const std::vector<uint8_t> tagged = file.Read();
    // The name is written out in full this time. It has to find the same item that plain MOOD
    // made; a second item would change the bytes.
    Set(file, {"--item", "cpil=1", "--freeform", "com.apple.iTunes:MOOD=calm"});
    EXPECT_EQ(file.Read(), tagged);
    // An empty value removes an item, as an empty text removes a field.
    Set(file, {"--item", "cpil=", "--freeform", "MOOD="});
    shown = ShowJson(file.Path());
    EXPECT_FALSE(shown.Has("compilation"));
    // Looks at the raw item list, where a freeform item has the type "----", because the named
    // fields would not show one left behind.
    for (const JsonValue& item : shown["items"].items)
        EXPECT_NE(item["type"].text, "----");
}

TEST(ToolTest, TheNewKeysComeBackInFromJson) {
    const TempFile file = SampleCopy();
    Set(file, {"--disc", "1/2", "--track", "3/12", "--compilation", "yes", "--comment", "c",
               "--add-cover", (kSamples / "cover.jpg").string()});
    // The export carries the path under `file`, so the import below needs no file name on its
    // command line.
    std::string exported = Tool({"show", "--json", file.Path().string()}).out;
    // Changes the exported text the way a user would by hand. If the wanted text is not there the
    // test fails, so a change in the JSON layout cannot turn an edit into a silent no-op. The
    // assertion only leaves the lambda, not the test.
    auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = exported.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        exported.replace(at, from.size(), to);
    };
    replace("\"discTotal\": 2", "\"discTotal\": 3");
    replace("\"compilation\": true", "\"compilation\": false");
    replace("\"comment\": \"c\"", "\"comment\": null");
    // The name "-" makes --from-json read standard input, which is where the third argument of
    // Tool goes.
    const ProcessResult run = Tool({"set", "--from-json", "-"}, {}, exported);
    EXPECT_EQ(run.status, 0) << run.err;
    const JsonValue shown = ShowJson(file.Path());
    EXPECT_EQ(shown["discNumber"].number, 1);
    // Only the total was edited, from 2 to 3; the disc number beside it and the track pair come
    // back with the values they were exported with.
    EXPECT_EQ(shown["discTotal"].number, 3);
    EXPECT_EQ(shown["trackTotal"].number, 12);
    // false is a value and stays in the file as one, while the null given for the comment removes
    // that field. The two must not be treated alike.
    EXPECT_EQ(shown["compilation"].type, JsonValue::TypeBool);
    EXPECT_FALSE(shown["compilation"].boolean);
    EXPECT_FALSE(shown.Has("comment"));
    EXPECT_EQ(shown["covers"].items.size(), 1u);
}

TEST(ToolTest, AnEmptyTextRemovesTheField) {
    const TempFile file = SampleCopy();
    // The sample comes with a title, so the empty text has something to remove. The album given in
    // the same command shows that the other options still take effect.
    Set(file, {"--title", "", "--album", "kept"});
    const JsonValue shown = ShowJson(file.Path());
    EXPECT_FALSE(shown.Has("title"));
    EXPECT_EQ(shown["album"].text, "kept");
}

// The digest is taken from the module in pieces of 1 MiB: a cover of several pieces, the
// last one short.
TEST(ToolTest, TheDigestOfACoverLargerThanAPieceIsItsOwn) {
    // 5 << 19 is 2,621,440, two and a half MiB; its low bits are zero, so | 333 adds 333. The
    // 2,621,773 bytes make two full pieces and a last one of 524,621.
    std::vector<uint8_t> bytes(size_t{5} << 19 | 333);
    // The byte pattern changes every 2048 bytes, so the data is not one short run repeated from
    // start to end.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i ^ (i >> 11));
    // The first three bytes make the data pass for a JPEG, the rest being no real picture; --cover
    // refuses a file it does not recognise.
    bytes[0] = 0xFF;
    bytes[1] = 0xD8;
    bytes[2] = 0xFF;
    const TempFile picture(bytes, ".jpg");
    const TempFile file = SampleCopy();
    Set(file, {"--cover", picture.Path().string()});
    const JsonValue shown = ShowJson(file.Path());
    EXPECT_EQ(shown["cover"]["bytes"].number, int64_t(bytes.size()));
    // HashOf takes the digest in a single call over the whole array, which is what the digest
    // built piece by piece has to equal.
    EXPECT_EQ(shown["cover"]["sha256"].text, HashOf(bytes));
}

TEST(ToolTest, CoverKindComesFromThePictureAndTheCoverCommandGivesItsBytes) {
    const TempFile bmp = BmpFile();
    // A BMP is accepted as a cover but reported as "binary", since only JPEG and PNG have a kind
    // of their own here.
    const std::pair<std::filesystem::path, const char*> pictures[] = {
        {kSamples / "cover.jpg", "jpeg"},
        {kSamples / "cover.png", "png"},
        {bmp.Path(), "binary"},
    };
    const TempFile file = SampleCopy();
    // Each picture replaces the one before, so every change of kind is passed through too.
    for (const auto& [picture, kind] : pictures) {
        Set(file, {"--cover", picture.string()});
        const JsonValue shown = ShowJson(file.Path());
        const std::vector<uint8_t> bytes = ReadBytes(picture);
        EXPECT_EQ(shown["cover"]["kind"].text, kind) << picture;
        EXPECT_EQ(shown["cover"]["bytes"].number, int64_t(bytes.size())) << picture;
        EXPECT_EQ(shown["cover"]["sha256"].text, HashOf(bytes)) << picture;
        // Replacing a picture must not disturb a field that was not named.
        EXPECT_EQ(shown["title"].text, "Sample tone");

        // The target exists already and is empty, so the cover command has to write into an
        // existing file.
        const TempFile out({}, ".out");
        const ProcessResult run = Tool({"cover", file.Path().string(), out.Path().string()});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(out.Read(), bytes) << picture;
    }
    // The loop ended on the BMP, so going back to a JPEG adds the one change it did not cover:
    // from "binary" to a labelled kind.
    Set(file, {"--cover", (kSamples / "cover.jpg").string()});
    EXPECT_EQ(ShowJson(file.Path())["cover"]["kind"].text, "jpeg");
}

TEST(ToolTest, CoverCommandOnAFileWithoutCover) {
    const TempFile file = SampleCopy();
    // A path that does not exist yet. The last check needs that, to show that a failing cover
    // command leaves no empty file behind.
    const std::filesystem::path out = file.Path().string() + ".jpg";
    const ProcessResult run = Tool({"cover", file.Path().string(), out.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "mp4tag: " + file.Path().string() + ": has no cover picture (NotFound)\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(ToolTest, PrivateBlobsOfTwentyBytesOrMore) {
    const TempFile file = SampleCopy();
    // 20 bytes is the lowest length accepted; the table of bad input below tries 19.
    const TempFile twenty = PatternFile(20, 9);
    Set(file, {"--private-b", twenty.Path().string()});
    EXPECT_EQ(ShowJson(file.Path())["privateB"]["bytes"].number, 20);
}

// One wrong command line or input, and what the tool must say.
struct ErrorCase {
    // Names the case in failure messages, as all cases run in one loop.
    const char* name;
    std::vector<std::string> args;  // "{file}" stands for the media file
    // The cases expect 2 where the command line itself is wrong and 1 where it is well formed but
    // a file it names cannot serve.
    int status;
    std::string message;  // follows "mp4tag: <file>: "
    // False where what is wrong is a value's file, read once for every media file: the line
    // then names that file only.
    bool namesMediaFile = true;
};

TEST(ToolTest, BadInputIsReportedOnOneLineAndLeavesTheFileAsItWas) {
    // The signature of a GIF and a few bytes more, enough to be recognised as neither JPEG, PNG
    // nor BMP.
    const TempFile gif(std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, ".gif");
    // One byte short of the 20 that the plug-in keeps.
    const TempFile shortBlob = PatternFile(19, 4);
    const std::string missing =
        (std::filesystem::temp_directory_path() / "mp4tag-none.jpg").string();
    // Numbers fail just past their range: 65536 where 65535 is the most. The artist "a\xE2\x82"
    // breaks off after two bytes of a three-byte character. For --disc 1/70000 the message names
    // --disc-total, the half that is wrong. The case with a title and an unreadable image shows
    // that nothing is written when one of several options fails.
    const ErrorCase cases[] = {
        {"unknown option",
         {"set", "{file}", "--titel=x"},
         2,
         "unknown option --titel (see mp4tag set --help)"},
        {"unknown field",
         {"set", "{file}", "--remove", "name"},
         2,
         "--remove: unknown field 'name'; it takes title, artist,"},
        {"number too big",
         {"set", "{file}", "--track", "65536"},
         2,
         "--track: '65536' is not a number from 0 to 65535; the closest is 65535"},
        {"negative number",
         {"set", "{file}", "--tempo", "-3"},
         2,
         "--tempo: '-3' is not a number from 0 to 65535"},
        {"invalid UTF-8",
         {"set", "{file}", "--artist", "a\xE2\x82"},
         2,
         "--artist: the text is not valid UTF-8"},
        {"image of another format",
         {"set", "{file}", "--cover", gif.Path().string()},
         1,
         "--cover: " + gif.Path().string() + " is not a JPEG, PNG or BMP picture",
         false},
        {"missing image",
         {"set", "{file}", "--title", "x", "--cover", missing},
         1,
         "cannot read " + missing + ": No such file or directory",
         false},
        {"a folder as the image",
         {"set", "{file}", "--cover", kSamples.string()},
         1,
         "cannot read " + kSamples.string() + ": Is a directory",
         false},
        {"missing lyrics file",
         {"set", "{file}", "--lyrics-file", missing},
         1,
         "cannot read " + missing + ": No such file or directory",
         false},
        {"short blob",
         {"set", "{file}", "--private-c", shortBlob.Path().string()},
         1,
         "--private-c: " + shortBlob.Path().string() +
             " holds 19 bytes; the plug-in keeps only blobs of 20 bytes or more",
         false},
        {"removing a private blob",
         {"set", "{file}", "--remove", "privateA"},
         2,
         "--remove privateA: the plug-in cannot remove a private blob, only replace it"},
        {"mood outside the table",
         {"set", "{file}", "--mood", "Grumpy"},
         2,
         "--mood: 'Grumpy' is not a mood of the table; the closest are Happy, Moody, Warm "
         "(mp4tag moods lists them) (see mp4tag set --help)"},
        {"cover of a file without one",
         {"cover", "{file}", "/dev/null"},
         1,
         "has no cover picture (NotFound)"},
        {"second cover of a file without one",
         {"cover", "{file}", "/dev/null", "--index", "2"},
         1,
         "has no cover 2 (NotFound)"},
        {"cover index 0",
         {"cover", "{file}", "/dev/null", "--index", "0"},
         2,
         "--index: '0' is not a position from 1",
         false},
        {"item without a value", {"set", "{file}", "--item", "cpil"}, 2, "--item takes TYPE=VALUE"},
        {"item type of five characters",
         {"set", "{file}", "--item", "abcde=1"},
         2,
         "--item: 'abcde' is no item type"},
        {"freeform items by --item",
         {"set", "{file}", "--item", "----=x"},
         2,
         "freeform items take --freeform"},
        {"freeform without a name",
         {"set", "{file}", "--freeform", "com.apple.iTunes:=x"},
         2,
         "--freeform: 'com.apple.iTunes:' names no item"},
        {"compilation neither yes nor no",
         {"set", "{file}", "--compilation", "maybe"},
         2,
         "--compilation: 'maybe' is neither yes nor no"},
        {"disc total too big",
         {"set", "{file}", "--disc", "1/70000"},
         2,
         "--disc-total: '70000' is not a number from 0 to 65535"},
        {"number the item's type cannot hold",
         {"set", "{file}", "--item", "cpil=300"},
         2,
         "--item cpil: the plug-in refuses the value '300' (see mp4tag set --help)"},
        {"text for a number pair",
         {"set", "{file}", "--item", "trkn=abc"},
         2,
         "--item trkn: the plug-in refuses the value 'abc' (see mp4tag set --help)"},
        {"a cover position the file lacks",
         {"set", "{file}", "--remove-cover", "1"},
         1,
         "--remove-cover 1: the file holds no pictures",
         false},
    };
    for (const ErrorCase& c : cases) {
        // A new copy for each case, so a case that did write could not spoil the ones after it.
        const TempFile file = SampleCopy();
        const std::vector<uint8_t> before = file.Read();
        // The table is const, so the placeholder is replaced in a copy of the arguments.
        std::vector<std::string> args = c.args;
        for (std::string& arg : args)
            if (arg == "{file}")
                arg = file.Path().string();
        const ProcessResult run = Tool(args);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
        // The start of the line depends on what is at fault: the media file is named only if the
        // problem belongs to it or to the options given for it.
        const std::string head =
            c.namesMediaFile ? "mp4tag: " + file.Path().string() + ": " : "mp4tag: ";
        EXPECT_EQ(run.err.rfind(head, 0), 0u) << c.name << ": " << run.err;
        // Searched for anywhere in the line, because some messages go on, such as the one listing
        // every field that --remove takes.
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ(LineCount(run.err), 1u) << c.name << ": " << run.err;
        // Errors belong on standard error alone, so that a script reading standard output never
        // takes one for data.
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(file.Read(), before) << c.name;
    }
}

TEST(ToolTest, FailuresNameTheFileWhatFailedAndWhy) {
    // Six bytes of plain text. Only the name says .m4a, so the refusal has to come from the
    // content.
    const TempFile text(std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}, ".m4a");
    // A box chain without a movie box: a 16-byte 'free' box.
    const TempFile noMoov(
        std::vector<uint8_t>{0, 0, 0, 16, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 0}, ".mp4");
    const std::string missing =
        (std::filesystem::temp_directory_path() / "mp4tag-missing.m4a").string();
    const std::string folder = kSamples.string();
    // The fourth path treats a regular file as a folder, for which the system gives a different
    // error than for a file that does not exist. The last is a folder given without -r, and the
    // only message without an error name in parentheses.
    const std::pair<std::string, std::string> cases[] = {
        {text.Path().string(), "cannot read the tags: not an MPEG-4 file: no moov box (NotMp4)"},
        {noMoov.Path().string(), "cannot read the tags: not an MPEG-4 file: no moov box (NotMp4)"},
        {missing, "cannot read the tags: No such file or directory (IoError)"},
        {text.Path().string() + "/inside.m4a", "cannot read the tags: Not a directory (IoError)"},
        {folder, "is a folder; give -r to take the media files in it"},
    };
    for (const auto& [path, message] : cases) {
        // Both commands must give the same message: `set` reads the tags before it writes any, so
        // it fails at the same step as `show`.
        for (const char* command : {"show", "set"}) {
            std::vector<std::string> args = {command, path};
            if (std::string(command) == "set")
                args.insert(args.end(), {"--title", "x"});
            const std::vector<uint8_t> before = ReadBytes(path);
            const ProcessResult run = Tool(args);
            EXPECT_EQ(run.status, 1) << path;
            EXPECT_EQ(run.err, "mp4tag: " + path + ": " + message + "\n") << command;
            // Compares what ReadBytes gives before and after, also for the paths that are no
            // readable file, where it only has to give the same result twice.
            EXPECT_EQ(ReadBytes(path), before) << path;
        }
    }
    // `set` ran on this path too and must not have created the file.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// A file the user may read but not write. Root may write any file, so as root the tool runs as
// the unprivileged user "nobody" (through setpriv) on a file root owns.
TEST(ToolTest, AFileWithoutWritePermissionSaysSo) {
    const TempFile file = SampleCopy();
    // Spelled out with the path of the tool, and run through RunProcess, because setpriv may have
    // to come first. Tool() would put the tool in front of it.
    std::vector<std::string> args = {MP4TAG_TOOL_PATH, "set", file.Path().string(), "--title", "x"};
    if (::geteuid() == 0) {
        if (!CanRun({"setpriv", "--version"}))
            GTEST_SKIP() << "running as root without setpriv to run as another user";
        // Dropping the user alone would not be enough: the process would keep the groups of root,
        // so the group is changed and the supplementary groups are cleared as well.
        args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    // Others keep the read permission because the tool may run as a user who does not own the
    // file. It has to get through reading and fail only when it writes.
    std::filesystem::permissions(file.Path(), std::filesystem::perms::owner_read |
                                                  std::filesystem::perms::group_read |
                                                  std::filesystem::perms::others_read);
    const std::vector<uint8_t> before = file.Read();
    const ProcessResult run = RunProcess(args);
    EXPECT_EQ(run.status, 1);
    // The message speaks of writing, which shows that the tags were read first and that the
    // missing permission stopped the later step.
    EXPECT_EQ(run.err, "mp4tag: " + file.Path().string() +
                           ": writing the tags failed: Permission denied (IoError)\n");
    EXPECT_EQ(file.Read(), before);
}

TEST(ToolTest, ShowGoesOnPastFilesThatFail) {
    const TempFile good = SampleCopy();
    const TempFile text(std::vector<uint8_t>{'n', 'o'}, ".m4a");
    const std::string missing =
        (std::filesystem::temp_directory_path() / "mp4tag-missing.m4a").string();
    // The good file comes first and last with the two bad ones between them, so the last entry
    // proves that the run went on after both failures.
    const ProcessResult run = Tool({"show", "--json", good.Path().string(), missing,
                                    text.Path().string(), good.Path().string()});
    EXPECT_EQ(run.status, 1);
    JsonValue array;
    ASSERT_TRUE(JsonReader::Parse(run.out, array)) << run.out;
    // Every argument gets an entry, in the order given and even when a file is named twice, so a
    // caller can match entries to arguments by position.
    ASSERT_EQ(array.items.size(), 4u);
    EXPECT_EQ(array.items[0]["title"].text, "Sample tone");
    // An entry for a failed file has an error name in place of the tags; the full sentence goes to
    // standard error.
    EXPECT_EQ(array.items[1].Keys(), (std::vector<std::string>{"file", "error"}));
    EXPECT_EQ(array.items[1]["file"].text, missing);
    EXPECT_EQ(array.items[1]["error"].text, "IoError");
    EXPECT_EQ(array.items[2]["error"].text, "NotMp4");
    EXPECT_EQ(array.items[3]["title"].text, "Sample tone");
    // One line for each failed file and none for the good ones.
    EXPECT_EQ(LineCount(run.err), 2u) << run.err;
    EXPECT_NE(run.err.find("mp4tag: " + missing +
                           ": cannot read the tags: No such file or directory (IoError)\n"),
              std::string::npos);

    // The plain listing has no entries for failures, so the failed file appears on standard error
    // only.
    const ProcessResult plain = Tool({"show", good.Path().string(), text.Path().string()});
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.out.find("Sample tone"), std::string::npos);
    EXPECT_EQ(plain.err, "mp4tag: " + text.Path().string() +
                             ": cannot read the tags: not an MPEG-4 file: no moov box (NotMp4)\n");
}

TEST(ToolTest, AFileNameThatIsNotUtf8OpensAndIsPrintedEscaped) {
    // 0xFF never occurs in UTF-8 and 0x80 cannot begin a character, so the name is a valid file
    // name on Linux but no valid text.
    const TempFile odd(ReadBytes(kSamples / "sample.m4a"), "-\xFF\x80.m4a");
    const std::string name = odd.Path().string();
    // Cuts off the 7 bytes of the suffix (the dash, the two odd bytes and ".m4a") and puts the
    // escaped form in their place. The start of the name is printed as it is.
    const std::string shownName = name.substr(0, name.size() - 7) + "-\\xFF\\x80.m4a";
    Set(odd, {"--title", "Odd name"});
    const ProcessResult text = Tool({"show", name});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.rfind(shownName + "\n", 0), 0u) << text.out;
    EXPECT_NE(text.out.find("Odd name"), std::string::npos);

    const ProcessResult json = Tool({"show", "--json", name});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("-\\udcff\\udc80.m4a\""), std::string::npos) << json.out;
    JsonValue array;
    ASSERT_TRUE(JsonReader::Parse(json.out, array)) << json.out;
    EXPECT_EQ(array.items.at(0)["file"].text, name);  // the bytes, back from the escapes
    EXPECT_EQ(array.items.at(0)["title"].text, "Odd name");

    // Error lines need the escaping too, not just the listing on standard output.
    const ProcessResult missing = Tool({"show", name + "-gone"});
    EXPECT_EQ(missing.err,
              "mp4tag: " + shownName +
                  "-gone: cannot read the tags: No such file or directory (IoError)\n");
}

TEST(ToolTest, UsageErrorsWithoutAFile) {
    // None of these gets as far as opening x.m4a, so it need not exist. With `set -h --bogus` the
    // unknown option wins over the request for help: the whole line is checked before the help is
    // printed.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{}, "mp4tag: no command given"},
        {{"tag", "x.m4a"}, "mp4tag: unknown command 'tag' (see mp4tag --help)"},
        {{"--quiet", "show", "x.m4a"}, "mp4tag: unknown option --quiet"},
        {{"show"}, "mp4tag: no file given (see mp4tag show --help)"},
        {{"set", "-h", "--bogus"}, "mp4tag: unknown option --bogus (see mp4tag set --help)"},
        {{"help", "tag"}, "mp4tag: help: unknown command 'tag' (see mp4tag --help)"},
    };
    for (const auto& [args, message] : cases) {
        const ProcessResult run = Tool(args);
        EXPECT_EQ(run.status, 2) << message;
        // The message has to start the line; the first and third cases leave open what follows it.
        EXPECT_EQ(run.err.rfind(message, 0), 0u) << run.err;
        EXPECT_EQ(LineCount(run.err), 1u) << run.err;
    }
}

TEST(ToolTest, PluginThatCannotBeLoaded) {
    const TempFile file = SampleCopy();
    const std::vector<uint8_t> before = file.Read();
    const std::string nowhere = "/nonexistent/mp4tag_plugin.so";
    const ProcessResult byOption =
        Tool({"--plugin", nowhere, "set", file.Path().string(), "--title", "x"});
    // Status 3 is kept for a module that cannot be used, apart from 1 for failing files and 2 for
    // wrong command lines.
    EXPECT_EQ(byOption.status, 3);
    EXPECT_EQ(byOption.err, "mp4tag: cannot load the plug-in module " + nowhere +
                                ": cannot open shared object file: No such file or directory\n");
    // The same path through MP4TAG_PLUGIN this time, with no option on the command line, so the
    // variable alone has to lead to the failure.
    const ProcessResult byEnvironment =
        Tool({"show", file.Path().string()}, {"MP4TAG_PLUGIN=" + nowhere});
    EXPECT_EQ(byEnvironment.status, 3);
    EXPECT_NE(byEnvironment.err.find(nowhere), std::string::npos);
    // A file that is no shared library at all.
    const ProcessResult notModule =
        Tool({"--plugin", file.Path().string(), "show", file.Path().string()});
    EXPECT_EQ(notModule.status, 3);
    EXPECT_EQ(LineCount(notModule.err), 1u);
    // The wording comes from the system's loader, so only its telling part is looked for.
    EXPECT_NE(notModule.err.find("invalid ELF header"), std::string::npos) << notModule.err;
    // A shared library that is not a plug-in module.
    const ProcessResult notPlugin = Tool({"--plugin", "libm.so.6", "show", file.Path().string()});
    EXPECT_EQ(notPlugin.status, 3);
    // This library does load, being found by its bare name on the loader's search path, so the
    // failure comes from the next step, the lookup of the entry point a plug-in module has to
    // export.
    EXPECT_EQ(notPlugin.err, "mp4tag: libm.so.6 does not export DllGetClassObject\n");
    // One comparison for all five runs: without a module, nothing may have touched the file.
    EXPECT_EQ(file.Read(), before);
}

TEST(ToolTest, TheOptionNamesThePluginBeforeTheEnvironment) {
    const TempFile file = SampleCopy();
    // The module in the tool's own folder, given by its full path so that the run depends on the
    // option and not on a default.
    const std::string beside =
        (std::filesystem::path(MP4TAG_TOOL_PATH).parent_path() / "mp4tag_plugin.so").string();
    // The variable names a module that does not exist, which ends with status 3 if it is used.
    // Success therefore means that the option was followed. It is also given here in the form with
    // an equals sign.
    const ProcessResult run = Tool({"--plugin=" + beside, "show", file.Path().string()},
                                   {"MP4TAG_PLUGIN=/nonexistent.so"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Sample tone"), std::string::npos);
}

}  // namespace
}  // namespace mp4tag::test
