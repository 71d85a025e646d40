// Updating items in place, growing and shrinking them into the free box behind the list, and
// deleting them.

#include <gtest/gtest.h>

#include "WriterSupport.h"

namespace mp4tag::test {
namespace {

// moov > udta > meta > ilst(©nam "abc", 27 bytes) and a free box of 2048 - 27 bytes.
Bytes TitleFile() {
    // The item and the free box add up to exactly 2048 bytes, so the expected sizes below follow
    // by subtraction: an item of n bytes leaves a free box of 2048 - n as long as the enclosing
    // boxes keep their size.
    return MovieFile({Udta({Item(C("nam"), 1, Str("abc"))}, 2048 - 27)});
}

// Box sizes include the 8-byte header, and SizeOf gives 0 for a box that is absent. Comparing two
// snapshots shows which levels grew: a change absorbed by the free box alters ilst alone, while
// one that needs more room alters all five values.
struct Sizes {
    uint32_t moov, udta, meta, ilst;
    size_t file;
};

Sizes SizesOf(const Bytes& b) {
    return {SizeOf(b, "moov"), SizeOf(b, "moov.udta"), SizeOf(b, "moov.udta.meta"),
            SizeOf(b, "moov.udta.meta.ilst"), b.size()};
}

// The box directly behind the ilst inside the meta.
Found BehindIlst(const Bytes& b) {
    auto ilst = FindBox(b, "moov.udta.meta.ilst");
    EXPECT_TRUE(ilst.has_value());
    auto meta = FindBox(b, "moov.udta.meta");
    // The children of this meta start 12 bytes in: 8 for the header and 4 for version and flags. A
    // meta without those 4 bytes can't be searched with this helper.
    for (const Found& child : Children(b, meta->offset + 12, meta->End()))
        if (child.offset == ilst->End())
            return child;
    // With nothing behind the ilst the result has an empty type and size 0, so a caller's
    // comparison with "free" fails.
    return {};
}

// Text of n one-byte letters makes an item of 24 + n bytes. Going from 3 to 8 letters turns 27
// into 32 and takes 5 bytes from the free box, 2021 to 2016; going back returns them. More than
// 256 bytes stay free throughout, so no enclosing box has to grow.
TEST(WriterUpdate, TitleGrowsIntoFreeBoxAndShrinksBack) {
    Bytes file = TitleFile();
    const Sizes before = SizesOf(file);
    const Found freeBefore = BehindIlst(file);
    ASSERT_EQ(freeBefore.type, "free");
    ASSERT_EQ(freeBefore.size, 2048u - 27);

    ASSERT_EQ(WriteInMemory(file, List(Text(FieldTitle, u"abcdefgh"))), TagResultOk);
    auto items = IlstChildren(file);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].type, C("nam"));
    EXPECT_EQ(items[0].size, 32u);
    EXPECT_EQ(U32At(file, items[0].offset + 8), 24u);  // data box size
    // The payload starts 24 bytes into the item, behind the item header (8), the data box header
    // (8), the version and type indicator (4) and four zero bytes.
    EXPECT_EQ(std::string(file.begin() + items[0].offset + 24, file.begin() + items[0].End()),
              "abcdefgh");
    Sizes grown = SizesOf(file);
    EXPECT_EQ(grown.ilst, before.ilst + 5);
    EXPECT_EQ(grown.meta, before.meta);
    EXPECT_EQ(grown.udta, before.udta);
    EXPECT_EQ(grown.moov, before.moov);
    EXPECT_EQ(grown.file, before.file);
    Found freeGrown = BehindIlst(file);
    EXPECT_EQ(freeGrown.type, "free");
    EXPECT_EQ(freeGrown.size, 2048u - 32);
    // The free box has to start where the longer ilst now ends, otherwise a walk over the meta's
    // children would land inside the title.
    EXPECT_EQ(freeGrown.offset, freeBefore.offset + 5);

    ASSERT_EQ(WriteInMemory(file, List(Text(FieldTitle, u"abc"))), TagResultOk);
    Found freeBack = BehindIlst(file);
    EXPECT_EQ(freeBack.type, "free");
    EXPECT_EQ(freeBack.size, 2048u - 27);
    EXPECT_EQ(freeBack.offset, freeBefore.offset);
    EXPECT_EQ(SizesOf(file).ilst, before.ilst);
    EXPECT_EQ(SizesOf(file).file, before.file);
    EXPECT_EQ(TextOf(FirstOf(ReadAll(file), FieldTitle)), u"abc");
}

