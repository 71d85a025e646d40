// chapters --set, --from-json, --remove, --form and --dry-run: both forms written in the tool's
// one commit, read back the same by ffprobe, mutagen and exiftool, the sound unchanged, the text
// track gone with its samples once removed, and a list the file cannot take refused whole with
// the line named.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tools/ChapterFiles.h"

namespace mp4tag::test {
namespace {

ProcessResult SetChapters(const TempFile& file, const std::string& text,
                          std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"chapters", file.Path().string(), "--set", "-"};
    args.insert(args.end(), more.begin(), more.end());
    return Tool(args, {}, text);
}

const std::vector<PeerChapter> kFour = {
    {0, "Prologue"}, {4000, "Chapter \xC3\xA9one"}, {9500, "Two"}, {15250, "Epilogue"}};
const std::string kFourText =
    "00:00:00.000 Prologue\n00:00:04.000 Chapter \xC3\xA9one\n# a comment\n\n"
    "00:00:09.5 Two\n00:00:15.250 Epilogue\n";

// Both forms as the peers read them: ffprobe (which prefers the text track), mutagen (chpl)
// and exiftool (each form on its own).
void ExpectPeersRead(const TempFile& book, const std::vector<PeerChapter>& list) {
    EXPECT_EQ(FfprobeChapters(book.Path()), list);
    EXPECT_EQ(MutagenChapters(book.Path()), list);
    if (!HaveExiftool())
        return;
    const ExiftoolLists exif = ExiftoolChapters(book.Path());
    EXPECT_EQ(exif.nero, list);
    EXPECT_EQ(exif.quickTime, list);
}

// A book of ffmpeg's (both forms, the samples inside its one mdat) listed, given four
// chapters, emptied and given them again; after each step the peers read what the tool lists,
// the sound is as it was, and a removal leaves no text track and no byte of its samples.
TEST(ToolChaptersEdit, ReplaceRemoveAddReadBackByPeers) {
    REQUIRE_FFMPEG_TOOLS();
    REQUIRE_MUTAGEN_PYTHON();
    for (const bool faststart : {false, true}) {
        SCOPED_TRACE(faststart ? "moov first" : "moov last");
        const TempFile book = FfmpegBook({{0, "Old one"}, {2000, "Old two"}}, faststart);
        const std::string media = MediaDigest(book);
        ASSERT_EQ(SetChapters(book, kFourText).status, 0);
        EXPECT_EQ(ToolChapters(book.Path()), WithForm(kFour, "both"));
        ExpectPeersRead(book, kFour);
        EXPECT_EQ(MediaDigest(book), media);

        const ProcessResult removed = Tool({"chapters", book.Path().string(), "--remove"});
        ASSERT_EQ(removed.status, 0) << removed.err;
        EXPECT_EQ(ToolChapters(book.Path()), std::vector<ToolChapter>{});
        ExpectPeersRead(book, {});
        EXPECT_EQ(FfprobeStreams(book.Path()), std::vector<std::string>{"audio"});
        EXPECT_EQ(MediaDigest(book), media);
        const std::string text = ReadText(book.Path());
        EXPECT_EQ(text.find("Old one"), std::string::npos);
        EXPECT_EQ(text.find("Prologue"), std::string::npos);

        ASSERT_EQ(SetChapters(book, kFourText).status, 0);
        ExpectPeersRead(book, kFour);
        EXPECT_EQ(MediaDigest(book), media);
    }
}

TEST(ToolChaptersEdit, JsonOfOneFileGivesAnotherItsChapters) {
    REQUIRE_FFMPEG_TOOLS();
    const TempFile book = FfmpegBook({{0, "A \"quoted\" title"}, {7000, "B"}});
    const TempFile plain = FfmpegBook({});
    const ProcessResult listed = Tool({"chapters", "--json", book.Path().string()});
    ASSERT_EQ(listed.status, 0);
    const ProcessResult set =
        Tool({"chapters", plain.Path().string(), "--from-json", "-"}, {}, listed.out);
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(ToolChapters(plain.Path()),
              WithForm({{0, "A \"quoted\" title"}, {7000, "B"}}, "both"));
}

TEST(ToolChaptersEdit, DryRunAndTheSameListWriteNothing) {
    REQUIRE_FFMPEG_TOOLS();
    const TempFile plain = FfmpegBook({});
    const std::string before = ReadText(plain.Path());
    const ProcessResult dry = SetChapters(plain, "0:00:00 One\n0:00:01.5 Two\n", {"--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("00:00:01.500 Two"), std::string::npos) << dry.out;
    EXPECT_EQ(ReadText(plain.Path()), before);
    ASSERT_EQ(SetChapters(plain, "0:00:00 One\n").status, 0);
    const std::string written = ReadText(plain.Path());
    EXPECT_NE(written, before);
    ASSERT_EQ(SetChapters(plain, "00:00:00.000 One\n").status, 0);
    EXPECT_EQ(ReadText(plain.Path()), written);
}

// One form on request: the other keeps its list, and the tool shows both as they differ;
// the QuickTime form removed alone takes the text track and leaves the chpl list.
TEST(ToolChaptersEdit, OneFormOnRequestLeavesTheOther) {
    REQUIRE_FFMPEG_TOOLS();
    const TempFile book = FfmpegBook({{0, "One"}, {1000, "Two"}});
    const ProcessResult nero = SetChapters(book, "00:00:00 New\n", {"--form", "nero"});
    ASSERT_EQ(nero.status, 0) << nero.err;
    std::vector<ToolChapter> expected = WithForm({{0, "New"}}, "nero");
    for (const ToolChapter& chapter : WithForm({{0, "One"}, {1000, "Two"}}, "quicktime"))
        expected.push_back(chapter);
    EXPECT_EQ(ToolChapters(book.Path()), expected);

    const ProcessResult quickTime = SetChapters(book, "00:00:00 New\n", {"--form", "quicktime"});
    ASSERT_EQ(quickTime.status, 0) << quickTime.err;
    EXPECT_EQ(ToolChapters(book.Path()), WithForm({{0, "New"}}, "both"));
    EXPECT_EQ(FfprobeChapters(book.Path()), (std::vector<PeerChapter>{{0, "New"}}));

    const ProcessResult removed =
        Tool({"chapters", book.Path().string(), "--remove", "--form", "quicktime"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(ToolChapters(book.Path()), WithForm({{0, "New"}}, "nero"));
    EXPECT_EQ(FfprobeStreams(book.Path()), std::vector<std::string>{"audio"});
    const ProcessResult unknown = SetChapters(book, "00:00:00 New\n", {"--form", "chpl"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("give both, nero or quicktime"), std::string::npos) << unknown.err;
}

// The lists the new one is compared with are read on the open that commits it: the file is
// opened for reading once (the commit opens it for its writes), not a second time whose file
// another writer may have changed since the comparison.
TEST(ToolChaptersEdit, ReadsTheListsOnTheOpenThatWrites) {
    REQUIRE_FFMPEG_TOOLS();
    if (!CanRun({"strace", "-V"}))
        GTEST_SKIP() << "strace not installed (apt-get install strace)";
    const TempFile book = FfmpegBook({{0, "Old one"}, {2000, "Old two"}}, false);
    const std::string path = "\"" + book.Path().string() + "\", O_";
    const std::vector<std::string> args = {"chapters", book.Path().string(), "--set", "-"};
    EXPECT_EQ(TracedCalls(args, "openat", path + "RDONLY", kFourText), 1u);
    EXPECT_EQ(FfprobeChapters(book.Path()), kFour);
}

class ToolChaptersRefused : public testing::TestWithParam<RefusedList> {};

TEST_P(ToolChaptersRefused, IsAUsageErrorNamingTheLineAndWritesNothing) {
    REQUIRE_FFMPEG_TOOLS();
    static const TempFile source = FfmpegBook({{0, "Kept"}});
    TempFile book = TempFile::CopyOf(source.Path());
    ReplaceFirst(book, "chap", "hint");
    const std::string before = ReadText(book.Path());
    const ProcessResult run = SetChapters(book, GetParam().text);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_EQ(ReadText(book.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ToolChaptersRefused,
    testing::Values(
        RefusedList{"Unsorted", "00:00:05 A\n00:00:01 B\n",
                    "line 2: starts at 00:00:01.000, not after"},
        RefusedList{"Duplicate", "00:00:01 A\n\n00:00:01.000 B\n",
                    "line 3: starts at 00:00:01.000"},
        RefusedList{"EmptyTitle", "00:00:00 A\n00:00:02   \n", "line 2: no title"},
        RefusedList{"NoStart", "00:00:00 A\nintro B\n", "line 2: 'intro' is not a start"},
        RefusedList{"PastTheEnd", "00:00:00 A\n00:00:19.000 B\n00:00:21.000 C\n",
                    "line 3: starts at 00:00:21.000, at or past the end of the file (00:00:2"},
        RefusedList{"TitleTooLong", "00:00:00 " + std::string(256, 'x') + "\n",
                    "line 1: the title is longer than 255 bytes"}),
    RefusedListName);

}  // namespace
}  // namespace mp4tag::test
