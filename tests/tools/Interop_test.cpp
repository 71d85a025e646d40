// Tags written by the tool as ffprobe and mutagen read them, tags written by ffmpeg and
// mutagen as the tool reads them, and media that stays intact when a commit moves it. Each test
// is skipped with a message when the peer tool is missing.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/ToolSupport.h"

namespace mp4tag::test {
namespace {

// Runs the tool and a peer program as child processes on temporary copies of the samples and
// compares what one wrote with what the other reads. Text values pass from an option list through
// the tool into the file, then out through ffprobe or a small Python script as JSON, which
// JsonReader turns into a JsonValue to index. The opposite direction lets ffmpeg or mutagen write
// and reads back with ShowJson. A last group of helpers finds the media box and hashes decoded
// streams, to show that moved media still plays. Each test has to begin with its REQUIRE macro,
// because the helpers take the peer program for granted.
bool HaveFfmpeg() {
    // The static keeps the answer, so the two programs are started once per test process and not
    // once per test. Both are needed: ffprobe reads tags and counts streams, ffmpeg writes,
    // remuxes and decodes.
    static const bool have = CanRun({"ffprobe", "-version"}) && CanRun({"ffmpeg", "-version"});
    return have;
}

// A Python that can import mutagen: Debian's own first, then whatever PATH gives.
const std::string& MutagenPython() {
    // The lambda runs on the first call and its result is kept. The import is part of the probe,
    // so an interpreter without mutagen is passed over and the next candidate is tried.
    static const std::string python = [] {
        for (const char* candidate : {"/usr/bin/python3", "python3"})
            if (CanRun({candidate, "-c", "import mutagen.mp4"}))
                return std::string(candidate);
        // The empty string means that no candidate worked; callers test for it with empty() before
        // they start a script.
        return std::string();
    }();
    return python;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, and that
// has to be the test body. The use supplies the closing semicolon.
#define REQUIRE_FFMPEG() \
    if (!HaveFfmpeg())   \
    GTEST_SKIP() << "ffmpeg/ffprobe not installed (apt-get install ffmpeg)"
#define REQUIRE_MUTAGEN()        \
    if (MutagenPython().empty()) \
    GTEST_SKIP() << "python3-mutagen not installed (apt-get install python3-mutagen)"

// ffprobe nests the tags as {"format": {"tags": {...}}}. A file without tags gives a null value
// instead of a crash, since indexing a missing key is allowed, and the caller's comparison then
// fails on an empty text.
JsonValue FfprobeTags(const TempFile& file) {
    const ProcessResult run = RunProcess({"ffprobe", "-v", "error", "-show_entries", "format_tags",
                                          "-of", "json", file.Path().string()});
    // EXPECT rather than ASSERT in the helpers that return a value: ASSERT leaves with a bare
    // return, which compiles in void functions alone. After a failure the helper goes on and hands
    // back what it has.
    EXPECT_EQ(run.status, 0) << run.err;
    JsonValue value;
    EXPECT_TRUE(JsonReader::Parse(run.out, value)) << run.out;
    // The indexing gives a reference into the local value; returning by value copies the tags out
    // before that local is gone.
    return value["format"]["tags"];
}

// The file's items as mutagen reads them, as JSON: texts as their first value, trkn as the
// track number, tmpo as a number, covr as {format, bytes, sha256}.
constexpr const char* kMutagenDump = R"(
import hashlib, json, sys
import mutagen.mp4
tags = mutagen.mp4.MP4(sys.argv[1]).tags or {}
out = {}
for key, values in tags.items():
    value = values[0]
    if key == "covr":
        out[key] = {"format": int(value.imageformat), "bytes": len(value),
                    "sha256": hashlib.sha256(bytes(value)).hexdigest()}
    elif key == "trkn":
        out[key] = value[0]
    elif isinstance(value, int):
        out[key] = value
    elif isinstance(value, str):
        out[key] = value
print(json.dumps(out))
)";

JsonValue MutagenItems(const TempFile& file) {
    const ProcessResult run =
        RunProcess({MutagenPython(), "-c", kMutagenDump, file.Path().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    JsonValue value;
    EXPECT_TRUE(JsonReader::Parse(run.out, value)) << run.out;
    return value;
}

// Searches the raw bytes without walking the boxes, so a match anywhere in the file counts.
// Building the string from iterators keeps zero bytes in the file from ending the search early.
bool Contains(const std::vector<uint8_t>& bytes, const char* type) {
    const std::string text(bytes.begin(), bytes.end());
    return text.find(type) != std::string::npos;
}

// Option and value alternate. The ffprobe and the mutagen test both start from this list and spell
// out the expected texts themselves, so a changed value has to be changed there too. The values
// cover two-byte and three-byte UTF-8, quotes and a line break.
const std::vector<std::string> kWritten = {"--title",        "Caf\xC3\xA9 \"Night\"",
                                           "--artist",       "Art \xE6\xBC\xA2",
                                           "--album",        "Album",
                                           "--album-artist", "Various",
                                           "--composer",     "Comp",
                                           "--genre",        "Rock",
                                           "--track",        "7",
                                           "--tempo",        "99",
                                           "--lyrics",       "one\ntwo"};

TEST(InteropTest, TagsWrittenByTheToolReadTheSameInFfprobe) {
    REQUIRE_FFMPEG();
    const TempFile file = SampleCopy();
    std::vector<std::string> options = kWritten;
    options.insert(options.end(), {"--cover", (kSamples / "cover.jpg").string()});
    Set(file, options);
    const JsonValue tags = FfprobeTags(file);
    EXPECT_EQ(tags["title"].text, "Caf\xC3\xA9 \"Night\"");
    EXPECT_EQ(tags["artist"].text, "Art \xE6\xBC\xA2");
    EXPECT_EQ(tags["album"].text, "Album");
    EXPECT_EQ(tags["album_artist"].text, "Various");
    EXPECT_EQ(tags["composer"].text, "Comp");
    EXPECT_EQ(tags["genre"].text, "Rock");
    // Compares the first character, so that a reader which prints a total after the number, as in
    // "7/9", passes as well.
    EXPECT_EQ(tags["track"].text.substr(0, 1), "7") << tags["track"].text;
    EXPECT_EQ(tags["lyrics"].text, "one\ntwo");

    // The cover appears as an attached picture whose bytes are the picture's own.
    const ProcessResult picture =
        RunProcess({"ffmpeg", "-v", "error", "-i", file.Path().string(), "-map", "0:v:0", "-c",
                    "copy", "-f", "image2pipe", "-"});
    ASSERT_EQ(picture.status, 0) << picture.err;
    const std::vector<uint8_t> expected = ReadBytes(kSamples / "cover.jpg");
    // With "-c copy" the picture is passed on without being encoded again, and image2pipe adds no
    // container, so the output can be compared byte for byte with the source file.
    EXPECT_EQ(std::vector<uint8_t>(picture.out.begin(), picture.out.end()), expected);
    const ProcessResult codec =
        RunProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                    "stream=codec_name", "-of", "csv=p=0", file.Path().string()});
    // The csv=p=0 form leaves out the section name, so the output is the bare codec name and a
    // line break. ffmpeg's name for JPEG pictures is mjpeg.
    EXPECT_EQ(codec.out, "mjpeg\n");
}

// The box type tells which form was stored, so one name has to be present and the other absent.
// "rock" differs from the table's "Rock" in case alone: stored as an index it would read back as
// "Rock", so it has to stay text to keep its spelling.
TEST(InteropTest, GenreFromTheTableIsAnIndexAndAnyOtherTextIsText) {
    REQUIRE_FFMPEG();
    struct Case {
        const char* genre;
        const char* storedAs;
        const char* notStored;
    };
    const Case cases[] = {{"Rock", "gnre", "\xA9gen"},
                          {"Blues", "gnre", "\xA9gen"},
                          {"Chiptune", "\xA9gen", "gnre"},
                          {"rock", "\xA9gen", "gnre"}};
    for (const Case& c : cases) {
        const TempFile file = SampleCopy();
        Set(file, {"--genre", c.genre});
        const std::vector<uint8_t> bytes = file.Read();
        EXPECT_TRUE(Contains(bytes, c.storedAs)) << c.genre;
        EXPECT_FALSE(Contains(bytes, c.notStored)) << c.genre;
        EXPECT_EQ(FfprobeTags(file)["genre"].text, c.genre);
        EXPECT_EQ(ShowJson(file.Path())["genre"].text, c.genre);
        // mutagen is an extra here: without it the ffmpeg checks still run. It reports both stored
        // forms under the same key, so one lookup serves an index and a text.
        if (!MutagenPython().empty()) {
            EXPECT_EQ(MutagenItems(file)["\xC2\xA9gen"].text, c.genre);
        }
    }
}

TEST(InteropTest, ChangingTheGenreSwitchesBetweenIndexAndText) {
    REQUIRE_FFMPEG();
    // One file goes through all the steps, so each write meets the form left by the step before
    // and has to remove it. "Jazz Fusion" starts with a table name but has to be stored as text,
    // so a match on the beginning is not enough.
    const TempFile file = SampleCopy();
    const std::pair<const char*, const char*> steps[] = {
        {"Rock", "gnre"}, {"Chiptune", "\xA9gen"}, {"Jazz", "gnre"}, {"Jazz Fusion", "\xA9gen"}};
    for (const auto& [genre, storedAs] : steps) {
        Set(file, {"--genre", genre});
        const std::vector<uint8_t> bytes = file.Read();
        EXPECT_TRUE(Contains(bytes, storedAs)) << genre;
        // Picks the form that must be gone. strcmp is needed because storedAs is a plain pointer,
        // and == would compare addresses.
        EXPECT_FALSE(Contains(bytes, std::strcmp(storedAs, "gnre") == 0 ? "\xA9gen" : "gnre"))
            << genre;
        EXPECT_EQ(FfprobeTags(file)["genre"].text, genre);
        EXPECT_EQ(ShowJson(file.Path())["genre"].text, genre);
    }
}

TEST(InteropTest, TagsWrittenByTheToolReadTheSameInMutagen) {
    REQUIRE_MUTAGEN();
    // Each picture is paired with the number that mutagen's imageformat gives for its format, so a
    // cover stored under the wrong type fails even when its bytes are right.
    const std::pair<const char*, int64_t> covers[] = {{"cover.jpg", 13}, {"cover.png", 14}};
    for (const auto& [cover, format] : covers) {
        const TempFile file = SampleCopy();
        std::vector<std::string> options = kWritten;
        options.insert(options.end(),
                       {"--description", "About", "--cover", (kSamples / cover).string()});
        Set(file, options);
        const JsonValue items = MutagenItems(file);
        // mutagen names items with © as U+00A9.
        EXPECT_EQ(items["\xC2\xA9nam"].text, "Caf\xC3\xA9 \"Night\"");
        // The literal is split because a hex escape takes every hex digit that follows: in
        // "\xA9ART" the A would become part of the escape. "alb" needs the same split, while
        // "nam", "wrt", "gen" and "lyr" begin with letters that are not hex digits.
        EXPECT_EQ(items["\xC2\xA9"
                        "ART"]
                      .text,
                  "Art \xE6\xBC\xA2");
        EXPECT_EQ(items["\xC2\xA9"
                        "alb"]
                      .text,
                  "Album");
        EXPECT_EQ(items["aART"].text, "Various");
        EXPECT_EQ(items["\xC2\xA9wrt"].text, "Comp");
        EXPECT_EQ(items["\xC2\xA9gen"].text, "Rock");
        EXPECT_EQ(items["trkn"].number, 7);
        EXPECT_EQ(items["tmpo"].number, 99);
        EXPECT_EQ(items["\xC2\xA9lyr"].text, "one\ntwo");
        EXPECT_EQ(items["desc"].text, "About");
        const std::vector<uint8_t> bytes = ReadBytes(kSamples / cover);
        EXPECT_EQ(items["covr"]["format"].number, format) << cover;
        EXPECT_EQ(items["covr"]["bytes"].number, int64_t(bytes.size())) << cover;
        // Length and hash stand in for the picture's bytes, which the script does not put into its
        // JSON. HashOf has to give the same text as Python's hexdigest.
        EXPECT_EQ(items["covr"]["sha256"].text, HashOf(bytes)) << cover;
    }
}

// An export edited by another program (Python's json, which reads and writes the escaped bytes
// of a name that is not UTF-8 as surrogateescape does) and imported again; mutagen reads the
// edits, and the media and every other item are as they were.
TEST(InteropTest, AnExportEditedInPythonReadsBackInMutagen) {
    REQUIRE_MUTAGEN();
    const TempFile plain = SampleCopy();
    const TempFile odd(plain.Read(), "-\xE9t\xE9.m4a");  // Latin-1 bytes, not UTF-8
    // The list holds pointers so that Set works on these two files and not on copies. "Albun"
    // differs from the "Album" of the edit, so both files have something to change.
    for (const TempFile* file : {&plain, &odd})
        Set(*file, {"--album", "Albun", "--artist", "Band", "--track", "3"});
    const ProcessResult exported =
        Tool({"show", "--json", plain.Path().string(), odd.Path().string()});
    ASSERT_EQ(exported.status, 0) << exported.err;
    // The two files get different edits: the first loses its artist key, the second gets a null
    // track number. The assert turns the name read from JSON back into bytes and looks for that
    // file, so a name damaged on export ends the script with an error status.
    constexpr const char* kEdit = R"(
import json, os, sys
tags = json.load(sys.stdin)
assert os.path.exists(os.fsencode(tags[1]["file"])), tags[1]["file"]
for item in tags:
    item["album"] = "Album"
del tags[0]["artist"]
tags[1]["trackNumber"] = None
json.dump(tags, sys.stdout)
)";
    const ProcessResult edited = RunProcess({MutagenPython(), "-c", kEdit}, {}, exported.out);
    ASSERT_EQ(edited.status, 0) << edited.err;
    // No path is given here, so the files to change are found through the names in the JSON. The
    // odd name has therefore made the whole way through Python and back.
    const ProcessResult imported = Tool({"set", "--from-json", "-"}, {}, edited.out);
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err, "2 files changed\n");

