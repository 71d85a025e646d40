// The chpl list written in the same commit as the items: added behind the udta's children,
// replaced in place, removed, with the chunk offsets following the media wherever it moves and
// the item list beside it untouched.

#include "mp4/metadata/ChapterWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metadata/ChapterSupport.h"
#include "metadata/WriterSupport.h"
#include "mp4/boxes/Mp4File.h"
#include "mp4/metadata/ChapterReader.h"
#include "mp4/metadata/Commit.h"
#include "support/MemoryStream.h"

namespace mp4tag::test {
namespace {

const std::vector<Chapter> kFour = {
    {0, "One"}, {1000, "Two \xC3\xA9"}, {2500, std::string(255, 't')}, {4999, "Four"}};

struct Start {
    const char* name;
    Bytes file;
};

class ChapterWriterLayouts : public testing::TestWithParam<Start> {};

// Added, replaced by a shorter list, replaced by a longer one, removed: each time the media is
// where the chunk offset says and the item list reads as before.
TEST_P(ChapterWriterLayouts, AddReplaceRemoveKeepTheMediaAndTheItems) {
    Bytes file = GetParam().file;
    const TagItemList itemsBefore = ReadAll(file);
    for (const std::vector<Chapter>& list :
         {kFour, std::vector<Chapter>{{0, "Only"}}, kFour, std::vector<Chapter>{}}) {
        ASSERT_EQ(CommitChapters(file, list), TagResultOk);
        const FileChapters read = ReadBack(file);
        EXPECT_EQ(read.nero.present, !list.empty());
        EXPECT_EQ(read.nero.chapters, list);
        EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
        const TagItemList itemsAfter = ReadAll(file);
        ASSERT_EQ(itemsAfter.size(), itemsBefore.size());
        for (size_t i = 0; i < itemsBefore.size(); ++i)
            EXPECT_EQ(TextOf(itemsAfter[i].get()), TextOf(itemsBefore[i].get()));
    }
    EXPECT_FALSE(FindBox(file, "moov.udta.chpl").has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Files, ChapterWriterLayouts,
    testing::Values(
        Start{"MoovFirstWithItems", MovieFile({Udta({Item(C("nam"), 1, Str("abc"))})})},
        Start{"MoovFirstNoUdta", MovieFile({})}, Start{"MoovLastNoUdta", MovieFileMoovLast({})},
        Start{"UdtaWithOtherBoxes",
              MovieFile({Box("udta", {}, {Box("name", Str("x")), Box("chpl", FullHeader(1))})})},
        Start{"EmptyUdta", MovieFile({Box("udta")})}),
    [](const testing::TestParamInfo<Start>& info) { return std::string(info.param.name); });

TEST(ChapterWriter, WritesTheBoxPeersRead) {
    std::vector<uint8_t> box;
    ASSERT_EQ(BuildNeroBox({{1500, "A"}}, box), TagResultOk);
    EXPECT_EQ(box, Cat({U32(27), Str("chpl"),   // size and type
                        FullHeader(1), U32(0),  // version 1, no flags, reserved word
                        U8(1),                  // one chapter
                        U64(15'000'000),        // 1.5 s in 100-nanosecond units
                        U8(1), Str("A")}));
}

TEST(ChapterWriter, ItemsAndChaptersGoInOneCommit) {
    Bytes file = MovieFile({Udta({Item(C("nam"), 1, Str("abc"))})});
    ASSERT_EQ(CommitChapters(file, kFour, List(Text(FieldTitle, std::u16string(500, u'x')))),
              TagResultOk);
    EXPECT_EQ(ReadBack(file).nero.chapters, kFour);
    EXPECT_EQ(TextOf(FirstOf(ReadAll(file), FieldTitle)), std::u16string(500, u'x'));
    EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
}

// Each list the file cannot take is refused whole, the file left as it was.
TEST(ChapterWriter, RefusesAListTheFileCannotTake) {
    const std::vector<std::vector<Chapter>> refused = {
        {{0, "A"}, {0, "B"}},                        // the same start twice
        {{1000, "A"}, {500, "B"}},                   // starts that fall
        {{0, std::string(256, 'x')}},                // a title longer than its count byte
        std::vector<Chapter>(256, Chapter{0, "x"}),  // more chapters than the count byte
    };
    for (size_t i = 0; i < refused.size(); ++i) {
        Bytes file = MovieFile({});
        const Bytes before = file;
        EXPECT_EQ(CommitChapters(file, refused[i]), TagResultInvalidData) << i;
        EXPECT_EQ(file, before) << i;
    }
    EXPECT_EQ(CheckChapterList({{4999, "A"}}, 5000), TagResultOk);
    EXPECT_EQ(CheckChapterList({{5000, "A"}}, 5000), TagResultInvalidData);
}

}  // namespace
}  // namespace mp4tag::test