// The freed 27 bytes lie directly in front of the 2021-byte free box, so the merged box starts at
// the old item's offset and has 2048 bytes.
TEST(WriterUpdate, DeletingTheTitleMergesIntoTheFreeBox) {
    Bytes file = TitleFile();
    const Sizes before = SizesOf(file);
    const Found item = IlstChildren(file).at(0);
    ASSERT_EQ(WriteInMemory(file, List(Cleared(FieldTitle))), TagResultOk);
    EXPECT_TRUE(IlstChildren(file).empty());
    // IlstChildren is also empty when there is no ilst at all. The size check tells the two apart:
    // the list must remain as a bare 8-byte header, 35 - 27.
    EXPECT_EQ(SizesOf(file).ilst, before.ilst - 27);
    EXPECT_EQ(SizesOf(file).meta, before.meta);
    EXPECT_EQ(SizesOf(file).file, before.file);
    Found free = BehindIlst(file);
    EXPECT_EQ(free.type, "free");
    EXPECT_EQ(free.size, 2048u);
    EXPECT_EQ(free.offset, item.offset);
    EXPECT_EQ(FirstOf(ReadAll(file), FieldTitle), nullptr);
}

TEST(WriterUpdate, SameLengthRewritesOnlyThePayload) {
    Bytes file = TitleFile();
    Bytes expected = file;
    const Found item = IlstChildren(file).at(0);
    expected[item.offset + 24] = 'x';
    expected[item.offset + 25] = 'y';
    expected[item.offset + 26] = 'z';
    ASSERT_EQ(WriteInMemory(file, List(Text(FieldTitle, u"xyz"))), TagResultOk);
    // Comparing whole files also covers the size fields, the type indicator and the free box, none
    // of which may change when the new text is as long as the old.
    EXPECT_EQ(file, expected);
}

// Growth equal to the whole free box uses it up; a new 2048-byte free box follows the item
// and every enclosing box grows by 2048. One byte more moves the rest of the file instead.
TEST(WriterUpdate, GrowthEqualToTheFreeBoxAndOneByteMore) {
    struct Case {
        uint32_t growth;
        uint32_t expectedFileGrowth;
        uint32_t expectedFree;
    };
    // The growth splits between list and free box. With 300, the ilst gains 300 and the free box
    // goes from 300 to 2048, a gain of 1748, together 2048. With 301, the ilst gains 301 and the
    // free box keeps its 300, so the file grows by 301 only.
    const uint32_t freeSize = 300;
    for (const Case c : {Case{freeSize, 2048, 2048}, Case{freeSize + 1, freeSize + 1, freeSize}}) {
        SCOPED_TRACE(c.growth);
        Bytes file = MovieFile({Udta({Item(C("nam"), 1, Str("abc"))}, freeSize)});
        const Sizes before = SizesOf(file);
        // The stored title has 3 letters, each one byte in the file, so this length makes the item
        // grow by exactly c.growth.
        const std::u16string title(3 + c.growth, u'q');
        ASSERT_EQ(WriteInMemory(file, List(Text(FieldTitle, title))), TagResultOk);
        const Sizes after = SizesOf(file);
        EXPECT_EQ(after.file, before.file + c.expectedFileGrowth);
        EXPECT_EQ(after.meta, before.meta + c.expectedFileGrowth);
        EXPECT_EQ(after.udta, before.udta + c.expectedFileGrowth);
        EXPECT_EQ(after.moov, before.moov + c.expectedFileGrowth);
        EXPECT_EQ(after.ilst, before.ilst + c.growth);
        Found free = BehindIlst(file);
        EXPECT_EQ(free.type, "free");
        EXPECT_EQ(free.size, c.expectedFree);
        // The media lies behind the moov, so it moves whenever the moov grows. The bytes are found
        // through the stored chunk offset, which must have moved by the same amount.
        EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
        EXPECT_EQ(TextOf(FirstOf(ReadAll(file), FieldTitle)), title);
    }
}

TEST(WriterUpdate, RenamesTheAlternativeTypeToThePrimary) {
    Bytes file = MovieFile({Udta({Item(C("NAM"), 1, Str("old")), Item(C("ALB"), 1, Str("alb")),
                                  Item(C("art"), 1, Str("art"))},
                                 2048)});
    ASSERT_EQ(WriteInMemory(file, List(Text(FieldTitle, u"new title"), Text(FieldAlbum, u"A"),
                                       Text(FieldArtist, u"artist"))),
              TagResultOk);
    auto items = IlstChildren(file);
    // Still three items, in the old order: each was renamed in its place, with no second item
    // added under the primary type. The lengths change by +6, -2 and +3, so a rename also has to
    // work together with moving the items behind it.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].type, C("nam"));
    EXPECT_EQ(items[1].type, C("alb"));
    EXPECT_EQ(items[2].type, C("ART"));
    auto read = ReadAll(file);
    EXPECT_EQ(TextOf(FirstOf(read, FieldTitle)), u"new title");
    EXPECT_EQ(TextOf(FirstOf(read, FieldAlbum)), u"A");
    EXPECT_EQ(TextOf(FirstOf(read, FieldArtist)), u"artist");
}