    const std::string kCopyright = "\xC2\xA9";  // mutagen's name of the byte 0xA9
    const JsonValue first = MutagenItems(plain);
    EXPECT_EQ(first[kCopyright + "alb"].text, "Album");
    EXPECT_EQ(first[kCopyright + "ART"].text, "Band");  // absent from the edit: left alone
    EXPECT_EQ(first["trkn"].number, 3);
    const JsonValue second = MutagenItems(odd);
    EXPECT_EQ(second[kCopyright + "alb"].text, "Album");
    // A null in the import removes the item. Has is used because indexing a missing key gives a
    // value whose number is 0, which would not tell absent from zero.
    EXPECT_FALSE(second.Has("trkn"));
    EXPECT_EQ(second[kCopyright + "nam"].text, "Sample tone");
}

TEST(InteropTest, TagsWrittenByFfmpegReadRightInTheTool) {
    REQUIRE_FFMPEG();
    const TempFile file = SampleCopy();
    // The name ends in .m4a because ffmpeg chooses the container from the extension. It has to
    // differ from the input, which ffmpeg is still reading while it writes.
    const std::string output = file.Path().string() + ".ff.m4a";
    const ProcessResult run = RunProcess({"ffmpeg",    "-v",
                                          "error",     "-y",
                                          "-i",        file.Path().string(),
                                          "-c",        "copy",
                                          "-metadata", "title=Fl\xC3\xBCgel",
                                          "-metadata", "artist=Band",
                                          "-metadata", "album=Rec",
                                          "-metadata", "album_artist=Group",
                                          "-metadata", "composer=Writer",
                                          "-metadata", "date=1987",
                                          "-metadata", "genre=Jazz",
                                          "-metadata", "track=4/9",
                                          "-metadata", "lyrics=sing\nalong",
                                          "-metadata", "description=Notes",
                                          output});
    ASSERT_EQ(run.status, 0) << run.err;
    const TempFile written = TempFile::CopyOf(output);
    // No TempFile owns the path ffmpeg wrote to, so it is removed by hand, after its content has
    // been copied.
    std::filesystem::remove(output);
    const JsonValue shown = ShowJson(written.Path());
    EXPECT_EQ(shown["title"].text, "Fl\xC3\xBCgel");
    EXPECT_EQ(shown["artist"].text, "Band");
    EXPECT_EQ(shown["album"].text, "Rec");
    EXPECT_EQ(shown["albumArtist"].text, "Group");
    EXPECT_EQ(shown["composer"].text, "Writer");
    EXPECT_EQ(shown["year"].text, "1987");
    EXPECT_EQ(shown["genre"].text, "Jazz");
    // The tag was given as "4/9"; the tool reports the part before the slash as a number.
    EXPECT_EQ(shown["trackNumber"].number, 4);
    EXPECT_EQ(shown["lyrics"].text, "sing\nalong");
    EXPECT_EQ(shown["description"].text, "Notes");
    EXPECT_EQ(shown["durationMs"].number, 2000);
}

