// The texts of a movie's udta, beside the peers that read them: the 3GPP asset boxes ffmpeg
// writes into a .3gp and the © text lists it writes into a .mov, shown as exiftool and ffprobe
// read them, set and removed with --item udta:BOX[:LANGUAGE], carried by show --json and copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/BoxBuilder.h"
#include "tools/ToolSupport.h"

namespace mp4tag::test {
namespace {

// The static local runs the two version checks once per process, on the first call, and each later
// test reuses the answer. If ffmpeg can't be run, exiftool isn't tried.
bool HavePeers() {
    static const bool have = CanRun({"ffmpeg", "-version"}) && CanRun({"exiftool", "-ver"});
    return have;
}

// The sample remuxed by ffmpeg into a .3gp (asset boxes) or a .mov (QuickTime texts).
TempFile Remuxed(const std::string& format) {
    // The path takes the container name as its extension, and -y lets ffmpeg write over a file
    // already standing at that path instead of asking.
    TempFile file(std::vector<uint8_t>{}, "." + format);
    // With "-c copy" the streams are carried over without re-encoding, so the container and its
    // texts are what differ from the sample. The title holds a two-byte UTF-8 letter, so a reader
    // or writer that mistakes the encoding shows up in the comparisons.
    const ProcessResult made = RunProcess({"ffmpeg",
                                           "-v",
                                           "error",
                                           "-y",
                                           "-i",
                                           (kSamples / "sample.m4a").string(),
                                           "-c",
                                           "copy",
                                           "-metadata",
                                           "title=T\xC3\xAFtle",
                                           "-metadata",
                                           "author=Writer",
                                           "-metadata",
                                           "album=Album",
                                           "-metadata",
                                           "track=5",
                                           "-metadata",
                                           "copyright=Someone",
                                           "-metadata",
                                           "genre=Drone",
                                           "-metadata",
                                           "date=2019",
                                           "-metadata",
                                           "location=+48.8566+002.3522/",
                                           "-f",
                                           format,
                                           file.Path().string()});
    // This has to be EXPECT: the ASSERT macros return without a value, which a function returning
    // a TempFile can't do. Shown follows the same rule.
    EXPECT_EQ(made.status, 0) << made.err;
    return file;
}

// One tag as exiftool reads it from the file's udta ("" when it has none).
std::string Exif(const TempFile& file, const std::string& tag) {
    // -s3 prints bare values without tag names, and the UserData group keeps a tag of the same
    // name from elsewhere in the file out of the answer. The exit status is not looked at, so a
    // run that prints nothing also gives "".
    const ProcessResult run =
        RunProcess({"exiftool", "-s3", "-UserData:" + tag, file.Path().string()});
    std::string out = run.out;
    // Both line-end characters are dropped, so a CR LF ending compares equal too.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// One format tag as ffprobe reads it, or "" when nothing is printed. nw=1 and nk=1 strip the
// section wrapper and the key, leaving the value alone. A language is asked for by suffix, as in
// "title-fra".
std::string Probe(const TempFile& file, const std::string& tag) {
    const ProcessResult run =
        RunProcess({"ffprobe", "-v", "error", "-show_entries", "format_tags=" + tag, "-of",
                    "default=nw=1:nk=1", file.Path().string()});
    std::string out = run.out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::string Shown(const TempFile& file) {
    const ProcessResult run = Tool({"show", file.Path().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// The udta items of show --json by "name:language", each with its value as JSON text.
std::map<std::string, std::string> UdtaItems(const TempFile& file) {
    // The key joins name and language, so two items sharing both would collapse into the later
    // one.
    std::map<std::string, std::string> items;
    const JsonValue shown = ShowJson(file.Path());
    for (const JsonValue& item : shown["items"].items) {
        if (item["type"].text != "udta")
            continue;
        // An item without a language keeps the colon with nothing after it, which is why the year
        // is looked up as "yrrc:".
        const std::string language = item.Has("language") ? item["language"].text : "";
        std::string value;
        // A single value is wrapped in a list of one so that the loop below handles both shapes.
        const std::vector<JsonValue> one = {item["value"]};
        const std::vector<JsonValue>& values =
            item["value"].type == JsonValue::TypeArray ? item["value"].items : one;
        // Values are joined with "|" in their order: "Album" and 5 become "Album|5". An empty
        // first value still counts, so a place without a name starts with "|".
        for (size_t i = 0; i < values.size(); ++i)
            value += (i == 0 ? "" : "|") + (values[i].type == JsonValue::TypeNumber
                                                ? std::to_string(values[i].number)
                                                : values[i].text);
        items[item["name"].text + ":" + language] = value;
    }
    return items;
}

TEST(UserDataTexts, AssetBoxesOfA3gpAreShownAsExiftoolReadsThem) {
    if (!HavePeers())
        GTEST_SKIP() << "ffmpeg or exiftool not installed";
    const TempFile file = Remuxed("3gp");
    const std::string shown = Shown(file);
    // Each expected line ends in a newline, so a value with extra text after it doesn't match. The
    // album box has two lines, one for its name and one for the track number.
    for (const char* line :
         {"udta:titl:eng: T\xC3\xAFtle\n", "udta:auth:eng: Writer\n", "udta:albm:eng: Album\n",
          "udta:albm:eng: 5\n", "udta:cprt:eng: Someone\n", "udta:gnre:eng: Drone\n",
          "udta:yrrc:    2019\n"})
        EXPECT_NE(shown.find(line), std::string::npos) << line << " in\n" << shown;
    const std::map<std::string, std::string> items = UdtaItems(file);
    // at() throws for a missing key, so an absent item fails the test instead of comparing as an
    // empty text.
    EXPECT_EQ(items.at("titl:eng"), Exif(file, "Title"));
    EXPECT_EQ(items.at("auth:eng"), Exif(file, "Author"));
    EXPECT_EQ(items.at("cprt:eng"), Exif(file, "Copyright"));
    EXPECT_EQ(items.at("gnre:eng"), Exif(file, "Genre"));
    EXPECT_EQ(items.at("yrrc:"), Exif(file, "Year"));
    EXPECT_EQ(items.at("albm:eng"), "Album|5");
    // The place as ffmpeg stores it: no name, role 0, longitude, latitude, altitude, body, notes.
    EXPECT_EQ(items.at("loci:0"), "|0|2.352188|48.856598|0|earth|");
    // The coordinates are 16.16 fixed point, which explains the digits: 2.3522 * 65536 is about
    // 154153.8, cut to 154153, and that divided by 65536 is 2.352188. At five decimals exiftool
    // prints it as 2.35219.
    EXPECT_NE(Exif(file, "LocationInformation").find("Lat=48.85660 Lon=2.35219"),
              std::string::npos);
}

TEST(UserDataTexts, QuickTimeTextsOfAMovAreShownAsFfprobeAndExiftoolReadThem) {
    if (!HavePeers())
        GTEST_SKIP() << "ffmpeg or exiftool not installed";
    const TempFile file = Remuxed("mov");
    const std::string shown = Shown(file);
    // The literals are split after \xA9 because a hex escape takes in every hex digit that
    // follows: the "da" of "day" would become part of it. "nam" starts with no hex digit and needs
    // no split.
    for (const char* line : {"udta:\xC2\xA9nam:und: T\xC3\xAFtle\n",
                             "udta:\xC2\xA9"
                             "day:und: 2019\n"})
        EXPECT_NE(shown.find(line), std::string::npos) << line << " in\n" << shown;
    const std::map<std::string, std::string> items = UdtaItems(file);
    EXPECT_EQ(items.at("\xC2\xA9nam:und"), Probe(file, "title"));
    EXPECT_EQ(items.at("\xC2\xA9nam:und"), Exif(file, "Title"));
    EXPECT_EQ(items.at("\xC2\xA9"
                       "alb:und"),
              Probe(file, "album"));
}

TEST(UserDataTexts, WhatSetWritesThePeersRead) {
    if (!HavePeers())
        GTEST_SKIP() << "ffmpeg or exiftool not installed";
    // In the options below, repeating a name and language adds values in order: two keywords, and
    // for the place its name, role, longitude, then latitude. An empty value removes the text, as
    // for the author.
    const TempFile gp = Remuxed("3gp");
    // Named without its language, the title is the one ffmpeg wrote in "eng".
    Set(gp, {"--item", "udta:titl=New title", "--item", "udta:kywd:eng=one", "--item",
             "udta:kywd:eng=two", "--item", "udta:yrrc=2024", "--item", "udta:loci:fra=Paris",
             "--item", "udta:loci:fra=1", "--item", "udta:loci:fra=2.3522", "--item",
             "udta:loci:fra=48.8566", "--item", "udta:auth:eng="});
    EXPECT_EQ(Exif(gp, "Title"), "New title");
    // Exiftool's title alone wouldn't reveal a second title box added under "und", so its absence
    // is checked separately.
    EXPECT_EQ(Shown(gp).find("udta:titl:und"), std::string::npos);
    EXPECT_EQ(Exif(gp, "Keywords"), "one, two");
    EXPECT_EQ(Exif(gp, "Year"), "2024");
    EXPECT_EQ(Exif(gp, "Author"), "");
    // Role 1 reads as "real". The longitude prints as 2.35220 here, against 2.35219 for the value
    // ffmpeg stored, which fits rounding to the nearest 1/65536 instead of cutting.
    EXPECT_NE(Exif(gp, "LocationInformation-fra")
                  .find("Paris Role=real Lat=48.85660 "
                        "Lon=2.35220"),
              std::string::npos)
        << Exif(gp, "LocationInformation-fra");
    EXPECT_EQ(Probe(gp, "location-fra"), "+48.8566+002.3522/Paris");
    // A text that no option named has to survive the commit.
    EXPECT_EQ(Exif(gp, "Copyright"), "Someone");

    const TempFile mov = Remuxed("mov");
    Set(mov,
        {"--item", "udta:\xC2\xA9nam=Nouveau", "--item", "udta:\xC2\xA9nam:fra=Titre", "--item",
         "udta:\xC2\xA9"
         "alb:und="});
    // Without a language the option changes the existing "und" title, while ":fra" adds a second
    // one beside it, and both stay readable.
    EXPECT_EQ(Probe(mov, "title"), "Nouveau");
    EXPECT_EQ(Probe(mov, "title-fra"), "Titre");
    EXPECT_EQ(Probe(mov, "album"), "");
    EXPECT_EQ(Probe(mov, "date"), "2019");
    // Under a Macintosh language code the text is Mac OS Roman, as ffprobe and exiftool read it.
    const std::string creme =
        "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
        "e";
    // The option is given in UTF-8 and the readers answer in UTF-8, so equality shows the
    // conversion to Mac OS Roman and back. All the accented letters used exist in that set.
    Set(mov, {"--item", "udta:\xC2\xA9wrt:0=" + creme});
    EXPECT_EQ(Probe(mov, "composer"), creme);
    EXPECT_EQ(Exif(mov, "Composer"), creme);
    // Decoding to the null output reads the media itself, to show that it can still be found after
    // the edits to the texts.
    EXPECT_EQ(
        RunProcess({"ffmpeg", "-v", "error", "-i", mov.Path().string(), "-f", "null", "-"}).status,
        0);

    // What no box of the type can hold is refused, naming it; the file stays as it was.
    const std::vector<uint8_t> before = gp.Read();
    // Three separate reasons to refuse: a year that is not a number, an unknown box type, and a
    // language that is not a code. The empty name follows below.
    for (const char* option : {"udta:yrrc=last year", "udta:zzzz=x", "udta:titl:english=x"}) {
        const ProcessResult run = Tool({"set", gp.Path().string(), "--item", option});
        EXPECT_EQ(run.status, 2) << option << ": " << run.err;
    }
    EXPECT_EQ(Tool({"set", gp.Path().string(), "--item", "udta:=x"}).status, 2);
    // One comparison after all four refused runs covers each of them.
    EXPECT_EQ(gp.Read(), before);
}

// show --json of one file set onto another gives it the same udta texts; copy does too.
TEST(UserDataTexts, JsonAndCopyCarryTheTextsToAnotherFile) {
    if (!HavePeers())
        GTEST_SKIP() << "ffmpeg or exiftool not installed";
    const TempFile source = Remuxed("3gp");
    const TempFile target = SampleCopy();
    std::string json = Tool({"show", "--json", source.Path().string()}).out;
    const std::string from = JsonStringOf(source.Path().string());
    // The JSON names the file it was read from, so that path is swapped for the target's before
    // set reads it. Searching for the path in its JSON form makes quotes and escapes match. If it
    // weren't found, replace would throw.
    json.replace(json.find(from), from.size(), JsonStringOf(target.Path().string()));
    const ProcessResult set = Tool({"set", "--from-json", "-"}, {}, json);
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(UdtaItems(target), UdtaItems(source));
    // The maps above both come from show, so an outside reader confirms that the text really is in
    // the target.
    EXPECT_EQ(Exif(target, "Title"), "T\xC3\xAFtle");

    const TempFile copied = SampleCopy();
    const ProcessResult copy = Tool({"copy", source.Path().string(), copied.Path().string()});
    ASSERT_EQ(copy.status, 0) << copy.err;
    EXPECT_EQ(UdtaItems(copied), UdtaItems(source));
    const ProcessResult strip = Tool({"strip", copied.Path().string()});
    ASSERT_EQ(strip.status, 0) << strip.err;
    EXPECT_TRUE(UdtaItems(copied).empty());
}

// A commit of the list, or of one text, leaves every other text box as ffmpeg wrote it.
TEST(UserDataTexts, TextsNotChangedKeepTheirBytes) {
    if (!HavePeers())
        GTEST_SKIP() << "ffmpeg or exiftool not installed";
    const TempFile file = Remuxed("3gp");
    const std::vector<uint8_t> original = file.Read();
    // Cuts out a whole box, header included, at the first place its type letters occur. The 32-bit
    // size stands four bytes before the type: letters at offset 100 with a size of 30 give bytes
    // 96 up to 126. Letters that are absent, or too near the start to have a size before them,
    // give an empty result.
    auto boxOf = [](const std::vector<uint8_t>& bytes, const std::string& type) {
        const auto at = std::search(bytes.begin(), bytes.end(), type.begin(), type.end());
        if (at == bytes.end() || at - bytes.begin() < 4)
            return std::vector<uint8_t>{};
        const size_t start = size_t(at - bytes.begin()) - 4;
        return std::vector<uint8_t>(bytes.begin() + start,
                                    bytes.begin() + start + U32At(bytes, start));
    };
    // One commit changes both the list title and the asset title, so both ways of writing are
    // covered by the byte comparison.
    Set(file, {"--title", "A list title", "--item", "udta:titl:eng=Changed"});
    const std::vector<uint8_t> after = file.Read();
    for (const char* type : {"auth", "albm", "cprt", "gnre", "yrrc", "loci"}) {
        const std::vector<uint8_t> box = boxOf(original, type);
        // Without this check, a box missing from both files would compare as equal empties and
        // pass.
        ASSERT_FALSE(box.empty()) << type;
        EXPECT_EQ(boxOf(after, type), box) << type;
    }
    // The two titles live in different places: ffprobe reports the one from the list, while the
    // UserData group in exiftool reports the asset box.
    EXPECT_EQ(Probe(file, "title"), "A list title");
    EXPECT_EQ(Exif(file, "Title"), "Changed");
}

// A zero inside an asset box's text would end it there: refused, the file left as it was.
TEST(UserDataTexts, AnAssetTextWithAZeroIsRefused) {
    // No peer program is used here, so this test runs without the HavePeers check.
    const TempFile file = SampleCopy();
    const std::vector<uint8_t> original = file.Read();
    const std::string json = "[{\"file\": " + JsonStringOf(file.Path().string()) +
                             ", \"items\": [{\"type\": \"udta\", \"name\": \"titl\", "
                             "\"language\": \"eng\", \"value\": \"AB\\u0000CD\"}]}]";
    const ProcessResult set = Tool({"set", "--from-json", "-"}, {}, json);
    EXPECT_EQ(set.status, 2);
    EXPECT_NE(set.err.find("udta:titl:eng: the plug-in refuses the value"), std::string::npos)
        << set.err;
    EXPECT_EQ(file.Read(), original);
}

}  // namespace
}  // namespace mp4tag::test