// A number another writer stored as decimal text keeps that form and its box: TagLib and kid3
// read a rating written as binary into a text item as nothing.
TEST(WriterUpdate, NumbersStoredAsTextAreUpdatedAsText) {
    // The form is chosen by the stored payload, not by the type indicator alone: both rating cases
    // carry indicator 1, but "80" is answered with the digits "100" and the two-byte number with
    // another two-byte number. The indicator and the item type stay as stored, so the track number
    // remains in its alternative box, unlike the text items in the test above.
    struct Case {
        const char* name;
        Box stored;
        FieldId field;
        uint16_t value;
        Bytes item;  // the item box afterwards
    };
    const Case cases[] = {
        {"rating", Item("rate", 1, Str("80")), FieldRating, 100,
         Cat({U32(27), Str("rate"), U32(19), Str("data"), U32(1), U32(0), Str("100")})},
        {"tempo keeps the text label", Item("tmpo", 1, Str("120")), FieldTempo, 90,
         Cat({U32(26), Str("tmpo"), U32(18), Str("data"), U32(1), U32(0), Str("90")})},
        {"track number in the alternative box keeps its total", Item(C("trk"), 1, Str("5/12")),
         FieldTrackNumber, 7,
         Cat({U32(28), Str(C("trk")), U32(20), Str("data"), U32(1), U32(0), Str("7/12")})},
        {"binary labelled text stays binary", Item("rate", 1, U16(80)), FieldRating, 100,
         Cat({U32(26), Str("rate"), U32(18), Str("data"), U32(1), U32(0), U16(100)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = MovieFile({Udta({Item(C("nam"), 1, Str("t")), c.stored}, 2048)});
        ASSERT_EQ(WriteInMemory(file, List(Number(c.field, c.value))), TagResultOk);
        const auto items = IlstChildren(file);
        ASSERT_EQ(items.size(), 2u);
        // The title in front must stay item 0 and the number item 1. An update that deleted the
        // old box and added a new one under another type would fail this comparison.
        EXPECT_EQ(Bytes(file.begin() + items[1].offset, file.begin() + items[1].End()), c.item);
        EXPECT_EQ(NumberOf(FirstOf(ReadAll(file), c.field)), c.value);
        EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
    }
}

// A meta box without version and flags is written in its own layout: its children stay right
// behind its header, with or without a free box behind the list.
TEST(WriterUpdate, MetaWithoutVersionAndFlagsKeepsItsLayout) {
    for (uint32_t freeSize : {0u, 2048u}) {
        SCOPED_TRACE(freeSize);
        const Box hdlr = MetadataHandler();
        std::vector<Box> children = {hdlr, Box("ilst", {}, {Item(C("nam"), 1, Str("abc"))})};
        // The size counts the 8-byte header, so the payload is 8 bytes less. For 0 the box is left
        // out altogether.
        if (freeSize != 0)
            children.push_back(Box("free", Zeros(freeSize - 8)));
        // The empty payload puts the hdlr directly behind the meta's header. FindBox skips 4 more
        // bytes below a meta, so it is used only down to the meta itself and the children are
        // listed from offset + 8.
        Bytes file = MovieFile({Box("udta", {}, {Box("meta", {}, children)})});
        const size_t before = file.size();
        ASSERT_EQ(WriteInMemory(file, List(Text(FieldTitle, u"a longer title"),
                                           Text(FieldArtist, u"artist"))),
                  TagResultOk);
        const auto meta = FindBox(file, "moov.udta.meta");
        ASSERT_TRUE(meta.has_value());
        // hdlr, ilst and free, from the first byte behind the meta's header.
        const auto inside = Children(file, meta->offset + 8, meta->End());
        ASSERT_EQ(inside.size(), 3u);
        EXPECT_EQ(inside[0].type, "hdlr");
        EXPECT_EQ(inside[1].type, "ilst");
        EXPECT_EQ(inside[2].type, "free");
        EXPECT_EQ(inside[2].End(), meta->End());
        // The title grows by 11 and the artist item takes 30, 41 bytes in all. A 2048-byte free
        // box absorbs them. Without one, the meta grows by 2048 once, for the first record that
        // needs room, and the second record uses what is left.
        EXPECT_EQ(file.size(), before + (freeSize == 0 ? 2048 : 0));
        const auto read = ReadAll(file);
        EXPECT_EQ(TextOf(FirstOf(read, FieldTitle)), u"a longer title");
        EXPECT_EQ(TextOf(FirstOf(read, FieldArtist)), u"artist");
        EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
    }
}

// Items behind a changed one move with it and stay intact.
TEST(WriterUpdate, FollowingItemsMoveWithAChangedItem) {
    // The stored title has 6 letters. The 19-letter one takes 13 bytes from the free box, leaving
    // 1011, and the single letter gives back 5, making 1029. Both stay above 256, which is why the
    // moov must keep its size.
    for (const std::u16string& title :
         {std::u16string(u"a much longer title"), std::u16string(u"t")}) {
        SCOPED_TRACE(std::string(title.begin(), title.end()));
        Bytes file =
            MovieFile({Udta({Item(C("nam"), 1, Str("middle")), Item(C("ART"), 1, Str("artist")),
                             Item(C("day"), 1, Str("2001"))},
                            1024)});
        const uint32_t moovBefore = SizeOf(file, "moov");
        ASSERT_EQ(WriteInMemory(file, List(Text(FieldTitle, title))), TagResultOk);
        auto items = IlstChildren(file);
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[0].End(), items[1].offset);
        auto read = ReadAll(file);
        EXPECT_EQ(TextOf(FirstOf(read, FieldTitle)), title);
        EXPECT_EQ(TextOf(FirstOf(read, FieldArtist)), u"artist");
        EXPECT_EQ(TextOf(FirstOf(read, FieldYear)), u"2001");
        EXPECT_EQ(SizeOf(file, "moov"), moovBefore);
        EXPECT_EQ(BehindIlst(file).type, "free");
        EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
    }
}

// An item larger than the free box moves the rest of the file; the free box moves with it,
// keeps its size, and the next record finds it at its new place.
TEST(WriterUpdate, InsertionThatDoesNotFitMovesTheRestOfTheFile) {
    Bytes file = MovieFile({Udta({Item(C("nam"), 1, Str("abc"))}, 40)});
    const Sizes before = SizesOf(file);
    const uint32_t chunkBefore = FirstChunkOffset(file);
    // A 60-byte artist item, then a 30-byte year item that fits the moved 40-byte free box.
    ASSERT_EQ(CommitInMemory(file, List(Text(FieldArtist, std::u16string(36, u'a')),
                                        Text(FieldYear, u"198011"))),
              TagResultOk);
    // The artist's 60 bytes exceed the 40 free ones, so the file grows by 60 and the free box
    // keeps its 40. The year's 30 bytes then leave 10, less than 256, so the free box is brought
    // up to 2048, adding 2038. The sum depends on the order of the records: with the year first,
    // the artist would fit into the new free box and only 2038 would be added.
    EXPECT_EQ(SizesOf(file).file, before.file + 60 + 2048 - 10);
    EXPECT_EQ(SizesOf(file).moov, before.moov + 60 + 2048 - 10);
    EXPECT_EQ(FirstChunkOffset(file), chunkBefore + 60 + 2048 - 10);
    EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
    auto read = ReadAll(file);
    EXPECT_EQ(TextOf(FirstOf(read, FieldArtist)), std::u16string(36, u'a'));
    EXPECT_EQ(TextOf(FirstOf(read, FieldYear)), u"198011");
    EXPECT_EQ(TextOf(FirstOf(read, FieldTitle)), u"abc");
}

TEST(WriterUpdate, GrowthBeyondTheFreeBoxThenMoreRecords) {
    Bytes file =
        MovieFile({Udta({Item(C("nam"), 1, Str("abc")), Item(C("day"), 1, Str("2000"))}, 300)});
    const std::u16string title(1000, u't');
    // In list order, the title grows by 997 and pushes the year item and the 300-byte free box
    // back. The composer item takes 25 bytes, leaving 275, and deleting the 28-byte year makes
    // 303. The later records must therefore use the moved positions, not those from before the
    // title was written.
    ASSERT_EQ(CommitInMemory(file, List(Text(FieldTitle, title), Text(FieldComposer, u"c"),
                                        Cleared(FieldYear))),
              TagResultOk);
    auto read = ReadAll(file);
    EXPECT_EQ(TextOf(FirstOf(read, FieldTitle)), title);
    EXPECT_EQ(TextOf(FirstOf(read, FieldComposer)), u"c");
    EXPECT_EQ(FirstOf(read, FieldYear), nullptr);
    EXPECT_EQ(BehindIlst(file).type, "free");
    EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
}

}  // namespace
}  // namespace mp4tag::test