// In this raw string the backslashes reach Python as they are, and Python resolves them. Its \x
// takes exactly two digits, so "\xa9ART" needs no split here. The script takes the file and then
// the picture as arguments.
constexpr const char* kMutagenWrite = R"(
import sys
import mutagen.mp4 as m
f = m.MP4(sys.argv[1])
t = f.tags
t["\xa9nam"] = ["T\u00eftel \U0001F600"]
t["\xa9ART"] = ["Artiste"]
t["\xa9alb"] = ["Disque"]
t["aART"] = ["Ensemble"]
t["\xa9wrt"] = ["Auteur"]
t["\xa9day"] = ["2001"]
t["\xa9gen"] = ["Ambient Dub"]
t["trkn"] = [(3, 10)]
t["tmpo"] = [128]
t["\xa9lyr"] = ["words\nmore"]
t["desc"] = ["Blurb"]
t["covr"] = [m.MP4Cover(open(sys.argv[2], "rb").read(), imageformat=m.MP4Cover.FORMAT_PNG)]
f.save()
)";

TEST(InteropTest, TagsWrittenByMutagenReadRightInTheTool) {
    REQUIRE_MUTAGEN();
    const TempFile file = SampleCopy();
    const std::string png = (kSamples / "cover.png").string();
    const ProcessResult run =
        RunProcess({MutagenPython(), "-c", kMutagenWrite, file.Path().string(), png});
    ASSERT_EQ(run.status, 0) << run.err;
    const JsonValue shown = ShowJson(file.Path());
    // The same characters in UTF-8: U+00EF is C3 AF, and U+1F600, beyond the 16-bit range, takes
    // the four bytes F0 9F 98 80.
    EXPECT_EQ(shown["title"].text, "T\xC3\xAFtel \xF0\x9F\x98\x80");
    EXPECT_EQ(shown["artist"].text, "Artiste");
    EXPECT_EQ(shown["album"].text, "Disque");
    EXPECT_EQ(shown["albumArtist"].text, "Ensemble");
    EXPECT_EQ(shown["composer"].text, "Auteur");
    EXPECT_EQ(shown["year"].text, "2001");
    EXPECT_EQ(shown["genre"].text, "Ambient Dub");
    EXPECT_EQ(shown["trackNumber"].number, 3);
    EXPECT_EQ(shown["tempo"].number, 128);
    EXPECT_EQ(shown["lyrics"].text, "words\nmore");
    EXPECT_EQ(shown["description"].text, "Blurb");
    const std::vector<uint8_t> bytes = ReadBytes(png);
    EXPECT_EQ(shown["cover"]["kind"].text, "png");
    EXPECT_EQ(shown["cover"]["sha256"].text, HashOf(bytes));
}

