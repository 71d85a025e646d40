// mp4tag chapters and the chapters of show, on files ffmpeg made with both forms, and on the
// same files with one form taken away or the two made to disagree; ffprobe and mutagen read the
// same lists.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/ChapterFiles.h"

namespace mp4tag::test {
namespace {

// Chapter lists go into FfmpegBook as start times in milliseconds with titles, and the tests
// compare what the tool prints, or what ToolChapters reads from it, with those same lists. The
// file made holds the list in two forms, so a test gets a file with one form by renaming a box
// type in place, and a file that disagrees with itself by overwriting one title. WithForm turns a
// plain list into the expected one by naming the form. The start at 12500 is not a whole second,
// so it also checks the milliseconds.
const std::vector<PeerChapter> kBook = {
    {0, "Opening"}, {5000, "Middle \xC3\xA9"}, {12500, "Last words"}};

TEST(ToolChapters, BothFormsThatAgreeAreOneList) {
    REQUIRE_FFMPEG_TOOLS();
    REQUIRE_MUTAGEN_PYTHON();
    // The text track's samples lie outside the moov, so their place in the file depends on which
    // comes first; both layouts must give one list.
    for (const bool faststart : {false, true}) {
        SCOPED_TRACE(faststart ? "moov first" : "moov last");
        const TempFile book = FfmpegBook(kBook, faststart);
        // The peers are asked first, so a failure here points to the file ffmpeg made and not to
        // the tool.
        EXPECT_EQ(FfprobeChapters(book.Path()), kBook);
        EXPECT_EQ(MutagenChapters(book.Path()), kBook);
        EXPECT_EQ(ToolChapters(book.Path()), WithForm(kBook, "both"));
        const ProcessResult run = Tool({"chapters", book.Path().string()});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out,
                  "00:00:00.000 Opening\n00:00:05.000 Middle \xC3\xA9\n00:00:12.500 Last words\n");
        EXPECT_EQ(run.err, "");
    }
}

// Both spellings of a form are kept because show prints "Nero" where the chapters listing says
// "nero".
struct OneForm {
    const char* name;
    const char* from;  // the box type renamed away
    // As long as `from`, four characters, so no box size or offset changes.
    const char* to;
    const char* form;  // the form left
};

class ToolChaptersOneForm : public testing::TestWithParam<OneForm> {};

TEST_P(ToolChaptersOneForm, IsListedWithItsForm) {
    REQUIRE_FFMPEG_TOOLS();
    const TempFile book = FfmpegBook(kBook);
    ReplaceFirst(book, GetParam().from, GetParam().to);
    EXPECT_EQ(ToolChapters(book.Path()), WithForm(kBook, GetParam().form));
    const ProcessResult shown = Tool({"show", book.Path().string()});
    EXPECT_NE(shown.out.find("Chapters:     3 (" + std::string(GetParam().name) + ")\n"),
              std::string::npos)
        << shown.out;
}

// Renaming chap to hint leaves no track reference that names a chapter track, so only the chpl
// list counts; renaming chpl to free turns that list into padding, so only the text track is left.
INSTANTIATE_TEST_SUITE_P(Forms, ToolChaptersOneForm,
                         testing::Values(OneForm{"Nero", "chap", "hint", "nero"},
                                         OneForm{"QuickTime", "chpl", "free", "quicktime"}),
                         [](const testing::TestParamInfo<OneForm>& info) {
                             return std::string(info.param.name);
                         });

TEST(ToolChapters, FormsThatDisagreeAreBothShownWithAWarning) {
    REQUIRE_FFMPEG_TOOLS();
    const TempFile book = FfmpegBook(kBook);
    // With the moov last, the text track's samples come first in the file.
    ReplaceFirst(book, "Opening", "Opened!");
    std::vector<ToolChapter> expected = WithForm(kBook, "nero");
    std::vector<PeerChapter> quickTime = kBook;
    // Seven bytes, like "Opening", so the sample keeps its size; the copy in the Nero list is not
    // touched.
    quickTime[0].second = "Opened!";
    for (const ToolChapter& chapter : WithForm(quickTime, "quicktime"))
        expected.push_back(chapter);
    EXPECT_EQ(ToolChapters(book.Path()), expected);
    const ProcessResult run = Tool({"chapters", book.Path().string()});
    // A disagreement is a warning and no failure: both lists go to standard output, the warning to
    // standard error.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "# nero\n00:00:00.000 Opening\n00:00:05.000 Middle \xC3\xA9\n00:00:12.500 Last "
              "words\n# quicktime\n00:00:00.000 Opened!\n00:00:05.000 Middle \xC3\xA9\n"
              "00:00:12.500 Last words\n");
    EXPECT_NE(run.err.find("lists differ"), std::string::npos) << run.err;
    const ProcessResult shown = Tool({"show", book.Path().string()});
    EXPECT_NE(shown.out.find("3 Nero, 3 QuickTime (the lists differ)"), std::string::npos)
        << shown.out;
}

TEST(ToolChapters, ShowJsonCarriesTheList) {
    REQUIRE_FFMPEG_TOOLS();
    const TempFile book = FfmpegBook(kBook);
    const JsonValue shown = ShowJson(book.Path());
    const JsonValue& chapters = shown["chapters"];
    ASSERT_EQ(chapters.items.size(), kBook.size());
    for (size_t i = 0; i < kBook.size(); ++i) {
        EXPECT_EQ(chapters.items[i]["startMs"].number, kBook[i].first);
        EXPECT_EQ(chapters.items[i]["title"].text, kBook[i].second);
        EXPECT_EQ(chapters.items[i]["form"].text, "both");
    }
    EXPECT_EQ(chapters.items[2]["start"].text, "00:00:12.500");
    // A file without chapters has no such member.
    const TempFile plain = SampleCopy();
    EXPECT_EQ(ShowJson(plain.Path())["chapters"].type, JsonValue::TypeNull);
}

TEST(ToolChapters, SeveralFilesEachUnderItsName) {
    REQUIRE_FFMPEG_TOOLS();
    const TempFile book = FfmpegBook({{0, "One"}, {1000, "Two"}});
    const TempFile plain = SampleCopy();
    // The missing file stands between two good ones, so the third heading proves that the tool
    // goes on after an error.
    const std::string missing = plain.Path().string() + ".missing";
    const ProcessResult run =
        Tool({"chapters", book.Path().string(), missing, plain.Path().string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "# " + book.Path().string() + "\n00:00:00.000 One\n00:00:01.000 Two\n# " +
                           plain.Path().string() + "\n");
    EXPECT_NE(run.err.find(missing), std::string::npos) << run.err;
    const ProcessResult json =
        Tool({"chapters", "--json", book.Path().string(), plain.Path().string()});
    JsonValue value;
    ASSERT_TRUE(JsonReader::Parse(json.out, value)) << json.out;
    ASSERT_EQ(value.items.size(), 2u);
    EXPECT_EQ(value.items[0]["file"].text, book.Path().string());
    EXPECT_EQ(value.items[0]["chapters"].items.size(), 2u);
    EXPECT_EQ(value.items[1]["chapters"].items.size(), 0u);
}

}  // namespace
}  // namespace mp4tag::test
