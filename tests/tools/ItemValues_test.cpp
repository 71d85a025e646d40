// Every item's value, shown as its readers would, carried by show --json and taken back by set
// --from-json; items of several values read as lists, and written from a repeated option or a
// JSON array as one item with a data box each, which mutagen, TagLib, exiftool and ffprobe read.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/Mutagen.h"
#include "tools/ToolSupport.h"

namespace mp4tag::test {
namespace {

// mutagen's list of several values, committed: every value shown, in order.
TEST(ItemValuesTest, SeveralValuesMutagenWroteAreShownInOrder) {
    // The file is in the test data, so this runs on machines without mutagen too.
    const ProcessResult text = Tool({"show", (kTestData / "mutagen_values.m4a").string()});
    ASSERT_EQ(text.status, 0) << text.err;
    // Both values stand in one search string, so they must be printed on neighbouring lines in
    // this order; two separate searches would accept them reversed.
    for (const char* lines :
         {"  Artist:       First artist\n  Artist:       Second artist\n",
          "  Genre:        Rock\n  Genre:        Jazz\n",
          "  ----:com.apple.iTunes:MusicBrainz Album Id: 9e0a4c2f-1234-4abc-8def-0123456789ab\n"})
        EXPECT_NE(text.out.find(lines), std::string::npos) << lines << " in\n" << text.out;
    const JsonValue shown = ShowJson(kTestData / "mutagen_values.m4a");
    // Several values make an array; a field with a single value is a plain string or number, as
    // the track number below.
    ASSERT_EQ(shown["artist"].items.size(), 2u);
    EXPECT_EQ(shown["artist"].items[1].text, "Second artist");
    EXPECT_EQ(shown["trackNumber"].number, 3);
    EXPECT_EQ(shown["trackTotal"].number, 12);
}

// What other writers leave: several artists and genres, freeform texts and bytes, numbers of
// widths the tool has no option for, pairs, and two pictures.
constexpr const char* kMutagenWrite = R"(
import sys
import mutagen.mp4 as m
f = m.MP4(sys.argv[1])
t = f.tags
t["\xa9ART"] = ["Ann", "Bob"]
t["\xa9gen"] = ["Rock", "Jazz"]
t["----:com.apple.iTunes:MusicBrainz Album Id"] = [m.MP4FreeForm(b"8f1c-0001")]
t["----:com.apple.iTunes:replaygain_track_gain"] = [m.MP4FreeForm(b"-6.50 dB")]
t["----:org.example:BYTES"] = [m.MP4FreeForm(b"\x00\x01\x02", dataformat=0)]
t["tmpo"] = [120]
t["trkn"] = [(3, 12)]
t["akID"] = [5]
t["plID"] = [1234567890123]
t["xid "] = ["label:vendor:1"]
t["covr"] = [m.MP4Cover(open(sys.argv[2], "rb").read(), imageformat=13),
             m.MP4Cover(open(sys.argv[3], "rb").read(), imageformat=14)]
f.save()
)";

// The status is checked with EXPECT because gtest's fatal assertions can only be used in functions
// that return void. After a failure the caller goes on with whatever the script left.
TempFile WrittenByMutagen() {
    TempFile file = SampleCopy();
    const ProcessResult run =
        RunProcess({kPython, "-c", kMutagenWrite, file.Path().string(),
                    (kSamples / "cover.jpg").string(), (kSamples / "cover.png").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    return file;
}

// Every tag as mutagen reads it, repr'd one a line: "key=[values]".
constexpr const char* kMutagenDump = R"(
import sys
import mutagen.mp4 as m
tags = m.MP4(sys.argv[1]).tags or {}
for key in sorted(tags):
    print(key + "=" + repr(tags[key]))
)";

// The script sorts the keys, so the views of two files can be compared as strings whatever the
// order of the items in each file. The values are printed with repr, so pictures and freeform
// bytes are compared as well as texts.
std::string MutagenView(const TempFile& file) {
    const ProcessResult run = RunProcess({kPython, "-c", kMutagenDump, file.Path().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// The JSON show --json wrote for `from`, given to set --from-json for `to`.
ProcessResult CopyThroughJson(const TempFile& from, const TempFile& to,
                              const std::vector<std::string>& showOptions) {
    // The extra options go in before the path, so one helper serves the runs with --binary and
    // those without.
    std::vector<std::string> show = {"show", "--json"};
    show.insert(show.end(), showOptions.begin(), showOptions.end());
    show.push_back(from.Path().string());
    const ProcessResult shown = Tool(show);
    EXPECT_EQ(shown.status, 0) << shown.err;
    std::string json = shown.out;
    // The JSON names the file it is meant for, so that path is exchanged for the target's. It is
    // searched for in its quoted and escaped form, as a path with a character JSON escapes would
    // not be found otherwise. If it is absent, replace throws std::out_of_range.
    const std::string name = JsonStringOf(from.Path().string());
    json.replace(json.find(name), name.size(), JsonStringOf(to.Path().string()));
    // The dash makes the tool read the JSON from standard input.
    return Tool({"set", "--from-json", "-"}, {}, json);
}

// Returns the first item that matches, or null. The pointer leads into `shown`, so that value must
// outlive it; the result for a temporary can only be compared with null. Freeform items share one
// type and need the name as well.
const JsonValue* ItemOf(const JsonValue& shown, const std::string& type,
                        const std::string& name = "") {
    for (const JsonValue& item : shown["items"].items)
        if (item["type"].text == type && item["name"].text == name)
            return &item;
    return nullptr;
}

TEST(ItemValuesTest, ShowPrintsEveryValueAsItsReadersWould) {
    REQUIRE_MUTAGEN_PYTHON();
    const TempFile file = WrittenByMutagen();
    const ProcessResult text = Tool({"show", file.Path().string()});
    ASSERT_EQ(text.status, 0) << text.err;
    // The types are four characters wide, so "xid " keeps its space before the colon. BYTES was
    // written with data format 0 and not as text, so it is shown by size and digest.
    for (const char* line : {
             "  Artist:       Ann\n  Artist:       Bob\n",
             "  Genre:        Rock\n  Genre:        Jazz\n",
             "----:com.apple.iTunes:MusicBrainz Album Id: 8f1c-0001\n",
             "----:com.apple.iTunes:replaygain_track_gain: -6.50 dB\n",
             "----:org.example:BYTES: binary, 3 bytes, sha256 "
             "ae4b3280e56e2faf83f414a6e3dabe9d5fbe18976544c05fed121accb85b53fc\n",
             "  akID:         5\n",
             "  plID:         1234567890123\n",
             "  xid :         label:vendor:1\n",
         })
        EXPECT_NE(text.out.find(line), std::string::npos) << line << " in\n" << text.out;
    const JsonValue shown = ShowJson(file.Path());
    ASSERT_EQ(shown["artist"].items.size(), 2u);
    EXPECT_EQ(shown["artist"].items[1].text, "Bob");
    EXPECT_EQ(shown["genre"].items[1].text, "Jazz");
    const JsonValue* album = ItemOf(shown, "----", "MusicBrainz Album Id");
    // Fatal, because the pointer is dereferenced next.
    ASSERT_NE(album, nullptr);
    EXPECT_EQ((*album)["mean"].text, "com.apple.iTunes");
    EXPECT_EQ((*album)["value"].text, "8f1c-0001");
    const JsonValue* bytes = ItemOf(shown, "----", "BYTES");
    ASSERT_NE(bytes, nullptr);
    // A binary value is an object with its kind and size, where a text is a plain string.
    EXPECT_EQ((*bytes)["value"]["kind"].text, "binary");
    EXPECT_EQ((*bytes)["value"]["bytes"].number, 3);
    EXPECT_EQ((*bytes)["value"]["data"].type, JsonValue::TypeNull);  // only with --binary
    // Among the items a pair is one text, "3/12", although the track's own members give the two
    // numbers apart.
    EXPECT_EQ((*ItemOf(shown, "trkn"))["value"].text, "3/12");
    EXPECT_EQ((*ItemOf(shown, "tmpo"))["value"].number, 120);
    // The number does not fit in 32 bits, so a reader that cut it to that width would fail here.
    EXPECT_EQ((*ItemOf(shown, "plID"))["value"].number, 1234567890123);
    // The literal is split because A is a hex digit and would be taken into the escape.
    ASSERT_EQ((*ItemOf(shown,
                       "\xC2\xA9"
                       "ART"))["value"]
                  .items.size(),
              2u);
    // The bytes themselves with --binary.
    const ProcessResult binary = Tool({"show", "--json", "--binary", file.Path().string()});
    // Base64 of the bytes 00 01 02: their 24 bits fall into the groups 0, 0, 4 and 2, which are
    // the letters A, A, E and C.
    EXPECT_NE(binary.out.find("\"data\": \"AAEC\""), std::string::npos) << binary.out;
}

TEST(ItemValuesTest, TheJsonOfOneFileCopiesEverythingOntoAnother) {
    REQUIRE_MUTAGEN_PYTHON();
    const TempFile source = WrittenByMutagen();
    const TempFile target = SampleCopy();
    // The bytes must travel in the JSON, because the target holds neither the pictures nor BYTES,
    // and a digest alone could not supply them.
    const ProcessResult copied = CopyThroughJson(source, target, {"--binary"});
    ASSERT_EQ(copied.status, 0) << copied.err;
    // Both files began as the same sample, so after the copy the items mutagen did not touch are
    // equal too.
    EXPECT_EQ(MutagenView(target), MutagenView(source));
    // Again: the target holds every value already and is not written.
    const std::vector<uint8_t> once = target.Read();
    const ProcessResult again = CopyThroughJson(source, target, {"--binary"});
    EXPECT_EQ(again.status, 0) << again.err;
    // The same JSON a second time must leave each byte as it was.
    EXPECT_EQ(target.Read(), once);
}

TEST(ItemValuesTest, DigestsKeepBytesTheFileHoldsAndCannotMakeOthers) {
    REQUIRE_MUTAGEN_PYTHON();
    const TempFile source = WrittenByMutagen();
    // Onto the file it came from: the digests name its own bytes, so an edit of a text is all
    // that is written.
    const ProcessResult shown = Tool({"show", "--json", source.Path().string()});
    std::string json = shown.out;
    // The quotes belong to the search text, so the whole JSON string is exchanged and not a part
    // of a longer one.
    const std::string gain = "\"-6.50 dB\"";
    json.replace(json.find(gain), gain.size(), "\"-7.00 dB\"");
    const ProcessResult edited = Tool({"set", "--from-json", "-"}, {}, json);
    ASSERT_EQ(edited.status, 0) << edited.err;
    std::map<std::string, std::string> tags = KeyValueLines(MutagenView(source));
    // The type in the repr shows that the edited value was written back as UTF-8 text.
    EXPECT_EQ(tags["----:com.apple.iTunes:replaygain_track_gain"],
              "[MP4FreeForm(b'-7.00 dB', <AtomDataType.UTF8: 1>)]");
    // Ten characters are enough to see that the pictures are still there; what follows in the repr
    // is their raw data.
    EXPECT_EQ(tags["covr"].substr(0, 10), "[MP4Cover(");
    // Onto a file without those bytes: refused before anything is written.
    const TempFile target = SampleCopy();
    const std::vector<uint8_t> before = target.Read();
    // Without --binary the pictures and BYTES are only digests, and the target has nothing that
    // matches them.
    const ProcessResult refused = CopyThroughJson(source, target, {});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("show --json --binary writes the bytes"), std::string::npos)
        << refused.err;
    // The JSON also held texts that could have been written, so an unchanged file shows that one
    // value refused stops the whole file's change.
    EXPECT_EQ(target.Read(), before);
}

TEST(ItemValuesTest, ARepeatedOptionWritesOneItemOfSeveralValues) {
    const TempFile file = SampleCopy();
    // Repeating an option adds a value where it might have replaced the one before. Freeform
    // values are gathered by their name, so both ARTISTS go into one item.
    Set(file,
        {"--artist", "Ann", "--artist", "Bob", "--keywords", "k1", "--keywords", "k2", "--freeform",
         "ARTISTS=Ann", "--freeform", "ARTISTS=Bob", "--genre", "Rock", "--genre", "Jazz"});
    // A missing peer leaves out only its own checks, since the tool's reading at the end needs
    // none of them.
    if (HaveMutagenPython()) {
        std::map<std::string, std::string> tags = KeyValueLines(MutagenView(file));
        EXPECT_EQ(tags["\xC2\xA9"
                       "ART"],
                  "['Ann', 'Bob']");
        EXPECT_EQ(tags["keyw"], "['k1', 'k2']");
        EXPECT_EQ(tags["\xC2\xA9gen"], "['Rock', 'Jazz']");
        // The option gave only a name, so the item got the mean com.apple.iTunes.
        EXPECT_EQ(tags["----:com.apple.iTunes:ARTISTS"],
                  "[MP4FreeForm(b'Ann', <AtomDataType.UTF8: 1>), MP4FreeForm(b'Bob', "
                  "<AtomDataType.UTF8: 1>)]");
    }
#ifdef MP4TAG_TAGLIB_DUMP
    const ProcessResult taglib = RunProcess({MP4TAG_TAGLIB_DUMP, file.Path().string()});
    std::map<std::string, std::string> items = KeyValueLines(taglib.out);
    // The dump joins the values of an item with a bar, so "Ann|Bob" is one item read as two
    // values.
    EXPECT_EQ(items["\xC2\xA9"
                    "ART"],
              "Ann|Bob");
    EXPECT_EQ(items["keyw"], "k1|k2");
    EXPECT_EQ(items["----:com.apple.iTunes:ARTISTS"], "Ann|Bob");
#endif
    if (CanRun({"exiftool", "-ver"})) {
        // -a lets tags of the same name print more than once, and -s3 leaves the bare values, one
        // a line.
        const ProcessResult run =
            RunProcess({"exiftool", "-a", "-s3", "-Artist", "-Keyword", file.Path().string()});
        EXPECT_EQ(run.out, "Ann\nBob\nk1\nk2\n");
    }
    if (CanRun({"ffprobe", "-version"})) {
        // ffprobe takes the first value of an item.
        const ProcessResult run =
            RunProcess({"ffprobe", "-v", "error", "-show_entries", "format_tags=artist", "-of",
                        "default=nw=1:nk=1", file.Path().string()});
        // The output format drops the section wrappers and the keys, so only the value and its
        // line end are left.
        EXPECT_EQ(run.out, "Ann\n");
    }
    // One value replaces the list, written as the field writes one: the genre of the table as
    // its index again.
    Set(file, {"--artist", "Solo", "--genre", "Rock", "--keywords", "k3"});
    const JsonValue shown = ShowJson(file.Path());
    // A single value is a string again; a list of one would have no text here.
    EXPECT_EQ(shown["artist"].text, "Solo");
    EXPECT_EQ(shown["keywords"].text, "k3");
    // Rock and Jazz together were written as text under the other genre key. Back to one value
    // from the table, the genre is a gnre item, and the text item must go, or the old genres would
    // stand beside the new one.
    EXPECT_NE(ItemOf(shown, "gnre"), nullptr);
    EXPECT_EQ(ItemOf(shown, "\xC2\xA9gen"), nullptr);
    // Counts the data boxes of the item, so it shows that Bob's box is gone and not merely passed
    // over by the reader.
    EXPECT_EQ((*ItemOf(shown,
                       "\xC2\xA9"
                       "ART"))["dataCount"]
                  .number,
              1);
}

TEST(ItemValuesTest, JsonArraysSetSeveralValuesAndDryRunListsThem) {
    const TempFile file = SampleCopy();
    // One JSON sets a field and two items: a freeform list, which needs type, mean and name, and a
    // single number.
    const std::string json = "[{\"file\": " + JsonStringOf(file.Path().string()) +
                             ", \"artist\": [\"Ann\", \"Bob\"], \"items\": [{\"type\": \"----\", "
                             "\"mean\": \"org.example\", \"name\": \"LIST\", \"value\": [\"x\", "
                             "\"y\"]}, {\"type\": \"akID\", \"value\": 7}]}]";
    const std::vector<uint8_t> before = file.Read();
    const ProcessResult dry = Tool({"set", "--from-json", "-", "--dry-run"}, {}, json);
    ASSERT_EQ(dry.status, 0) << dry.err;
    // The sample's artist is "mp4tag"; the old value is printed as a list too, since the new one
    // is a list.
    EXPECT_NE(dry.out.find("[\"mp4tag\"] -> [\"Ann\", \"Bob\"]"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("----:org.example:LIST"), std::string::npos) << dry.out;
    // The dry run reports the change but must leave the bytes alone; the same JSON is then given
    // without the option and writes them.
    EXPECT_EQ(file.Read(), before);
    const ProcessResult set = Tool({"set", "--from-json", "-"}, {}, json);
    ASSERT_EQ(set.status, 0) << set.err;
    const JsonValue shown = ShowJson(file.Path());
    ASSERT_EQ(shown["artist"].items.size(), 2u);
    const JsonValue* list = ItemOf(shown, "----", "LIST");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ((*list)["value"].items.size(), 2u);
    EXPECT_EQ((*list)["value"].items[1].text, "y");
    EXPECT_EQ((*ItemOf(shown, "akID"))["value"].number, 7);
    // null removes an item.
    const std::string removal = "[{\"file\": " + JsonStringOf(file.Path().string()) +
                                ", \"items\": [{\"type\": \"----\", \"mean\": \"org.example\", "
                                "\"name\": \"LIST\", \"value\": null}]}]";
    // The item to remove is named by type, mean and name, as when it was set.
    ASSERT_EQ(Tool({"set", "--from-json", "-"}, {}, removal).status, 0);
    EXPECT_EQ(ItemOf(ShowJson(file.Path()), "----", "LIST"), nullptr);
}

// ffmpeg writes a .mov's tags as QuickTime keys (-movflags use_metadata_tags): a meta box of
// handler "mdta" in the movie's udta.
TEST(ItemValuesTest, QuickTimeKeyedItemsAreShownByTheirKeys) {
    // A copy, because the test ends by running set on it.
    const TempFile file = TempFile::CopyOf(kTestData / "keyed_ffmpeg.mov");
    const ProcessResult text = Tool({"show", file.Path().string()});
    ASSERT_EQ(text.status, 0) << text.err;
    // A keyed item is listed as "mdta:" and its full key, as it has no four-character type of its
    // own to show.
    for (const char* line : {"mdta:com.apple.quicktime.title: Keyed title\n",
                             "mdta:com.apple.quicktime.location.ISO6709: +48.8584+002.2945/\n"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << " in\n" << text.out;
    const JsonValue shown = ShowJson(file.Path());
    // The type, the key and the value must all match in one item; three separate searches could be
    // met by different items.
    bool found = false;
    for (const JsonValue& item : shown["items"].items)
        found = found ||
                (item["type"].text == "mdta" && item["name"].text == "com.apple.quicktime.title" &&
                 item["value"].text == "Keyed title");
    EXPECT_TRUE(found);
    // The JSON fed back leaves the keyed items as they are.
    const std::vector<uint8_t> before = file.Read();
    // The output of show is an array: substr(1) drops its opening bracket and the literal puts it
    // back, so the tool gets the JSON it printed.
    const ProcessResult set =
        Tool({"set", "--from-json", "-"}, {},
             "[" + Tool({"show", "--json", file.Path().string()}).out.substr(1));
    EXPECT_EQ(set.status, 0) << set.err;
    // Each value in the JSON is one the file holds already, so nothing may be written, the keyed
    // items included.
    EXPECT_EQ(file.Read(), before);
}

}  // namespace
}  // namespace mp4tag::test
