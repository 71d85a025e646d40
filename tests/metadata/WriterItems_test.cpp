// The bytes of new and rewritten item boxes: payloads, type indicators, numeric updates, the
// genre and duplicate rules, unusual item shapes and records that cannot be written.

#include <gtest/gtest.h>

#include "WriterSupport.h"

namespace mp4tag::test {
namespace {

// Items go into the item list and freeSize sets the free space behind it. The default of 2048 is
// far more than the small items here need, so growth comes out of that space.
Bytes FileWithItems(std::vector<Box> items, uint32_t freeSize = 2048) {
    return MovieFile({Udta(std::move(items), freeSize)});
}

// The item box of the type, with its bytes.
struct ItemBytes {
    // Offset and size hold for the file as it was when ItemOf ran; a later write can move the box.
    // The bytes beside it are a copy and do not change with the file.
    Found box;
    Bytes bytes;
};

// Takes the first box of the type in list order, so a second one of the same type goes unnoticed;
// tests that care about duplicates count records or list the children instead. An empty result
// lets a test assert that a box is gone.
std::optional<ItemBytes> ItemOf(const Bytes& file, const std::string& type) {
    for (const Found& f : IlstChildren(file))
        if (f.type == type)
            return ItemBytes{f, Bytes(file.begin() + f.offset, file.begin() + f.End())};
    return std::nullopt;
}

// A number in the machine's byte order, passed with another kind.
std::unique_ptr<TagItem> NumberAs(FieldId field, uint16_t value, DataKind kind) {
    auto record = Number(field, value);
    // Only the kind is replaced. The payload stays the binary number that Number made, which shows
    // whether the writer goes by the item type or by the kind.
    record->kind = kind;
    return record;
}

// Counts on 32-bit headers and a data box as first child: 8 bytes of item header and 8 of data
// header put the version and indicator word at 16. The mask removes the version byte, so 00 00 00
// 15 gives 21.
uint32_t IndicatorOf(const ItemBytes& item) {
    return U32At(item.bytes, 16) & 0xFFFFFF;
}
// The payload starts at 24: two headers of 8 bytes, the version and indicator word, and the locale
// word. It runs to the end of the item, so it is the bare payload only when a single data box
// fills the item. The item must be at least 24 bytes long.
Bytes PayloadOf(const ItemBytes& item) {
    return Bytes(item.bytes.begin() + 24, item.bytes.end());
}

// Each record meets a file without a box for its field, so these cases go through insertion;
// updates of stored boxes are tested further down.
TEST(WriterItems, NewBoxLayoutsAndIndicators) {
    struct Case {
        const char* name;
        // A function instead of a finished record, because a record is held by unique_ptr and
        // could not be copied out of the const table. Lambdas without captures convert to this
        // pointer type.
        std::unique_ptr<TagItem> (*make)();
        std::string type;
        Bytes payload;
        uint32_t indicator;
    };
    // Payloads are the stored big-endian bytes. The track number case expects 0, 5, 0, 1, where
    // the last number is the count of sound tracks, not something the record supplies.
    const Case cases[] = {
        {"track number", [] { return Number(FieldTrackNumber, 5); }, "trkn",
         Cat({U16(0), U16(5), U16(0), U16(1)}), 0},
        {"tempo", [] { return Number(FieldTempo, 120); }, "tmpo", U16(120), 21},
        {"rating", [] { return Number(FieldRating, 80); }, "rate", U16(80), 0},
        {"png cover", [] { return Record(FieldCoverArt, DataKindPng, Str("PNGDATA")); }, "covr",
         Str("PNGDATA"), 14},
        {"jpeg cover", [] { return Record(FieldCoverArt, DataKindJpeg, Str("JPG")); }, "covr",
         Str("JPG"), 13},
        {"binary blob", [] { return Record(FieldPrivateA, DataKindBinary, Zeros(20)); }, "vulm",
         Zeros(20), 0},
        {"genre from the table", [] { return Text(FieldGenre, u"Blues"); }, "gnre", U16(1), 0},
        {"own genre", [] { return Text(FieldGenre, u"Nu Folk"); }, C("gen"), Str("Nu Folk"), 1},
        {"mood", [] { return Text(FieldMood, u"Warm"); }, "mood", U16(17), 0},
        {"composer in UTF-8", [] { return Text(FieldComposer, u"Dvo\u0159\u00e1k"); }, C("wrt"),
         Str("Dvo\xC5\x99\xC3\xA1k"), 1},
        {"lyrics", [] { return Text(FieldLyrics, u"la la"); }, C("lyr"), Str("la la"), 1},
        {"description", [] { return Text(FieldLyrics, u"desc", 1); }, "desc", Str("desc"), 1},
        {"kind 0 passes bytes as they are",
         [] { return Record(FieldYear, DataKind(0), Str("19")); }, C("day"), Str("19"), 1},
        // The numeric items go by item type whatever the kind; a new tempo is always 21.
        {"tempo set as text", [] { return NumberAs(FieldTempo, 0x78, DataKindText); }, "tmpo",
         U16(0x78), 21},
        {"tempo set as a picture", [] { return NumberAs(FieldTempo, 0x78, DataKindJpeg); }, "tmpo",
         U16(0x78), 21},
        {"rating set as text", [] { return NumberAs(FieldRating, 5, DataKindText); }, "rate",
         U16(5), 1},
        {"genre as plain bytes", [] { return Record(FieldGenre, DataKindBinary, Str("Rock")); },
         "gnre", U16(18), 0},
        // The picture rows come before the exception for gnre and mood.
        {"genre as picture bytes", [] { return Record(FieldGenre, DataKindJpeg, Str("Rock")); },
         "gnre", U16(18), 13},
        {"mood as plain bytes", [] { return Record(FieldMood, DataKindBinary, Str("Sad")); },
         "mood", U16(13), 0},
        {"title as plain bytes", [] { return Record(FieldTitle, DataKindBinary, Str("raw")); },
         C("nam"), Str("raw"), 0},
        {"cover of kind 0", [] { return Record(FieldCoverArt, DataKind(0), Str("pic")); }, "covr",
         Str("pic"), 1},
        {"jpeg blob", [] { return Record(FieldPrivateB, DataKindJpeg, Zeros(20)); }, "qiro",
         Zeros(20), 13},
        {"text keeps its terminating zero",
         [] { return Text(FieldAlbumArtist, std::u16string(u"ab\0", 3)); }, "aART",
         Cat({Str("ab"), U8(0)}), 1},
        {"odd last byte is dropped",
         [] {
             // Five bytes: two UTF-16 units and half of a third. The lone 'c' cannot form a unit,
             // so only "ab" is converted.
             return Record(FieldTitle, DataKindText, Cat({Utf16(u"ab"), U8('c')}));
         },
         C("nam"), Str("ab"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An item of another type is already there, so the check on the last child tells appending
        // apart from inserting at the front.
        Bytes file = FileWithItems({Item(C("too"), 1, Str("enc"))});
        ASSERT_EQ(WriteInMemory(file, List(c.make())), TagResultOk);
        auto item = ItemOf(file, c.type);
        ASSERT_TRUE(item.has_value());
        // Both sizes must agree with the payload: a tempo of 2 bytes gives an item of 26 and a
        // data box of 18.
        EXPECT_EQ(item->box.size, c.payload.size() + 24);
        EXPECT_EQ(U32At(item->bytes, 8), c.payload.size() + 16);
        EXPECT_EQ(std::string(item->bytes.begin() + 12, item->bytes.begin() + 16), "data");
        EXPECT_EQ(item->bytes[16], 0);  // version
        EXPECT_EQ(IndicatorOf(*item), c.indicator);
        // A new box has a zero locale word; an existing one would keep what it held.
        EXPECT_EQ(U32At(item->bytes, 20), 0u);
        EXPECT_EQ(PayloadOf(*item), c.payload);
        // The new box goes behind the last one.
        EXPECT_EQ(IlstChildren(file).back().type, c.type);
    }
}

// Compares the whole file with a copy patched by hand, so a changed size, a moved box or a touched
// neighbour fails as much as a wrong number does.
TEST(WriterItems, NumericUpdatesWriteOnlyTheirBytes) {
    struct Case {
        const char* name;
        Box stored;
        std::unique_ptr<TagItem> (*make)();
        // Offset from the start of the item: 24 is the first payload byte, 26 the second 16-bit
        // number of a track payload.
        size_t at;
        Bytes written;
        Bytes indicator = {};  // written at item offset + 17 when not empty
    };
    // Stored payloads differ from what a new box would hold, so that untouched bytes show.
    const Bytes track = Cat({U16(9), U16(3), U16(7), U16(12)});
    // Track number 4 over 9, 3, 7, 12 must leave 9, 4, 7, 12. A payload built anew would begin
    // with 0 and lose the stored total.
    Case cases[] = {
        {"track number in trkn", Item("trkn", 0, track), [] { return Number(FieldTrackNumber, 4); },
         26, U16(4)},
        {"track number in ©trk", Item(C("trk"), 0, track),
         [] { return Number(FieldTrackNumber, 11); }, 26, U16(11)},
        {"rating", Item("rate", 0, U16(1)), [] { return Number(FieldRating, 99); }, 24, U16(99)},
        {"genre index", Item("gnre", 0, U16(2)), [] { return Text(FieldGenre, u"Rock"); }, 24,
         U16(18)},
        {"mood index", Item("mood", 0, U16(2)), [] { return Text(FieldMood, u"Sad"); }, 24,
         U16(13)},
        {"tempo", Item("tmpo", 0, U16(90)), [] { return Number(FieldTempo, 128); }, 24, U16(128),
         U24(21)},
        {"rating keeps its label", Item("rate", 7, U16(1)), [] { return Number(FieldRating, 3); },
         24, U16(3)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The item behind the updated one would show a write that runs past the box.
        Bytes file = FileWithItems({c.stored, Item(C("day"), 1, Str("2020"))});
        Bytes expected = file;
        const Found box = IlstChildren(file).at(0);
        std::copy(c.written.begin(), c.written.end(), expected.begin() + box.offset + c.at);
        // Offset 17 skips the version byte at 16, leaving the three indicator bytes. For cases
        // without an indicator the range is empty and nothing is copied, so the stored label is
        // expected to stay.
        std::copy(c.indicator.begin(), c.indicator.end(), expected.begin() + box.offset + 17);
        ASSERT_EQ(WriteInMemory(file, List(c.make())), TagResultOk);
        EXPECT_EQ(file, expected);
    }
}

// The payload keeps its length of 2 bytes, so the number could be written alone; the label must
// still go from 0 to 21.
TEST(WriterItems, TempoUpdateRewritesItsIndicator) {
    Bytes file = FileWithItems({Item("tmpo", 0, U16(90))});
    ASSERT_EQ(WriteInMemory(file, List(Number(FieldTempo, 128))), TagResultOk);
    auto item = ItemOf(file, "tmpo");
    ASSERT_TRUE(item);
    EXPECT_EQ(IndicatorOf(*item), 21u);
    EXPECT_EQ(PayloadOf(*item), U16(128));
}

// Plain binary bytes over a stored picture lose its label, so they do not read back as a
// picture; an indicator that is no picture label stays as stored.
TEST(WriterItems, BinaryUpdateDropsAStoredPictureLabel) {
    struct Case {
        uint32_t stored;
        uint32_t written;
    } cases[] = {{13, 0}, {14, 0}, {27, 27}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The payload shrinks from 10 bytes to 8, so the item is resized from 34 to 32 bytes while
        // its label is decided.
        Bytes file = FileWithItems({Item("covr", c.stored, Str("OLDPICTURE"))});
        ASSERT_EQ(WriteInMemory(file, List(Record(FieldCoverArt, DataKindBinary, Str("BMbitmap")))),
                  TagResultOk);
        auto covr = ItemOf(file, "covr");
        ASSERT_TRUE(covr);
        EXPECT_EQ(IndicatorOf(*covr), c.written);
        EXPECT_EQ(PayloadOf(*covr), Str("BMbitmap"));
    }
}

// A numeric update whose stored payload is too short goes the general way: it never writes
// behind its box, and a track number gets the full 8-byte layout.
TEST(WriterItems, ShortStoredNumbersAreRewrittenWhole) {
    // The rating has no payload at all, so its item ends at 24. Two bytes written there in place
    // would land on the size field of the title box behind it.
    Bytes file = FileWithItems(
        {Item("trkn", 0, U16(3)), Item("rate", 0, Str("")), Item(C("nam"), 1, Str("next"))});
    // The first update grows trkn from 26 to 32 bytes and moves the rating by 6; the second record
    // must find its box at the new place.
    ASSERT_EQ(WriteInMemory(file, List(Number(FieldTrackNumber, 6), Number(FieldRating, 7))),
              TagResultOk);
    auto trkn = ItemOf(file, "trkn");
    ASSERT_TRUE(trkn);
    EXPECT_EQ(PayloadOf(*trkn), Cat({U16(0), U16(6), U16(0), U16(1)}));
    auto rate = ItemOf(file, "rate");
    ASSERT_TRUE(rate);
    EXPECT_EQ(PayloadOf(*rate), U16(7));
    auto read = ReadAll(file);
    EXPECT_EQ(NumberOf(FirstOf(read, FieldTrackNumber)), 6);
    EXPECT_EQ(NumberOf(FirstOf(read, FieldRating)), 7);
    EXPECT_EQ(TextOf(FirstOf(read, FieldTitle)), u"next");
}

// Both box types read back as genre records, so a ©gen left behind would give the field a second,
// outdated value.
TEST(WriterItems, GenreFromTheTableReplacesATextGenre) {
    Bytes file = FileWithItems({Item(C("gen"), 1, Str("Bluesy")), Item(C("nam"), 1, Str("t"))});
    ASSERT_EQ(WriteInMemory(file, List(Text(FieldGenre, u"Blues"))), TagResultOk);
    EXPECT_FALSE(ItemOf(file, C("gen")));
    auto gnre = ItemOf(file, "gnre");
    ASSERT_TRUE(gnre);
    // Stored genre numbers start at 1: Blues is entry 0 of the ID3 genre list and is stored as 1,
    // Rock is entry 17 and is stored as 18.
    EXPECT_EQ(PayloadOf(*gnre), U16(1));
    EXPECT_EQ(TextOf(FirstOf(ReadAll(file), FieldGenre)), u"Blues");
}

// The opposite change: a name the table does not hold needs the text box, and the numeric one has
// to go.
TEST(WriterItems, OwnGenreReplacesATableGenre) {
    Bytes file = FileWithItems({Item("gnre", 0, U16(1))});
    ASSERT_EQ(WriteInMemory(file, List(Text(FieldGenre, u"Mine"))), TagResultOk);
    EXPECT_FALSE(ItemOf(file, "gnre"));
    EXPECT_TRUE(ItemOf(file, C("gen")));
}

// Clearing the genre removes every genre box, whichever kind the file holds.
TEST(WriterItems, ClearingTheGenreRemovesEveryGenreBox) {
    // The last layout has two boxes of the same type besides the numeric one, so removing one box
    // per type would not be enough.
    const std::vector<std::vector<Box>> layouts = {
        {Item("gnre", 0, U16(5))},
        {Item(C("gen"), 1, Str("x")), Item("gnre", 0, U16(5))},
        {Item("gnre", 0, U16(5)), Item(C("gen"), 1, Str("x")), Item(C("gen"), 1, Str("y"))},
    };
    for (const auto& layout : layouts) {
        Bytes file = FileWithItems(layout);
        ASSERT_EQ(WriteInMemory(file, List(Cleared(FieldGenre))), TagResultOk);
        EXPECT_TRUE(IlstChildren(file).empty());
        EXPECT_EQ(FirstOf(ReadAll(file), FieldGenre), nullptr);
    }
}

// A file with two boxes for a field gives two records; the store shows and changes the
// first. After the commit that value is what reads back, from a single box.
TEST(WriterItems, TwoBoxesForOneFieldLeaveTheFirstRecordsValue) {
    struct Case {
        std::vector<Box> items;
        FieldId field;
    };
    // Album appears with the primary type first and with the alternative first: the order of the
    // records decides the value, not the type of the box it came from.
    const Case cases[] = {
        {{Item(C("alb"), 1, Str("one")), Item(C("ALB"), 1, Str("two"))}, FieldAlbum},
        {{Item(C("ALB"), 1, Str("one")), Item(C("alb"), 1, Str("two"))}, FieldAlbum},
        {{Item(C("nam"), 1, Str("one")), Item(C("nam"), 1, Str("two"))}, FieldTitle},
        {{Item(C("gen"), 1, Str("one")), Item("gnre", 0, U16(3))}, FieldGenre},
    };
    for (const Case& c : cases) {
        Bytes file = FileWithItems(c.items);
        TagItemList records = ReadAll(file);
        ASSERT_EQ(CountOf(records, c.field), 2u);
        for (auto& record : records) {
            if (record->field == c.field) {
                // Only the first record is replaced. The second still carries its old value, so a
                // writer that let the last record win would leave that one in the file.
                record = Text(c.field, u"Chosen");
                break;
            }
        }
        ASSERT_EQ(WriteInMemory(file, records), TagResultOk);
        TagItemList back = ReadAll(file);
        // A count of one shows that the spare box was deleted, not just overwritten.
        EXPECT_EQ(CountOf(back, c.field), 1u);
        EXPECT_EQ(TextOf(FirstOf(back, c.field)), u"Chosen");
    }
}

// One byte is less than a UTF-16 unit, so no text is left to store, and a mood has no text box to
// fall back on as a genre does.
TEST(WriterItems, RecordsThatCannotBeWrittenStopBeforeWriting) {
    struct Case {
        const char* name;
        std::unique_ptr<TagItem> (*make)();
    };
    const Case cases[] = {
        {"mood outside the table", [] { return Text(FieldMood, u"Grumpy"); }},
        {"text of one byte", [] { return Record(FieldTitle, DataKindText, Str("x")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a box the record would be inserted, with one it would be updated; both ways must
        // refuse it before the first write.
        for (bool existing : {false, true}) {
            Bytes file = existing
                             ? FileWithItems({Item("mood", 0, U16(1)), Item(C("nam"), 1, Str("t"))})
                             : FileWithItems({Item(C("day"), 1, Str("1999"))});
            const Bytes before = file;
            EXPECT_EQ(WriteInMemory(file, List(c.make())), TagResultInvalidData);
            EXPECT_EQ(file, before);
        }
    }
}

TEST(WriterItems, ClearingAFieldThatIsNotThereWritesNothing) {
    Bytes file = FileWithItems({Item(C("nam"), 1, Str("t"))});
    const Bytes before = file;
    // Duration has no item type. Such a record is passed over and the result stays Ok, while
    // handing it directly to InsertItem gives invalid data.
    ASSERT_EQ(WriteInMemory(file, List(Cleared(FieldAlbum), Cleared(FieldCoverArt),
                                       Record(FieldDuration, DataKindInteger, Zeros(8)))),
              TagResultOk);
    EXPECT_EQ(file, before);
}

// covr with two pictures: the size change comes from the item box, one data box is left, and
// the items behind it stay intact.
TEST(WriterItems, ItemWithTwoDataBoxesIsRewrittenAsOne) {
    // The data boxes take 24 and 30 bytes, the item 62. With "NEW" the item becomes 27, a change
    // of -35; reckoned from the first data box alone it would be -5, and the sizes of the parents
    // would be wrong. The 60-byte picture makes 84 and covers growth.
    const Box twoPictures("covr", {},
                          {Box("data", Cat({FullHeader(0, 13), U32(0), Str("JPEG-ONE")})),
                           Box("data", Cat({FullHeader(0, 14), U32(0), Str("PNG-TWO-LONGER")}))});
    for (const std::string& picture : {std::string("NEW"), std::string(60, 'p')}) {
        SCOPED_TRACE(picture.size());
        Bytes file = FileWithItems({twoPictures, Item(C("nam"), 1, Str("after"))}, 512);
        // Both sizes must be taken before the write, which replaces the file's bytes.
        const uint32_t ilstBefore = SizeOf(file, "moov.udta.meta.ilst");
        const uint32_t oldSize = static_cast<uint32_t>(IlstChildren(file).at(0).size);
        ASSERT_EQ(WriteInMemory(file, List(Record(FieldCoverArt, DataKindPng, Str(picture)))),
                  TagResultOk);
        auto covr = ItemOf(file, "covr");
        ASSERT_TRUE(covr);
        EXPECT_EQ(covr->box.size, picture.size() + 24);
        EXPECT_EQ(IndicatorOf(*covr), 14u);
        EXPECT_EQ(PayloadOf(*covr), Str(picture));
        EXPECT_EQ(SizeOf(file, "moov.udta.meta.ilst"), ilstBefore - oldSize + covr->box.size);
        auto items = IlstChildren(file);
        ASSERT_EQ(items.size(), 2u);
        // The next item starts exactly where the picture ends, with no gap or leftover of the
        // second data box.
        EXPECT_EQ(items[1].offset, covr->box.End());
        EXPECT_EQ(TextOf(FirstOf(ReadAll(file), FieldTitle)), u"after");
    }
}

// Writing back what was read leaves unusual boxes as they are.
TEST(WriterItems, UnchangedRecordsLeaveTheFileAsItWas) {
    // A rewrite would leave a single data box here, so the file can only stay the same if the
    // unchanged picture is not written again.
    const Box twoPictures("covr", {},
                          {Box("data", Cat({FullHeader(0, 13), U32(0), Str("JPEG-ONE")})),
                           Box("data", Cat({FullHeader(0, 14), U32(0), Str("PNG-TWO")}))});
    const Box withName(
        C("nam"), {},
        {Box("data", Cat({FullHeader(0, 1), U32(0), Str("title")})), Box("name", Str("extra"))});
    Bytes file = FileWithItems({twoPictures, withName,
                                Item("trkn", 0, Cat({U16(0), U16(2), U16(0), U16(9)})),
                                Item("tmpo", 21, U16(100)), Item(C("ART"), 1, Str("who"))});
    const Bytes before = file;
    TagItemList records = ReadAll(file);
    // Ensures that there are records to commit; with an empty list an unchanged file would prove
    // nothing.
    ASSERT_GE(records.size(), 5u);
    ASSERT_EQ(WriteInMemory(file, records), TagResultOk);
    EXPECT_EQ(file, before);
}

// A list with no item takes the first one at the start of its content.
TEST(WriterItems, EmptyItemListTakesNewItems) {
    Bytes file = FileWithItems({}, 2048);
    const uint32_t metaBefore = SizeOf(file, "moov.udta.meta");
    ASSERT_EQ(WriteInMemory(file, List(Text(FieldTitle, u"abc"), Text(FieldArtist, u"me"))),
              TagResultOk);
    auto items = IlstChildren(file);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].type, C("nam"));
    // The first item follows directly on the 8-byte header of the list, and the second goes behind
    // it, in the order of the records.
    EXPECT_EQ(items[0].offset, FindBox(file, "moov.udta.meta.ilst")->offset + 8);
    // The two items take 27 and 26 bytes. They come out of the free space inside meta, so its own
    // size does not change.
    EXPECT_EQ(SizeOf(file, "moov.udta.meta"), metaBefore);
    auto read = ReadAll(file);
    EXPECT_EQ(TextOf(FirstOf(read, FieldTitle)), u"abc");
    EXPECT_EQ(TextOf(FirstOf(read, FieldArtist)), u"me");
}

TEST(WriterItems, LyricsHalvesGoToTheirOwnBoxes) {
    // Part 0 of the field lives in ©lyr and part 1 in desc. Clearing part 1 must delete desc alone
    // and leave the new lyrics in place.
    Bytes file = FileWithItems({Item(C("lyr"), 1, Str("old lyrics")), Item("desc", 1, Str("old"))});
    ASSERT_EQ(WriteInMemory(file, List(Text(FieldLyrics, u"new lyrics"), Cleared(FieldLyrics, 1))),
              TagResultOk);
    auto read = ReadAll(file);
    EXPECT_EQ(TextOf(FirstOf(read, FieldLyrics, 0)), u"new lyrics");
    EXPECT_EQ(FirstOf(read, FieldLyrics, 1), nullptr);
}

}  // namespace
}  // namespace mp4tag::test