// The top-level boxes of a file, as (type, offset).
std::vector<std::pair<std::string, uint64_t>> TopLevelBoxes(const std::vector<uint8_t>& bytes) {
    std::vector<std::pair<std::string, uint64_t>> boxes;
    uint64_t pos = 0;
    // A box header takes 8 bytes, 4 of size and 4 of type. pos never passes the end, so the
    // subtraction cannot wrap around; a shorter rest ends the walk.
    while (bytes.size() - pos >= 8) {
        // The size is big-endian and counts the header: 00 00 00 20 is 32, so the next box starts
        // 32 bytes on. The casts come before the shifts because a byte of 0x80 or more shifted by
        // 24 would not fit an int.
        uint64_t size = uint64_t(bytes[pos]) << 24 | uint64_t(bytes[pos + 1]) << 16 |
                        uint64_t(bytes[pos + 2]) << 8 | bytes[pos + 3];
        boxes.emplace_back(
            std::string(bytes.begin() + long(pos) + 4, bytes.begin() + long(pos) + 8), pos);
        // The box is already listed when its size is checked. A size below 8, such as 0 for "to
        // the end of the file" or 1 for a 64-bit size, still leaves its type and offset in the
        // result, but nothing after it is walked.
        if (size < 8 || size > bytes.size() - pos)
            break;
        pos += size;
    }
    return boxes;
}

