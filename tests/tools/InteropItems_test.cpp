// The items beyond the host's fields as the peers read them: an album tagged with the tool read
// back by mutagen, TagLib, exiftool and ffprobe, and the same items written by mutagen read
// right by the tool. Each peer is skipped with a message when it is missing.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/Mutagen.h"
#include "tools/ToolSupport.h"

namespace mp4tag::test {
namespace {

// The album's options, and what each peer must read back for them.
std::vector<std::string> AlbumOptions() {
    // clang-format off
    return {"--title",         "Third",
            "--album",         "Album",
            "--artist",        "The Band",
            "--disc",          "1/2",
            "--track",         "3/12",
            "--comment",       "Comment \xC3\xA4",
            "--compilation",   "yes",
            "--sort-title",    "Third, The",
            "--sort-artist",   "Band, The",
            "--sort-album",    "Album, The",
            "--sort-album-artist", "Band, The",
            "--sort-composer", "Composer, The",
            "--grouping",      "Group",
            "--copyright",     "(c) 2026",
            "--freeform",      "MOOD=calm",
            "--add-cover",     (kSamples / "cover.jpg").string(),
            "--add-cover",     (kSamples / "cover.png").string()};
    // clang-format on
}

// The album's texts by item key, as every peer must read them (the title aside).
std::map<std::string, std::string> AlbumTexts() {
    // The literal is split because a hex escape takes every hex digit that follows: "\xA9cmt"
    // would read the c as part of the number. The key with "grp" needs no split, as g is not a hex
    // digit.
    return {{"\xC2\xA9"
             "cmt",
             "Comment \xC3\xA4"},
            {"sonm", "Third, The"},
            {"soar", "Band, The"},
            {"soal", "Album, The"},
            {"soaa", "Band, The"},
            {"soco", "Composer, The"},
            {"\xC2\xA9grp", "Group"},
            {"cprt", "(c) 2026"},
            {"----:com.apple.iTunes:MOOD", "calm"}};
}

// All the options go into one Set call on a fresh copy, so the peers read an album written in one
// go and no test sees another's changes.
TempFile TaggedAlbum() {
    TempFile file = SampleCopy();
    Set(file, AlbumOptions());
    return file;
}

// Every item as mutagen reads it: pairs as [n, total], flags as booleans, texts as their first
// value, freeform values as text, covr as [format, bytes] for each picture.
constexpr const char* kMutagenDump = R"(
import json, sys
import mutagen.mp4 as m
out = {}
for key, values in (m.MP4(sys.argv[1]).tags or {}).items():
    if key == "covr":
        out[key] = [[int(v.imageformat), len(v)] for v in values]
    elif key in ("trkn", "disk"):
        out[key] = list(values[0])
    elif key.startswith("----"):
        out[key] = bytes(values[0]).decode("utf-8")
    elif isinstance(values, bool):
        out[key] = values
    else:
        out[key] = values[0]
print(json.dumps(out))
)";

TEST(InteropItemsTest, AnAlbumTaggedByTheToolReadsTheSameInMutagen) {
    REQUIRE_MUTAGEN_PYTHON();
    const TempFile file = TaggedAlbum();
    // With -c, Python puts the first argument after the script into sys.argv[1], which is where
    // the dump looks for the path.
    const ProcessResult run = RunProcess({kPython, "-c", kMutagenDump, file.Path().string()});
    ASSERT_EQ(run.status, 0) << run.err;
    JsonValue tags;
    ASSERT_TRUE(JsonReader::Parse(run.out, tags)) << run.out;
    EXPECT_EQ(tags["disk"].items.size(), 2u);
    EXPECT_EQ(tags["disk"].items[0].number, 1);
    EXPECT_EQ(tags["disk"].items[1].number, 2);
    EXPECT_EQ(tags["trkn"].items[0].number, 3);
    EXPECT_EQ(tags["trkn"].items[1].number, 12);
    // mutagen gives this flag as a plain bool and not as a list, and the dump passes it on
    // unchanged, so a number 1 in its place would fail here.
    EXPECT_EQ(tags["cpil"].type, JsonValue::TypeBool);
    EXPECT_TRUE(tags["cpil"].boolean);
    std::map<std::string, std::string> texts = AlbumTexts();
    // The title is added here because AlbumTexts leaves it out.
    texts["\xC2\xA9nam"] = "Third";
    for (const auto& [key, text] : texts)
        EXPECT_EQ(tags[key].text, text) << key;
    // Fatal, because the lines below index both pictures.
    ASSERT_EQ(tags["covr"].items.size(), 2u);
    EXPECT_EQ(tags["covr"].items[0].items[0].number, 13);  // JPEG
    // The dump gives the length of the picture's data, so a cut or padded cover shows up as a
    // different number.
    EXPECT_EQ(tags["covr"].items[0].items[1].number,
              int64_t(ReadBytes(kSamples / "cover.jpg").size()));
    EXPECT_EQ(tags["covr"].items[1].items[0].number, 14);  // PNG
}

// The path of the TagLib program is a macro set at build time, so the choice is made by the
// preprocessor; without it the test still exists and reports itself as skipped.
TEST(InteropItemsTest, AnAlbumTaggedByTheToolReadsTheSameInTagLib) {
#ifndef MP4TAG_TAGLIB_DUMP
    GTEST_SKIP() << "TagLib's development files not installed (apt-get install libtag1-dev)";
#else
    const TempFile file = TaggedAlbum();
    const ProcessResult run = RunProcess({MP4TAG_TAGLIB_DUMP, file.Path().string()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> items = KeyValueLines(run.out);
    std::map<std::string, std::string> expected = AlbumTexts();
    // insert would keep the old value of a key already there, but none of these four is in
    // AlbumTexts. The dump writes a pair as "3/12", and the covers as format and size joined by a
    // bar, "13:<jpg size>|14:<png size>", which fixes their order too.
    expected.insert(
        {{"disk", "1/2"},
         {"trkn", "3/12"},
         {"cpil", "1"},
         {"covr", "13:" + std::to_string(ReadBytes(kSamples / "cover.jpg").size()) +
                      "|14:" + std::to_string(ReadBytes(kSamples / "cover.png").size())}});
    // Indexing the map with a key the dump did not print gives an empty string, so a lost item
    // fails as a mismatch, with the whole dump in the message.
    for (const auto& [key, value] : expected)
        EXPECT_EQ(items[key], value) << key << " in\n" << run.out;
#endif
}

TEST(InteropItemsTest, AnAlbumTaggedByTheToolReadsTheSameInExiftoolAndFfprobe) {
    const TempFile file = TaggedAlbum();
    // The two peers are checked for separately, so a machine with only one of them still runs that
    // half.
    if (CanRun({"exiftool", "-ver"})) {
        const ProcessResult run =
            RunProcess({"exiftool", "-j", "-ItemList:all", "-iTunes:all", file.Path().string()});
        ASSERT_EQ(run.status, 0) << run.err;
        JsonValue all;
        ASSERT_TRUE(JsonReader::Parse(run.out, all)) << run.out;
        // exiftool's JSON is an array with one object for each file, here a single one.
        const JsonValue& tags = all.items.at(0);
        // exiftool prints pairs and flags in words, so 1/2 is expected as "1 of 2" and the
        // compilation flag as "Yes".
        EXPECT_EQ(tags["DiskNumber"].text, "1 of 2");
        EXPECT_EQ(tags["TrackNumber"].text, "3 of 12");
        EXPECT_EQ(tags["Compilation"].text, "Yes");
        EXPECT_EQ(tags["Comment"].text, "Comment \xC3\xA4");
        EXPECT_EQ(tags["SortName"].text, "Third, The");
        EXPECT_EQ(tags["SortArtist"].text, "Band, The");
        EXPECT_EQ(tags["SortAlbum"].text, "Album, The");
        EXPECT_EQ(tags["SortAlbumArtist"].text, "Band, The");
        EXPECT_EQ(tags["SortComposer"].text, "Composer, The");
        // A freeform item has no fixed tag name; exiftool makes one from the item's name, turning
        // MOOD into Mood.
        EXPECT_EQ(tags["Mood"].text, "calm");
        // Both pictures, each with its own bytes.
        const ProcessResult covers =
            RunProcess({"exiftool", "-a", "-s3", "-CoverArt", file.Path().string()});
        // Without -a exiftool would drop the second tag of the same name. For binary data it
        // prints only the size, so the two sizes in this order show that the JPEG comes first and
        // that neither picture took the other's bytes.
        EXPECT_EQ(covers.out, "(Binary data " +
                                  std::to_string(ReadBytes(kSamples / "cover.jpg").size()) +
                                  " bytes, use -b option to extract)\n(Binary data " +
                                  std::to_string(ReadBytes(kSamples / "cover.png").size()) +
                                  " bytes, use -b option to extract)\n");
    }
    if (CanRun({"ffprobe", "-version"})) {
        const ProcessResult run = RunProcess({"ffprobe", "-v", "error", "-show_entries",
                                              "format_tags", "-of", "json", file.Path().string()});
        ASSERT_EQ(run.status, 0) << run.err;
        JsonValue probe;
        ASSERT_TRUE(JsonReader::Parse(run.out, probe)) << run.out;
        // ffprobe nests the tags under "format" and uses names of its own, such as "disc" for the
        // disk item, while the freeform MOOD keeps its spelling.
        const JsonValue& tags = probe["format"]["tags"];
        EXPECT_EQ(tags["disc"].text, "1/2");
        EXPECT_EQ(tags["track"].text, "3/12");
        EXPECT_EQ(tags["compilation"].text, "1");
        EXPECT_EQ(tags["comment"].text, "Comment \xC3\xA4");
        EXPECT_EQ(tags["sort_album_artist"].text, "Band, The");
        EXPECT_EQ(tags["MOOD"].text, "calm");
    }
}

// Takes the audio file, the JPEG and the PNG as arguments one to three. The raw string hands
// "\xa9cmt" to Python unchanged, and Python reads exactly two hex digits, so no split is needed as
// it is in the C++ literals.
constexpr const char* kMutagenWrite = R"(
import sys
import mutagen.mp4 as m
f = m.MP4(sys.argv[1])
t = f.tags
t["disk"] = [(2, 3)]
t["trkn"] = [(4, 9)]
t["cpil"] = True
t["pgap"] = True
t["\xa9cmt"] = ["Kommentar"]
t["soar"] = ["Sorted"]
t["----:com.apple.iTunes:LABEL"] = [m.MP4FreeForm(b"Label")]
jpeg = open(sys.argv[2], "rb").read()
png = open(sys.argv[3], "rb").read()
t["covr"] = [m.MP4Cover(jpeg, imageformat=m.MP4Cover.FORMAT_JPEG),
             m.MP4Cover(png, imageformat=m.MP4Cover.FORMAT_PNG)]
f.save()
)";

TEST(InteropItemsTest, ItemsWrittenByMutagenReadRightInTheTool) {
    REQUIRE_MUTAGEN_PYTHON();
    const TempFile file = SampleCopy();
    const std::string jpeg = (kSamples / "cover.jpg").string();
    const std::string png = (kSamples / "cover.png").string();
    const ProcessResult run =
        RunProcess({kPython, "-c", kMutagenWrite, file.Path().string(), jpeg, png});
    // Fatal, because after a failed script the file would still be the plain sample and every
    // check below would fail for that reason.
    ASSERT_EQ(run.status, 0) << run.err;
    const JsonValue shown = ShowJson(file.Path());
    // The tool splits a pair into two members: (2, 3) becomes discNumber 2 and discTotal 3.
    EXPECT_EQ(shown["discNumber"].number, 2);
    EXPECT_EQ(shown["discTotal"].number, 3);
    EXPECT_EQ(shown["trackNumber"].number, 4);
    EXPECT_EQ(shown["trackTotal"].number, 9);
    EXPECT_TRUE(shown["compilation"].boolean);
    EXPECT_EQ(shown["comment"].text, "Kommentar");
    EXPECT_EQ(shown["sortArtist"].text, "Sorted");
    ASSERT_EQ(shown["covers"].items.size(), 2u);
    EXPECT_EQ(shown["covers"].items[0]["kind"].text, "jpeg");
    EXPECT_EQ(shown["covers"].items[1]["kind"].text, "png");
    // The listing carries a digest in place of the picture, so equal digests show that the PNG's
    // bytes came through whole.
    EXPECT_EQ(shown["covers"].items[1]["sha256"].text, HashOf(ReadBytes(png)));
    // Freeform items all have the type "----", so only the name and the mean together tell this
    // one from others.
    bool label = false;
    for (const JsonValue& item : shown["items"].items)
        label = label || (item["type"].text == "----" && item["name"].text == "LABEL" &&
                          item["mean"].text == "com.apple.iTunes");
    EXPECT_TRUE(label);
    // The second picture comes out by its position; the plain listing names what is left.
    const TempFile out(std::vector<uint8_t>{}, ".png");
    // The option counts from one, so 2 is the PNG that the JSON holds at index 1. The output file
    // exists already, empty, and the tool has to write over it.
    const ProcessResult cover =
        Tool({"cover", file.Path().string(), out.Path().string(), "--index", "2"});
    EXPECT_EQ(cover.status, 0) << cover.err;
    EXPECT_EQ(out.Read(), ReadBytes(png));
    const ProcessResult text = Tool({"show", file.Path().string()});
    // "Gapless" comes from the pgap flag the script set.
    for (const char* part :
         {"Cover 2:", "png, ", "Gapless:      yes", "----:com.apple.iTunes:LABEL:"})
        EXPECT_NE(text.out.find(part), std::string::npos) << part << " in\n" << text.out;
    // Changing one item through the tool keeps every other item mutagen wrote.
    Set(file, {"--comment", "Neu", "--remove-cover", "1"});
    // Cover 1 was the JPEG, so the PNG moves up to index 0. The disc total was not named in the
    // call and must still be 3.
    const JsonValue again = ShowJson(file.Path());
    EXPECT_EQ(again["comment"].text, "Neu");
    EXPECT_EQ(again["discTotal"].number, 3);
    ASSERT_EQ(again["covers"].items.size(), 1u);
    EXPECT_EQ(again["covers"].items[0]["kind"].text, "png");
}

}  // namespace
}  // namespace mp4tag::test
