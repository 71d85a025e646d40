// QuickTime's keyed items through the tool: set, added and removed by their keys (--item
// mdta:KEY=VALUE and set --from-json), copied from one file's JSON onto another, and the fields
// set on a keyed file, which ffprobe, exiftool, mutagen and TagLib then read alike. The keyed
// files are the committed ones ffmpeg and exiftool wrote; the peers run only to read the results.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tools/Mutagen.h"
#include "tools/ToolSupport.h"

namespace mp4tag::test {
namespace {

const JsonValue* KeyedOf(const JsonValue& shown, const std::string& key) {
    for (const JsonValue& item : shown["items"].items)
        if (item["type"].text == "mdta" && item["name"].text == key)
            return &item;
    return nullptr;
}

std::string KeyedValue(const JsonValue& shown, const std::string& key) {
    const JsonValue* item = KeyedOf(shown, key);
    return item != nullptr ? (*item)["value"].text : "(none)";
}

// The decoded frames of every track: equal before and after a commit when the media is intact.
std::string Frames(const std::string& path) {
    const ProcessResult run =
        RunProcess({"ffmpeg", "-v", "error", "-i", path, "-map", "0", "-f", "framemd5", "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// Each peer's title of the file, by the names it gives a title; "" for none. A peer that is not
// installed is left out.
struct PeerTitles {
    std::vector<std::pair<std::string, std::string>> read;  // reader, title
};

std::string FfprobeTag(const std::string& path, const std::string& tag) {
    const ProcessResult run =
        RunProcess({"ffprobe", "-v", "error", "-show_entries", "format_tags=" + tag, "-of",
                    "default=noprint_wrappers=1:nokey=1", path});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string out = run.out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// titleKey: the file's keyed title, which ffprobe reports under its key.
PeerTitles TitlesOf(const std::string& path, const std::string& titleKey) {
    PeerTitles titles;
    if (CanRun({"ffprobe", "-version"})) {
        titles.read.push_back({"ffprobe title", FfprobeTag(path, "title")});
        if (titleKey != "title")
            titles.read.push_back({"ffprobe " + titleKey, FfprobeTag(path, titleKey)});
    }
    if (CanRun({"exiftool", "-ver"})) {
        const ProcessResult run = RunProcess({"exiftool", "-s3", "-Title", path});
        std::string out = run.out;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        titles.read.push_back({"exiftool Title", out});
    }
    if (HaveMutagenPython()) {
        const ProcessResult run =
            RunProcess({kPython, "-c",
                        "import sys, mutagen.mp4 as m\nt = m.MP4(sys.argv[1]).tags or {}\n"
                        "sys.stdout.write('|'.join(t.get('\\xa9nam', [])))",
                        path});
        EXPECT_EQ(run.status, 0) << run.err;
        titles.read.push_back({"mutagen", run.out});
    }
#ifdef MP4TAG_TAGLIB_DUMP
    const ProcessResult run = RunProcess({MP4TAG_TAGLIB_DUMP, path});
    std::string title;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("\xC2\xA9nam=", 0) == 0)
            title = line.substr(6);
    titles.read.push_back({"TagLib", title});
#endif
    return titles;
}

void ExpectEveryPeerReads(const std::string& path, const std::string& titleKey,
                          const std::string& title) {
    for (const auto& [reader, read] : TitlesOf(path, titleKey).read)
        EXPECT_EQ(read, title) << reader;
}

// ffmpeg's keyed meta alone in the udta (the movie box last), under Apple's keys and under the
// names ffmpeg gives its own tags, and exiftool's in the movie box beside a list of another
// title (the movie box first, so the media moves).
struct KeyedFile {
    const char* name;
    const char* titleKey;
    const char* artistKey;
};
const KeyedFile kKeyedFiles[] = {
    {"keyed_ffmpeg.mov", "com.apple.quicktime.title", "com.apple.quicktime.artist"},
    {"keyed_ffmpeg_names.mov", "title", "artist"},
    {"keyed_exiftool.mp4", "com.apple.quicktime.title", "com.apple.quicktime.artist"},
};

TEST(KeyedItemsTest, AFieldSetOnAKeyedFileReadsTheSameInEveryPeer) {
    if (!CanRun({"ffmpeg", "-version"}))
        GTEST_SKIP() << "ffmpeg not installed";
    for (const auto& [name, titleKey, artistKey] : kKeyedFiles) {
        SCOPED_TRACE(name);
        const TempFile file = TempFile::CopyOf(kTestData / name);
        const std::string path = file.Path().string();
        const std::string frames = Frames(path);
        const JsonValue before = ShowJson(file.Path());
        Set(path, {"--title", "New title", "--artist", "New artist"});
        ExpectEveryPeerReads(path, titleKey, "New title");
        const JsonValue after = ShowJson(file.Path());
        EXPECT_EQ(after["title"].text, "New title");
        EXPECT_EQ(KeyedValue(after, titleKey), "New title");
        EXPECT_EQ(KeyedValue(after, artistKey), "New artist");
        // Keys without a field of their own stay as they were.
        for (const JsonValue& item : before["items"].items) {
            const std::string& key = item["name"].text;
            if (item["type"].text == "mdta" && key != titleKey && key != artistKey) {
                EXPECT_EQ(KeyedValue(after, key), item["value"].text) << key;
            }
        }
        EXPECT_EQ(Frames(path), frames);
        // Removed, the title is gone for every reader; the other keys stay.
        Set(path, {"--remove", "title"});
        ExpectEveryPeerReads(path, titleKey, "");
        const JsonValue removed = ShowJson(file.Path());
        EXPECT_EQ(KeyedOf(removed, titleKey), nullptr);
        EXPECT_EQ(KeyedValue(removed, artistKey), "New artist");
        EXPECT_EQ(Frames(path), frames);
    }
}

TEST(KeyedItemsTest, KeyedItemsAreSetAddedAndRemovedByTheirKeys) {
    const TempFile file = TempFile::CopyOf(kTestData / "keyed_ffmpeg.mov");
    const std::string path = file.Path().string();
    // The location's item as ffmpeg stored it: its data box, text, locale 0.
    const std::string location = "+48.8584+002.2945/";
    std::vector<uint8_t> data = {
        0, 0, 0, uint8_t(16 + location.size()), 'd', 'a', 't', 'a', 0, 0, 0, 1, 0, 0, 0, 0};
    data.insert(data.end(), location.begin(), location.end());
    const auto holds = [&](const std::vector<uint8_t>& bytes) {
        return std::search(bytes.begin(), bytes.end(), data.begin(), data.end()) != bytes.end();
    };
    ASSERT_TRUE(holds(file.Read()));
    Set(path, {"--item", "mdta:com.apple.quicktime.make=", "--item",
               "mdta:com.example.custom=Custom value", "--item",
               "mdta:com.apple.quicktime.title=A longer keyed title"});
    const JsonValue shown = ShowJson(file.Path());
    EXPECT_EQ(KeyedOf(shown, "com.apple.quicktime.make"), nullptr);
    EXPECT_EQ(KeyedValue(shown, "com.example.custom"), "Custom value");
    EXPECT_EQ(KeyedValue(shown, "com.apple.quicktime.title"), "A longer keyed title");
    EXPECT_EQ(KeyedValue(shown, "com.apple.quicktime.location.ISO6709"), location);
    EXPECT_TRUE(holds(file.Read())) << "the untouched item keeps its bytes";
    if (CanRun({"ffprobe", "-version"})) {
        EXPECT_EQ(FfprobeTag(path, "com.example.custom"), "Custom value");
        EXPECT_EQ(FfprobeTag(path, "com.apple.quicktime.make"), "");
        EXPECT_EQ(FfprobeTag(path, "com.apple.quicktime.location.ISO6709"), location);
    }
    // The same through JSON: null removes a key.
    const std::string json = "[{\"file\": " + JsonStringOf(path) +
                             ", \"items\": [{\"type\": \"mdta\", \"name\": \"com.example.custom\", "
                             "\"value\": null}, {\"type\": \"mdta\", \"name\": "
                             "\"com.apple.quicktime.make\", \"value\": \"Back\"}]}]";
    const ProcessResult set = Tool({"set", "--from-json", "-"}, {}, json);
    ASSERT_EQ(set.status, 0) << set.err;
    const JsonValue again = ShowJson(file.Path());
    EXPECT_EQ(KeyedOf(again, "com.example.custom"), nullptr);
    EXPECT_EQ(KeyedValue(again, "com.apple.quicktime.make"), "Back");
    // An entry without its key, and an --item without one, are usage errors.
    const std::string nameless = "[{\"file\": " + JsonStringOf(path) +
                                 ", \"items\": [{\"type\": \"mdta\", \"value\": \"x\"}]}]";
    EXPECT_NE(Tool({"set", "--from-json", "-"}, {}, nameless).status, 0);
    EXPECT_EQ(Tool({"set", path, "--item", "mdta:=x"}).status, 2);
}

// show --json of a keyed file, fed to set --from-json for another file, gives it the same keys:
// a file without any gets a keyed meta of its own (here in front of its media, which moves).
TEST(KeyedItemsTest, TheJsonOfAKeyedFileGivesAnotherItsKeys) {
    const TempFile target = TempFile::CopyOf(kTestData / "aac_moov_first.m4a");
    const std::string path = target.Path().string();
    const bool haveFfmpeg = CanRun({"ffmpeg", "-version"});
    const std::string frames = haveFfmpeg ? Frames(path) : "";
    const JsonValue source = ShowJson(kTestData / "keyed_ffmpeg.mov");
    const ProcessResult shown = Tool({"show", "--json", (kTestData / "keyed_ffmpeg.mov").string()});
    std::string json = shown.out;
    const std::string name = JsonStringOf((kTestData / "keyed_ffmpeg.mov").string());
    json.replace(json.find(name), name.size(), JsonStringOf(path));
    const ProcessResult set = Tool({"set", "--from-json", "-"}, {}, json);
    ASSERT_EQ(set.status, 0) << set.err;
    const JsonValue copied = ShowJson(target.Path());
    size_t keys = 0;
    for (const JsonValue& item : source["items"].items) {
        ASSERT_EQ(item["type"].text, "mdta");
        EXPECT_EQ(KeyedValue(copied, item["name"].text), item["value"].text) << item["name"].text;
        ++keys;
    }
    EXPECT_EQ(keys, 4u) << "the fixture's four keys";
    if (haveFfmpeg) {
        EXPECT_EQ(FfprobeTag(path, "com.apple.quicktime.location.ISO6709"), "+48.8584+002.2945/");
        EXPECT_EQ(Frames(path), frames);
    }
    if (CanRun({"exiftool", "-ver"})) {
        const ProcessResult run = RunProcess({"exiftool", "-s3", "-Keys:Make", path});
        EXPECT_EQ(run.out, "Apple\n");
    }
}

// copy gives the destination the source's keys by their values (its boxes name keys by index),
// and strip takes them out, a location among them, keeping those --keep names.
TEST(KeyedItemsTest, CopyCarriesTheKeysAndStripRemovesThem) {
    const std::filesystem::path source = kTestData / "keyed_ffmpeg.mov";
    const JsonValue shown = ShowJson(source);
    const TempFile target = TempFile::CopyOf(kTestData / "aac_moov_first.m4a");
    const ProcessResult copied = Tool({"copy", source.string(), target.Path().string(), "--except",
                                       "mdta:com.apple.quicktime.make"});
    ASSERT_EQ(copied.status, 0) << copied.err;
    const JsonValue after = ShowJson(target.Path());
    for (const JsonValue& item : shown["items"].items) {
        const std::string& key = item["name"].text;
        EXPECT_EQ(KeyedValue(after, key),
                  key == "com.apple.quicktime.make" ? "(none)" : item["value"].text)
            << key;
    }
    // Copied again, nothing changes.
    const std::vector<uint8_t> once = target.Read();
    ASSERT_EQ(Tool({"copy", source.string(), target.Path().string(), "--except",
                    "mdta:com.apple.quicktime.make"})
                  .status,
              0);
    EXPECT_EQ(target.Read(), once);
    const TempFile stripped = TempFile::CopyOf(source);
    const ProcessResult strip =
        Tool({"strip", stripped.Path().string(), "--keep", "mdta:com.apple.quicktime.make"});
    ASSERT_EQ(strip.status, 0) << strip.err;
    const JsonValue left = ShowJson(stripped.Path());
    ASSERT_EQ(left["items"].items.size(), 1u);
    EXPECT_EQ(KeyedValue(left, "com.apple.quicktime.make"), "Apple");
    if (CanRun({"ffprobe", "-version"})) {
        EXPECT_EQ(FfprobeTag(stripped.Path().string(), "com.apple.quicktime.location.ISO6709"), "");
    }
}

}  // namespace
}  // namespace mp4tag::test