// Gives the first box of that type, or 0 when there is none. Since 0 is also the offset of the
// first box, this suits types that do not open the file, such as mdat.
uint64_t OffsetOf(const std::vector<uint8_t>& bytes, const std::string& type) {
    for (const auto& [name, offset] : TopLevelBoxes(bytes))
        if (name == type)
            return offset;
    return 0;
}

// Each stream is decoded, not copied, and the decoded data is hashed. A movie box that points at
// the wrong place after a move would therefore show as another digest or as a decoding error.
std::vector<std::string> StreamDigests(const TempFile& file, int streams) {
    std::vector<std::string> digests;
    for (int i = 0; i < streams; ++i) {
        const ProcessResult run = RunProcess({"ffmpeg", "-v", "error", "-i", file.Path().string(),
                                              "-map", "0:" + std::to_string(i), "-f", "md5", "-"});
        EXPECT_EQ(run.status, 0) << run.err;
        // ffmpeg can report damaged data and still exit with 0, so its error output has to be
        // empty too.
        EXPECT_EQ(run.err, "") << "stream " << i;
        digests.push_back(run.out);
    }
    return digests;
}

// ffprobe prints one line per stream. A failed run gives no lines and so 0, which the caller
// refuses.
int StreamCount(const TempFile& file) {
    const ProcessResult run = RunProcess({"ffprobe", "-v", "error", "-show_entries", "stream=index",
                                          "-of", "csv=p=0", file.Path().string()});
    return int(LineCount(run.out));
}

