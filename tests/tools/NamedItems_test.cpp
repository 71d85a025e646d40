// The named items of audiobooks, classical music, TV and podcasts: each option writes its item
// in the data type its readers expect, which mutagen, TagLib, exiftool and ffprobe read back,
// show prints and show --json carries, and each can be removed and copied through the JSON.

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/Mutagen.h"
#include "tools/ToolSupport.h"

namespace mp4tag::test {
namespace {

// One option and what each reader must find for it. Empty peer names: the peer has no name
// for the item.
struct NamedCase {
    // Handed to set as an argument of its own, with the value as the next one. It must begin with
    // two dashes, because the completion check cuts off two characters to get the bare name.
    const char* option;
    const char* value;
    // Also the name handed to --remove, so --remove has to take this spelling ("mediaKind") as
    // well as the dashed one.
    const char* key;      // show --json
    // Searched for as raw text right after the key, a colon and one space, so the quotes count: a
    // season of 3 must be written as a number, not as "3".
    const char* json;     // the JSON value as written ("\"Pub\"", "3", "true")
    // The bytes C2 A9 are the UTF-8 form in which the readers print a leading A9 byte. A hex
    // escape in C++ runs on through hex digits, so a type with a to f straight after \xA9 would
    // need its literal split in two.
    const char* item;     // the item type, as mutagen and TagLib name it
    // Texts carry Python's quotes and numbers do not. Flags differ by item: mutagen gives a bool
    // for pcst and pgap, hence True, but a list of integers for shwm and hdvd, hence 1 and 0.
    const char* mutagen;  // mutagen's value, as Python's repr of its first value
    const char* taglib;   // TagLib's value, as tests/tools/TagLibDump.cpp prints it
    const char* exiftool;
    // The value in exiftool's readable form, not the stored number: media kind 2 is "Audiobook"
    // and a set gapless flag is "No Gap". Plain numbers are written here as their digits.
    const char* exiftoolValue;
};

// clang-format off
const NamedCase kCases[] = {
    {"--narrator", "Stephen Fry", "narrator", "\"Stephen Fry\"", "\xC2\xA9nrt", "'Stephen Fry'", "Stephen Fry", "Narrator", "Stephen Fry"},
    {"--publisher", "Pub House", "publisher", "\"Pub House\"", "\xC2\xA9pub", "'Pub House'", "Pub House", "Publisher", "Pub House"},
    {"--work", "Symphony No. 5", "work", "\"Symphony No. 5\"", "\xC2\xA9wrk", "'Symphony No. 5'", "Symphony No. 5", "Work", "Symphony No. 5"},
    {"--movement", "Allegro", "movement", "\"Allegro\"", "\xC2\xA9mvn", "'Allegro'", "Allegro", "MovementName", "Allegro"},
    {"--movement-number", "2/4", "movementNumber", "2", "\xC2\xA9mvi", "2", "2", "MovementNumber", "2"},
    {"--show-movement", "yes", "showMovement", "true", "shwm", "1", "1", "ShowMovement", "Yes"},
    {"--media-kind", "audiobook", "mediaKind", "\"audiobook\"", "stik", "2", "2", "MediaType", "Audiobook"},
    {"--show", "The Show", "show", "\"The Show\"", "tvsh", "'The Show'", "The Show", "TVShow", "The Show"},
    {"--season", "3", "season", "3", "tvsn", "3", "3", "TVSeason", "3"},
    {"--episode", "12", "episode", "12", "tves", "12", "12", "TVEpisode", "12"},
    {"--episode-id", "S03E07", "episodeId", "\"S03E07\"", "tven", "'S03E07'", "S03E07", "TVEpisodeID", "S03E07"},
    {"--network", "BBC", "network", "\"BBC\"", "tvnn", "'BBC'", "BBC", "TVNetworkName", "BBC"},
    {"--long-description", "A long one", "longDescription", "\"A long one\"", "ldes", "'A long one'", "A long one", "LongDescription", "A long one"},
    {"--podcast", "yes", "podcast", "true", "pcst", "True", "1", "Podcast", "Yes"},
    {"--podcast-url", "http://example.org/feed", "podcastUrl", "\"http://example.org/feed\"", "purl", "'http://example.org/feed'", "http://example.org/feed", "PodcastURL", "http://example.org/feed"},
    {"--category", "News", "category", "\"News\"", "catg", "'News'", "News", "Category", "News"},
    {"--keywords", "a, b", "keywords", "\"a, b\"", "keyw", "'a, b'", "a, b", "Keyword", "a, b"},
    {"--hd", "no", "hd", "false", "hdvd", "0", "0", "HDVideo", "No"},
    {"--gapless", "yes", "gapless", "true", "pgap", "True", "1", "PlayGap", "No Gap"},
    {"--advisory", "clean", "advisory", "\"clean\"", "rtng", "2", "2", "Rating", "Clean"},
    {"--purchase-date", "2026-01-02 10:00:00", "purchaseDate", "\"2026-01-02 10:00:00\"", "purd", "'2026-01-02 10:00:00'", "2026-01-02 10:00:00", "PurchaseDate", "2026-01-02 10:00:00"},
};
// clang-format on

std::vector<std::string> AllOptions() {
    // Option and value alternate in one flat list, so a single set call writes the whole table in
    // one go.
    std::vector<std::string> options;
    for (const NamedCase& c : kCases)
        options.insert(options.end(), {c.option, c.value});
    return options;
}

// Each test takes a fresh copy, so what one removes or overwrites cannot reach another. Besides
// the table's items the copy holds a movement total of 4, from the "2/4" given to
// --movement-number.
TempFile TaggedCopy() {
    TempFile file = SampleCopy();
    Set(file, AllOptions());
    return file;
}

// item type -> repr of its first value (a flag as its bool), one line each.
constexpr const char* kMutagenDump = R"(
import sys
import mutagen.mp4 as m
for key, values in (m.MP4(sys.argv[1]).tags or {}).items():
    first = values if isinstance(values, bool) else values[0]
    print(key + "=" + repr(first))
)";

// A failed run is reported but does not stop the test, since gtest's ASSERT macros cannot be used
// in a function that returns a value. A file without tags gives an empty map.
std::map<std::string, std::string> MutagenItems(const TempFile& file) {
    const ProcessResult run = RunProcess({kPython, "-c", kMutagenDump, file.Path().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    return KeyValueLines(run.out);
}

TEST(NamedItemsTest, EachOptionShowsItsValueInTextAndJson) {
    const TempFile file = TaggedCopy();
    // The output is searched as text instead of being parsed, so that the written form of numbers,
    // booleans and strings is checked too.
    const ProcessResult run = Tool({"show", "--json", file.Path().string()});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const NamedCase& c : kCases)
        EXPECT_NE(run.out.find("\"" + std::string(c.key) + "\": " + c.json), std::string::npos)
            << c.key << " in\n"
            << run.out;
    const ProcessResult text = Tool({"show", file.Path().string()});
    // The label "Media kind:" and its value are looked for separately, which leaves the spacing
    // between them open.
    for (const char* line :
         {"Media kind:", "audiobook", "Movement total: 4", "Show movement: yes", "Advisory:"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << " in\n" << text.out;
    // The items the named options show are not listed a second time by type.
    EXPECT_EQ(text.out.find("stik:"), std::string::npos) << text.out;
}

TEST(NamedItemsTest, EachOptionReadsTheSameInMutagen) {
    // The macro returns from the function it stands in, so it belongs directly in the test body,
    // ahead of the first use of Python.
    REQUIRE_MUTAGEN_PYTHON();
    const TempFile file = TaggedCopy();
    // Not const, because operator[] is used below. An item that mutagen did not report reads as an
    // empty string there, which matches no expected value and so fails under its option's name.
    std::map<std::string, std::string> items = MutagenItems(file);
    for (const NamedCase& c : kCases)
        EXPECT_EQ(items[c.item], c.mutagen) << c.option;
    // The second half of "2/4" is stored as an item of its own and has no row in the table.
    EXPECT_EQ(items["\xC2\xA9mvc"], "4");
}

TEST(NamedItemsTest, EachOptionReadsTheSameInTagLib) {
#ifndef MP4TAG_TAGLIB_DUMP
    // This skip is decided when the test is built: without the macro there is no dump program to
    // name, so the rest of the body must stay out of the build.
    GTEST_SKIP() << "TagLib's development files not installed (apt-get install libtag1-dev)";
#else
    const TempFile file = TaggedCopy();
    const ProcessResult run = RunProcess({MP4TAG_TAGLIB_DUMP, file.Path().string()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> items = KeyValueLines(run.out);
    for (const NamedCase& c : kCases)
        EXPECT_EQ(items[c.item], c.taglib) << c.option << " in\n" << run.out;
#endif
}

TEST(NamedItemsTest, EachOptionReadsTheSameInExiftoolAndFfprobe) {
    const TempFile file = TaggedCopy();
    // The two peers are checked independently. A missing one leaves out its own block without
    // skipping the other's.
    if (CanRun({"exiftool", "-ver"})) {
        // Limiting the output to the ItemList group keeps out tags of the same name that exiftool
        // finds elsewhere in the file.
        const ProcessResult run =
            RunProcess({"exiftool", "-j", "-ItemList:all", file.Path().string()});
        ASSERT_EQ(run.status, 0) << run.err;
        JsonValue all;
        ASSERT_TRUE(JsonReader::Parse(run.out, all)) << run.out;
        // exiftool's JSON is an array with one object per file, and only one file was given.
        const JsonValue& tags = all.items.at(0);
        for (const NamedCase& c : kCases) {
            // exiftool writes values that look like numbers without quotes, so season 3 arrives as
            // a number while "S03E07" arrives as text. Both are turned into text before comparing.
            const JsonValue& value = tags[c.exiftool];
            const std::string shown =
                value.type == JsonValue::TypeNumber ? std::to_string(value.number) : value.text;
            EXPECT_EQ(shown, c.exiftoolValue) << c.option;
        }
    }
    if (CanRun({"ffprobe", "-version"})) {
        const ProcessResult run = RunProcess({"ffprobe", "-v", "error", "-show_entries",
                                              "format_tags", "-of", "json", file.Path().string()});
        ASSERT_EQ(run.status, 0) << run.err;
        JsonValue probe;
        ASSERT_TRUE(JsonReader::Parse(run.out, probe)) << run.out;
        const JsonValue& tags = probe["format"]["tags"];
        // ffprobe has its own names for the items, such as synopsis for --long-description and
        // episode_sort for --episode. It gives stored numbers as strings, without naming them:
        // audiobook is "2" and clean is "2".
        const std::map<std::string, std::string> expected = {{"media_type", "2"},
                                                             {"show", "The Show"},
                                                             {"season_number", "3"},
                                                             {"episode_sort", "12"},
                                                             {"episode_id", "S03E07"},
                                                             {"network", "BBC"},
                                                             {"synopsis", "A long one"},
                                                             {"podcast", "1"},
                                                             {"category", "News"},
                                                             {"keywords", "a, b"},
                                                             {"hd_video", "0"},
                                                             {"gapless_playback", "1"},
                                                             {"rating", "2"}};
        for (const auto& [key, value] : expected)
            EXPECT_EQ(tags[key].text, value) << key;
    }
}

TEST(NamedItemsTest, RemovingEachLeavesNoItemBehind) {
    REQUIRE_MUTAGEN_PYTHON();
    const TempFile file = TaggedCopy();
    std::vector<std::string> removals;
    for (const NamedCase& c : kCases)
        removals.insert(removals.end(), {"--remove", c.key});
    // The total needs its own removal, being a separate item from the movement number.
    removals.insert(removals.end(), {"--remove", "movement-total"});
    Set(file, removals);
    std::map<std::string, std::string> items = MutagenItems(file);
    // count is used because operator[] would insert the missing key, and because it tells an
    // absent item from an empty one.
    for (const NamedCase& c : kCases)
        EXPECT_EQ(items.count(c.item), 0u) << c.option;
    EXPECT_EQ(items.count("\xC2\xA9mvc"), 0u);
    EXPECT_EQ(items["\xC2\xA9nam"], "'Sample tone'");  // the sample's own items stay
}

TEST(NamedItemsTest, TheJsonOfOneFileSetsTheSameItemsOnAnother) {
    REQUIRE_MUTAGEN_PYTHON();
    const TempFile source = TaggedCopy();
    const TempFile target = SampleCopy();
    const ProcessResult shown = Tool({"show", "--json", source.Path().string()});
    ASSERT_EQ(shown.status, 0) << shown.err;
    std::string json = shown.out;
    // The path is searched for in its quoted and escaped JSON form, as show prints it. Were it not
    // found, replace would throw instead of leaving the source's name in place and setting the
    // source on itself.
    const std::string from = JsonStringOf(source.Path().string());
    json.replace(json.find(from), from.size(), JsonStringOf(target.Path().string()));
    const ProcessResult set = Tool({"set", "--from-json", "-"}, {}, json);
    ASSERT_EQ(set.status, 0) << set.err;
    // Whole maps are compared, so the movement total and the sample's own items must agree too,
    // not just the table's rows.
    EXPECT_EQ(MutagenItems(source), MutagenItems(target));
}

// The arguments that follow the file name, and a piece of the error text they must produce.
struct RefusedCase {
    std::vector<std::string> options;
    const char* message;
};

TEST(NamedItemsTest, ValuesOutsideTheirRangeAreUsageErrors) {
    // The numbers lie one past their limits: 256 for 0 to 255, 65536 for 0 to 65535, 4294967296
    // for 0 to 4294967295. In "1/65536" the number is fine and the total is not, so the message
    // names --movement-total although --movement-number was given.
    const RefusedCase cases[] = {
        {{"--media-kind", "opera"}, "is none of music, audiobook, music-video, movie"},
        {{"--advisory", "rude"}, "is none of none, explicit, clean"},
        {{"--media-kind", "256"}, "or a number from 0 to 255"},
        {{"--movement-number", "65536"}, "not a number from 0 to 65535"},
        {{"--movement-number", "1/65536"}, "--movement-total: '65536'"},
        {{"--season", "4294967296"}, "not a number from 0 to 4294967295"},
        {{"--podcast", "maybe"}, "is neither yes nor no"},
    };
    // One copy serves all the cases, since a refused call must leave the file byte for byte as it
    // was. The comparison after the loop holds them to that.
    const TempFile file = SampleCopy();
    const std::vector<uint8_t> before = file.Read();
    for (const RefusedCase& c : cases) {
        std::vector<std::string> args = {"set", file.Path().string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult run = Tool(args);
        EXPECT_EQ(run.status, 2) << c.options[0];
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_EQ(file.Read(), before);
}

TEST(NamedItemsTest, AKindWithoutANameIsShownAndTakenAsItsNumber) {
    const TempFile file = SampleCopy();
    Set(file, {"--media-kind", "0"});
    const JsonValue shown = ShowJson(file.Path());
    // The type is checked as well, so that a kind shown as text could not pass for the number 0.
    EXPECT_EQ(shown["mediaKind"].type, JsonValue::TypeNumber);
    EXPECT_EQ(shown["mediaKind"].number, 0);
    const std::string json =
        "[{\"file\": " + JsonStringOf(file.Path().string()) + ", \"mediaKind\": \"tv-show\"}]";
    const ProcessResult set = Tool({"set", "--from-json", "-"}, {}, json);
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(ShowJson(file.Path())["mediaKind"].text, "tv-show");
}

// True when the text holds the word with no letter, digit or dash on either side.
bool HasWord(const std::string& text, const std::string& word) {
    // The cast is needed because isalnum is undefined for negative char values, which UTF-8 bytes
    // can be. Counting the dash keeps "--show" from being found inside "--show-movement".
    auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
    // The search resumes one character further on after a rejected match, so a longer option that
    // comes first does not hide the word itself.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const size_t end = at + word.size();
        // A word that begins with a dash or backslash marks its own start, so whatever stands
        // before it is accepted, such as the letter that ends a font escape in a man page. A bare
        // word gets the full check.
        const bool startsWord = at == 0 || !part(text[at - 1]) || word[0] == '-' || word[0] == '\\';
        if (startsWord && (end == text.size() || !part(text[end])))
            return true;
    }
    return false;
}

TEST(NamedItemsTest, EachOptionIsListedInTheHelpTheManPageAndTheCompletion) {
    const std::string help = Tool({"help", "set"}).out;
    const std::string manual = ReadText(kSamples.parent_path() / "docs" / "mp4tag.1");
    const std::string completion =
        ReadText(kSamples.parent_path() / "tools" / "mp4tag" / "completion" / "mp4tag.bash");
    for (const NamedCase& c : kCases) {
        const std::string option = c.option;
        // "--media-kind" becomes "\-\-media\-kind".
        std::string escaped;  // the man page spells each dash \-
        for (char ch : option)
            escaped += ch == '-' ? std::string("\\-") : std::string(1, ch);
        EXPECT_TRUE(HasWord(help, option)) << option;
        EXPECT_TRUE(HasWord(manual, escaped)) << option;
        EXPECT_TRUE(HasWord(completion, option)) << option;
        // The completion must also list the bare name. The one inside "--show" does not count,
        // since a dash stands before it, so "show" has to appear on its own.
        EXPECT_TRUE(HasWord(completion, option.substr(2))) << option;
    }
}

}  // namespace
}  // namespace mp4tag::test
