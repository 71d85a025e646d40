// set --from-json with show --json's `chapters`: the list written in the same commit as the
// tags, read back the same by ffprobe and mutagen with the media unchanged; an absent key keeps
// the chapters, an empty array removes them, and a list the file cannot take is refused whole
// with the chapter's line named.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/ChapterFiles.h"

namespace mp4tag::test {
namespace {

// show --json of `from`, its file name made `to`'s.
std::string ShownFor(const TempFile& from, const TempFile& to) {
    const ProcessResult shown = Tool({"show", "--json", from.Path().string()});
    EXPECT_EQ(shown.status, 0) << shown.err;
    std::string json = shown.out;
    const std::string name = JsonStringOf(from.Path().string());
    json.replace(json.find(name), name.size(), JsonStringOf(to.Path().string()));
    return json;
}

ProcessResult SetFromJson(const std::string& json, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"set", "--from-json", "-"};
    args.insert(args.end(), more.begin(), more.end());
    return Tool(args, {}, json);
}

// A book whose QuickTime chapters are hidden (its chap reference renamed): the Nero list alone.
TempFile NeroBook(const std::vector<PeerChapter>& chapters, bool faststart = false) {
    TempFile book = FfmpegBook(chapters, faststart);
    ReplaceFirst(book, "chap", "hint");
    return book;
}

const std::vector<PeerChapter> kThree = {{0, "Opening"}, {6500, "Caf\xC3\xA9"}, {13000, "End"}};

// One book's tags and chapters onto a book without chapters, with the moov last and first
// (where the chpl box moves the media behind it); a second import of the same JSON changes
// nothing.
TEST(ChaptersFromJson, ShowJsonGivesAnotherBookItsTagsAndChapters) {
    REQUIRE_FFMPEG_TOOLS();
    REQUIRE_MUTAGEN_PYTHON();
    for (const bool faststart : {false, true}) {
        SCOPED_TRACE(faststart ? "moov first" : "moov last");
        const TempFile from = FfmpegBook(kThree);
        Set(from, {"--title", "Copied title", "--artist", "Reader"});
        const TempFile to = FfmpegBook({}, faststart);
        const std::string media = MediaDigest(to);
        const std::string json = ShownFor(from, to);
        const ProcessResult set = SetFromJson(json);
        ASSERT_EQ(set.status, 0) << set.err;
        EXPECT_EQ(ToolChapters(to.Path()), WithForm(kThree, "both"));
        EXPECT_EQ(FfprobeChapters(to.Path()), kThree);
        EXPECT_EQ(MutagenChapters(to.Path()), kThree);
        const JsonValue shown = ShowJson(to.Path());
        EXPECT_EQ(shown["title"].text, "Copied title");
        EXPECT_EQ(shown["artist"].text, "Reader");
        EXPECT_EQ(MediaDigest(to), media);

        const std::string written = ReadText(to.Path());
        const ProcessResult again = SetFromJson(json);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(ReadText(to.Path()), written);
    }
}

// The tags and the chapters are one commit: as many waits for the disk as the tags alone.
TEST(ChaptersFromJson, TagsAndChaptersAreOneCommit) {
    REQUIRE_FFMPEG_TOOLS();
    if (!CanRun({"strace", "-V"}))
        GTEST_SKIP() << "strace not installed (apt-get install strace)";
    const TempFile tagsOnly = FfmpegBook({});
    const TempFile both = FfmpegBook({});
    const std::string chapters = R"(, "chapters": [{"startMs": 0, "title": "One"}])";
    auto json = [](const TempFile& file, const std::string& more) {
        return "[{\"file\": " + JsonStringOf(file.Path().string()) + ", \"title\": \"Synced\"" +
               more + "}]";
    };
    const size_t alone = SyncCalls({"set", "--from-json", "-"}, json(tagsOnly, ""));
    EXPECT_GT(alone, 0u);
    EXPECT_EQ(SyncCalls({"set", "--from-json", "-"}, json(both, chapters)), alone);
    EXPECT_EQ(ShowJson(both.Path())["title"].text, "Synced");
    EXPECT_EQ(ToolChapters(both.Path()), WithForm({{0, "One"}}, "both"));
}

// Without the key the chapters stay; an empty array removes them, which --dry-run only shows.
TEST(ChaptersFromJson, AnAbsentKeyKeepsThemAndAnEmptyArrayRemovesThem) {
    REQUIRE_FFMPEG_TOOLS();
    REQUIRE_MUTAGEN_PYTHON();
    const TempFile book = NeroBook(kThree);
    const std::string media = MediaDigest(book);
    const std::string name = JsonStringOf(book.Path().string());
    const ProcessResult titled = SetFromJson("[{\"file\": " + name + ", \"title\": \"New\"}]");
    ASSERT_EQ(titled.status, 0) << titled.err;
    EXPECT_EQ(ShowJson(book.Path())["title"].text, "New");
    EXPECT_EQ(ToolChapters(book.Path()), WithForm(kThree, "nero"));

    const std::string removal = "[{\"file\": " + name + ", \"chapters\": []}]";
    const std::string before = ReadText(book.Path());
    const ProcessResult dry = SetFromJson(removal, {"--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("Chapters:"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("3 (Nero) -> (none)"), std::string::npos) << dry.out;
    EXPECT_EQ(ReadText(book.Path()), before);

    const ProcessResult removed = SetFromJson(removal);
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(ToolChapters(book.Path()), std::vector<ToolChapter>{});
    EXPECT_EQ(FfprobeChapters(book.Path()), std::vector<PeerChapter>{});
    EXPECT_EQ(MutagenChapters(book.Path()), std::vector<PeerChapter>{});
    EXPECT_EQ(ShowJson(book.Path())["title"].text, "New");
    EXPECT_EQ(MediaDigest(book), media);
}

// A file that keeps both forms gets the list in both, its text track replaced, with the tags
// in the same commit.
TEST(ChaptersFromJson, AFileWithBothFormsGetsTheListInBoth) {
    REQUIRE_FFMPEG_TOOLS();
    const TempFile book = FfmpegBook({{0, "One"}, {1000, "Two"}});
    const std::string media = MediaDigest(book);
    const ProcessResult set =
        SetFromJson("[{\"file\": " + JsonStringOf(book.Path().string()) +
                    R"(, "title": "T", "chapters": [{"startMs": 0, "title": "New"}]}])");
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(ToolChapters(book.Path()), WithForm({{0, "New"}}, "both"));
    EXPECT_EQ(FfprobeChapters(book.Path()), (std::vector<PeerChapter>{{0, "New"}}));
    EXPECT_EQ(ShowJson(book.Path())["title"].text, "T");
    EXPECT_EQ(MediaDigest(book), media);
}

// Each row's text is the entries of the book's chapters array, the first on line 4 of the JSON.
class ChaptersFromJsonRefused : public testing::TestWithParam<RefusedList> {};

// Each list is refused before any file changes: neither file of the JSON is written, not even
// the other file's tags or this one's title.
TEST_P(ChaptersFromJsonRefused, IsAUsageErrorNamingTheChapterAndWritesNothing) {
    REQUIRE_FFMPEG_TOOLS();
    static const TempFile source = NeroBook({{0, "Kept"}});
    const TempFile other = TempFile::CopyOf(source.Path());
    const TempFile book = TempFile::CopyOf(source.Path());
    const std::string otherBefore = ReadText(other.Path());
    const std::string before = ReadText(book.Path());
    const std::string json = "[{\"file\": " + JsonStringOf(other.Path().string()) +
                             ", \"title\": \"Other\"},\n"
                             " {\"file\": " +
                             JsonStringOf(book.Path().string()) +
                             ", \"title\": \"Changed\",\n"
                             "  \"chapters\": [\n" +
                             GetParam().text + "]}]\n";
    const ProcessResult run = SetFromJson(json);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_EQ(ReadText(book.Path()), before);
    EXPECT_EQ(ReadText(other.Path()), otherBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ChaptersFromJsonRefused,
    testing::Values(
        RefusedList{
            "Unsorted",
            "{\"startMs\": 5000, \"title\": \"A\"},\n{\"startMs\": 1000, \"title\": \"B\"}",
            "line 2: chapters: line 5: starts at 00:00:01.000, not after the chapter before "
            "it (00:00:05.000)"},
        RefusedList{"Duplicate",
                    "{\"startMs\": 1000, \"title\": \"A\"},\n\n{\"start\": \"00:00:01.000\", "
                    "\"title\": \"B\"}",
                    "line 2: chapters: line 6: starts at 00:00:01.000"},
        RefusedList{"EmptyTitle",
                    "{\"startMs\": 0, \"title\": \"A\"},\n{\"startMs\": 2000, \"title\": \"\"}",
                    "line 2: chapters: line 5: no title"},
        RefusedList{"NoStart", "{\"title\": \"A\"}",
                    "line 2: chapters: line 4: a chapter needs \"startMs\" or \"start\""},
        RefusedList{"TitleTooLong",
                    "{\"startMs\": 0, \"title\": \"" + std::string(256, 'x') + "\"}",
                    "line 2: chapters: line 4: the title is longer than 255 bytes"}),
    RefusedListName);

// A start at or past the file's own end is found when the file is opened: the file is not
// written, and the run stops there as for a value the plug-in refuses.
TEST(ChaptersFromJson, AStartPastTheFilesEndIsAUsageErrorAndWritesNothing) {
    REQUIRE_FFMPEG_TOOLS();
    const TempFile book = NeroBook({{0, "Kept"}});
    const TempFile after = FfmpegBook({});
    const std::string before = ReadText(book.Path());
    const std::string afterBefore = ReadText(after.Path());
    const std::string json = "[{\"file\": " + JsonStringOf(book.Path().string()) +
                             ", \"title\": \"Changed\", \"chapters\": [\n"
                             "  {\"startMs\": 0, \"title\": \"A\"},\n"
                             "  {\"startMs\": 21000, \"title\": \"B\"}]},\n"
                             " {\"file\": " +
                             JsonStringOf(after.Path().string()) + ", \"title\": \"Later\"}]";
    const ProcessResult run = SetFromJson(json);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("chapters: line 3: starts at 00:00:21.000, at or past the end of the "
                           "file (00:00:2"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadText(book.Path()), before);
    EXPECT_EQ(ReadText(after.Path()), afterBefore);
}

}  // namespace
}  // namespace mp4tag::test