// A copy of `source` rewritten by ffmpeg with the movie box in front of the media.
TempFile MovieFirstCopy(const std::filesystem::path& source) {
    const TempFile input = TempFile::CopyOf(source);
    const std::string output = input.Path().string() + source.extension().string();
    // "-map 0" keeps every stream, where ffmpeg would otherwise choose one of each kind.
    // "+faststart" puts the movie box ahead of the media once the file is written.
    const ProcessResult run =
        RunProcess({"ffmpeg", "-v", "error", "-y", "-i", input.Path().string(), "-map", "0", "-c",
                    "copy", "-movflags", "+faststart", output});
    EXPECT_EQ(run.status, 0) << run.err;
    TempFile copy = TempFile::CopyOf(output);
    std::filesystem::remove(output);
    return copy;
}

TEST(InteropTest, EveryStreamDecodesTheSameAfterACommitThatMovesTheMedia) {
    REQUIRE_FFMPEG();
    // Large enough that the grown movie box cannot stay in its old space: media behind it has to
    // move.
    const TempFile blob = PatternFile(150000, 5);
    struct Case {
        const char* name;
        TempFile file;
        bool mediaMoves;
    };
    Case cases[] = {
        {"sample, movie box last", SampleCopy(), false},
        {"sample, movie box first", MovieFirstCopy(kSamples / "sample.m4a"), true},
        {"video and audio, movie box first", MovieFirstCopy(kTestData / "video_audio.mp4"), true},
        {"video and audio, movie box last", TempFile::CopyOf(kTestData / "video_audio.mp4"), false},
    };
    for (Case& c : cases) {
        // Counted before the commit and used again after it, because ffmpeg shows the new cover as
        // a stream of its own, which has no digest to compare with.
        const int streams = StreamCount(c.file);
        ASSERT_GT(streams, 0) << c.name;
        const std::vector<std::string> before = StreamDigests(c.file, streams);
        const uint64_t mdatBefore = OffsetOf(c.file.Read(), "mdat");
        Set(c.file, {"--private-a", blob.Path().string(), "--cover",
                     (kSamples / "cover.png").string(), "--title", "Moved"});
        const uint64_t mdatAfter = OffsetOf(c.file.Read(), "mdat");
        // Makes sure that the case does what its name says. Without this check the digests could
        // agree just because nothing had moved.
        EXPECT_EQ(mdatAfter != mdatBefore, c.mediaMoves) << c.name;
        EXPECT_EQ(StreamDigests(c.file, streams), before) << c.name;
        EXPECT_EQ(ShowJson(c.file.Path())["title"].text, "Moved") << c.name;
        EXPECT_EQ(ShowJson(c.file.Path())["privateA"]["bytes"].number, 150000) << c.name;
    }
}

// mutagen, like TagLib and kid3, stores a rating it is given as text ("80"): the tool reads
// the number and writes the new one as text, which mutagen reads back.
TEST(InteropTest, RatingStoredAsTextByMutagenIsReadAndWrittenAsText) {
    REQUIRE_MUTAGEN();
    const TempFile file = SampleCopy();
    const char* write =
        "import sys, mutagen.mp4\n"
        "f = mutagen.mp4.MP4(sys.argv[1]); f['rate'] = ['80']; f.save()\n";
    ASSERT_EQ(RunProcess({MutagenPython(), "-c", write, file.Path().string()}).status, 0);
    EXPECT_EQ(ShowJson(file.Path())["rating"].number, 80);
    Set(file, {"--rating", "95"});
    EXPECT_EQ(ShowJson(file.Path())["rating"].number, 95);
    // Checks the stored type as well as the value: a number would come through the script as a
    // JSON number and leave this text empty.
    EXPECT_EQ(MutagenItems(file)["rate"].text, "95");
}

}  // namespace
}  // namespace mp4tag::test
