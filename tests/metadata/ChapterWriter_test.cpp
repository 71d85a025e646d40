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
#include "mp4/metadata/FreeSpace.h"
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
        Start{"EmptyUdta", MovieFile({Box("udta")})},
        // QuickTime ends a udta in four zero bytes: the list goes in front of them.
        Start{"UdtaEndingInAZeroWord",
              MovieFile({Box("udta", {}, {Box("name", Str("x"))}).Trailer(Zeros(4))})},
        Start{"MoovFirstWithFreeRoom", MovieFile({Udta({Item(C("nam"), 1, Str("abc"))}, 2048)})}),
    [](const testing::TestParamInfo<Start>& info) { return std::string(info.param.name); });

// On a moov-first file the list takes its room from the free box behind the item list: the
// media stays where it is for every change, the free box shrinks and grows by the list's
// change, and a removal gives the file back as it was.
TEST(ChapterWriter, ChangesOnAFaststartFileTakeTheRoomOfTheFreeBox) {
    const Bytes original = MovieFile({Udta({Item(C("nam"), 1, Str("abc"))}, 2048)});
    const uint32_t chunk = FirstChunkOffset(original);
    Bytes file = original;
    for (const std::vector<Chapter>& list : {kFour, std::vector<Chapter>{{0, "Only"}}, kFour}) {
        ASSERT_EQ(CommitChapters(file, list), TagResultOk);
        std::vector<uint8_t> box;
        ASSERT_EQ(BuildNeroBox(list, box), TagResultOk);
        EXPECT_EQ(FirstChunkOffset(file), chunk);
        EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
        EXPECT_EQ(file.size(), original.size());
        EXPECT_EQ(SizeOf(file, "moov.udta.meta.free"), 2048 - box.size());
        EXPECT_EQ(ReadBack(file).nero.chapters, list);
    }
    ASSERT_EQ(CommitChapters(file, {}), TagResultOk);
    EXPECT_EQ(file, original);
}

// A list larger than the free room moves the media once, leaving a free box behind the moov
// that the next change takes its room from.
TEST(ChapterWriter, AListLargerThanTheRoomMovesTheMediaOnce) {
    Bytes file = MovieFile({Udta({Item(C("nam"), 1, Str("abc"))}, 64)});
    const uint32_t chunk = FirstChunkOffset(file);
    ASSERT_EQ(CommitChapters(file, kFour), TagResultOk);
    EXPECT_GT(FirstChunkOffset(file), chunk);
    EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
    EXPECT_EQ(SizeOf(file, "moov.udta.meta.free"), 64u);
    EXPECT_EQ(SizeOf(file, "free"), FreeSpace::kTailFreeSize);
    EXPECT_EQ(ReadBack(file).nero.chapters, kFour);
    const uint32_t moved = FirstChunkOffset(file);
    ASSERT_EQ(CommitChapters(file, {{0, "Only"}}), TagResultOk);
    EXPECT_EQ(FirstChunkOffset(file), moved);
    EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
}

// The list goes in front of a udta's zero word, which stays its last bytes; bytes behind the
// children that are no such run take no list.
TEST(ChapterWriter, PlacesTheListInFrontOfAZeroWord) {
    Bytes file = MovieFile({Box("udta", {}, {Box("name", Str("x"))}).Trailer(Zeros(4))});
    ASSERT_EQ(CommitChapters(file, kFour), TagResultOk);
    const auto udta = FindBox(file, "moov.udta");
    const auto chpl = FindBox(file, "moov.udta.chpl");
    ASSERT_TRUE(udta && chpl);
    EXPECT_EQ(chpl->End(), udta->End() - 4);
    EXPECT_EQ(U32At(file, udta->End() - 4), 0u);
    EXPECT_EQ(ReadBack(file).nero.chapters, kFour);
    EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
    for (const Bytes& trailer : {Bytes{0, 0, 0, 1}, Zeros(9)}) {
        Bytes refused = MovieFile({Box("udta", {}, {Box("name", Str("x"))}).Trailer(trailer)});
        const Bytes before = refused;
        EXPECT_EQ(CommitChapters(refused, kFour), TagResultInvalidData);
        EXPECT_EQ(refused, before);
    }
}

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
