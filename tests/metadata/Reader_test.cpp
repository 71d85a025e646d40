/*
 * Builds small MP4 movies in memory, reads their tags and compares the records with the field,
 * kind and bytes expected. A table of single items checks how an item type, its type indicator and
 * its payload become a record, or none. The walk tests then check the way from moov through udta
 * and meta to ilst: order, duplicates, missing or misplaced boxes, and a meta box without version
 * and flags. Most tests go through ReadBytes, which gives the results of opening and of reading
 * apart. The append test and the store test call the reading functions themselves, because they
 * look at a list filled beforehand, at the size of reads and at who holds the bytes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "metadata/ReaderStreams.h"
#include "metadata/ReaderSupport.h"
#include "platform/Text.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag::test {
namespace {

// The content one record must have, byte for byte: text as UTF-16 units, numbers as a 16-bit value
// in the machine's own byte order, pictures and private data as they stand in the file.
struct Expected {
    FieldId field;
    DataKind kind;
    Bytes data;
    // Lyrics and desc items both arrive as FieldLyrics, and this flag alone tells them apart: 1
    // for desc, 0 for lyrics. Cases that leave it out therefore demand 0.
    uint8_t descFlag = 0;
};

// One item to put alone into a movie, so that a record found, or its absence, can only come from
// that item.
struct PathCase {
    const char* name;
    std::string itemType;
    // For covers and private items it picks the kind: 13 gives JPEG, 14 PNG, and 0 or 27 plain
    // binary. For numeric items, 1 allows the payload to be decimal text.
    uint32_t typeIndicator;
    Bytes payload;
    std::optional<Expected> expected;  // none: the item gives no record
};

// Genre and mood indexes count from 1, so 0 gives no record, and neither does an index behind the
// last name: 149 for genres, 18 for moods. A track number is the second 16-bit value of an 8-byte
// payload; 6 bytes are too few. In decimal text a leading space is skipped and "5/12" stops at the
// slash, giving 5, while "65536" gives no record instead of a value cut to 16 bits.
std::vector<PathCase> PathCases() {
    // A name looked up by index ends with a zero unit that belongs to the data: index 1 gives
    // "Blues" as 6 units, while the same word stored as text gives 5. The u16string is given its
    // length because a plain literal would end at that zero. The invalid UTF-8 literal is split in
    // two since the hex escape would otherwise take the letter a as another digit.
    return {
        {"title", Copyright("nam"), 1, Str("Title"),
         Expected{FieldTitle, DataKindText, Utf16(u"Title")}},
        {"title in capitals", Copyright("NAM"), 1, Str("T"),
         Expected{FieldTitle, DataKindText, Utf16(u"T")}},
        {"artist", Copyright("ART"), 1, Str("Ann"),
         Expected{FieldArtist, DataKindText, Utf16(u"Ann")}},
        {"artist lower", Copyright("art"), 1, Str("Bo"),
         Expected{FieldArtist, DataKindText, Utf16(u"Bo")}},
        {"album artist", "aART", 1, Str("Cy"),
         Expected{FieldAlbumArtist, DataKindText, Utf16(u"Cy")}},
        {"album", Copyright("alb"), 1, Str("Al"), Expected{FieldAlbum, DataKindText, Utf16(u"Al")}},
        {"album in capitals", Copyright("ALB"), 1, Str("AL"),
         Expected{FieldAlbum, DataKindText, Utf16(u"AL")}},
        {"genre text", Copyright("gen"), 1, Str("Nu Jazz"),
         Expected{FieldGenre, DataKindText, Utf16(u"Nu Jazz")}},
        {"genre text in the table has no zero", Copyright("gen"), 1, Str("Blues"),
         Expected{FieldGenre, DataKindText, Utf16(u"Blues")}},
        {"year", Copyright("day"), 1, Str("2024"),
         Expected{FieldYear, DataKindText, Utf16(u"2024")}},
        {"composer", Copyright("wrt"), 1, Str("Wu"),
         Expected{FieldComposer, DataKindText, Utf16(u"Wu")}},
        {"lyrics", Copyright("lyr"), 1, Str("la"),
         Expected{FieldLyrics, DataKindText, Utf16(u"la"), 0}},
        {"desc half", "desc", 1, Str("de"), Expected{FieldLyrics, DataKindText, Utf16(u"de"), 1}},
        {"non-ASCII text", Copyright("nam"), 1, Str("Caf\xC3\xA9 \xE2\x98\x95 \xF0\x9D\x84\x9E"),
         Expected{FieldTitle, DataKindText, Utf16(u"Café ☕ 𝄞")}},
        {"invalid UTF-8 still gives text", Copyright("nam"), 1,
         Str("\xFF"
             "a"),
         Expected{FieldTitle, DataKindText, Utf16(u"\uFFFDa")}},
        {"empty text", Copyright("nam"), 1, {}, std::nullopt},
        {"genre index 1", "gnre", 0, U16(1),
         Expected{FieldGenre, DataKindText, Utf16(std::u16string(u"Blues\0", 6))}},
        {"genre index 148", "gnre", 0, U16(148),
         Expected{FieldGenre, DataKindText, Utf16(std::u16string(u"SynthPop\0", 9))}},
        {"genre index 0", "gnre", 0, U16(0), std::nullopt},
        {"genre index 149", "gnre", 0, U16(149), std::nullopt},
        {"genre index with trailing bytes", "gnre", 0, Cat({U16(18), U16(7)}),
         Expected{FieldGenre, DataKindText, Utf16(std::u16string(u"Rock\0", 5))}},
        {"mood index 17", "mood", 0, U16(17),
         Expected{FieldMood, DataKindText, Utf16(std::u16string(u"Warm\0", 5))}},
        {"mood index 7", "mood", 0, U16(7),
         Expected{FieldMood, DataKindText, Utf16(std::u16string(u"Meditative\0", 11))}},
        {"mood index 18", "mood", 0, U16(18), std::nullopt},
        {"mood index 0", "mood", 0, U16(0), std::nullopt},
        {"track number", "trkn", 0, Cat({U16(0), U16(5), U16(12), U16(0)}),
         Expected{FieldTrackNumber, DataKindInteger, NativeU16(5)}},
        {"track number, other type", Copyright("trk"), 0, Cat({U16(0), U16(300), U16(0), U16(0)}),
         Expected{FieldTrackNumber, DataKindInteger, NativeU16(300)}},
        {"track number of 6 bytes", "trkn", 0, Cat({U16(0), U16(5), U16(12)}), std::nullopt},
        {"tempo", "tmpo", 21, U16(120), Expected{FieldTempo, DataKindInteger, NativeU16(120)}},
        {"rating", "rate", 21, U16(0xFFFF),
         Expected{FieldRating, DataKindInteger, NativeU16(0xFFFF)}},
        // Other writers store numbers as decimal text, labelled text.
        {"rating as decimal text", "rate", 1, Str("80"),
         Expected{FieldRating, DataKindInteger, NativeU16(80)}},
        {"tempo as decimal text", "tmpo", 1, Str(" 120"),
         Expected{FieldTempo, DataKindInteger, NativeU16(120)}},
        {"track number as text with its total", Copyright("trk"), 1, Str("5/12"),
         Expected{FieldTrackNumber, DataKindInteger, NativeU16(5)}},
        {"decimal text beyond 16 bits", "rate", 1, Str("65536"), std::nullopt},
        {"binary number labelled text", "rate", 1, U16(80),
         Expected{FieldRating, DataKindInteger, NativeU16(80)}},
        {"cover as JPEG", "covr", 13, Str("\xFF\xD8\xFF"),
         Expected{FieldCoverArt, DataKindJpeg, Str("\xFF\xD8\xFF")}},
        {"cover as PNG", "covr", 14, Str("\x89PNG"),
         Expected{FieldCoverArt, DataKindPng, Str("\x89PNG")}},
        {"cover of another indicator", "covr", 0, Str("BM"),
         Expected{FieldCoverArt, DataKindBinary, Str("BM")}},
        {"cover indicator 27", "covr", 27, Str("BM"),
         Expected{FieldCoverArt, DataKindBinary, Str("BM")}},
        {"empty cover", "covr", 13, {}, Expected{FieldCoverArt, DataKindJpeg, {}}},
        {"private A", "vulm", 0, Zeros(20), Expected{FieldPrivateA, DataKindBinary, Zeros(20)}},
        {"private B", "qiro", 13, Str("qq"), Expected{FieldPrivateB, DataKindJpeg, Str("qq")}},
        {"private C", "pexa", 14, Str("pp"), Expected{FieldPrivateC, DataKindPng, Str("pp")}},
        {"compilation flag is passed over", "cpil", 21, U8(1), std::nullopt},
        {"encoder is passed over", Copyright("too"), 1, Str("enc"), std::nullopt},
        {"other letter case is passed over", "GNRE", 0, U16(1), std::nullopt},
    };
}

TEST(ReaderPaths, EachItemGivesItsRecordOrNone) {
    for (const PathCase& c : PathCases()) {
        SCOPED_TRACE(c.name);
        ReadOutcome out = ReadBytes(MovieWithItems({Item(c.itemType, c.typeIndicator, c.payload)}));
        // A failed ASSERT leaves the whole test, so the cases behind it in the table are not run;
        // the trace names the case that stopped it.
        ASSERT_EQ(out.opened, TagResultOk);
        ASSERT_EQ(out.result, TagResultOk);
        if (!c.expected) {
            // An item without a record is no error: both results above were still TagResultOk.
            EXPECT_TRUE(out.items.empty());
            continue;
        }
        // Has to stop the test on failure, as the next line reaches into the list.
        ASSERT_EQ(out.items.size(), 1u);
        const TagItem& item = *out.items[0];
        EXPECT_EQ(item.marker, 1);
        EXPECT_EQ(item.field, c.expected->field);
        EXPECT_EQ(item.kind, c.expected->kind);
        // The length counts bytes, not units: "Title" has 5 units and a length of 10.
        EXPECT_EQ(item.length, c.expected->data.size());
        EXPECT_EQ(DataOf(item), c.expected->data);
        EXPECT_EQ(item.descFlag, c.expected->descFlag);
    }
}

// A text is converted in one pass into room for a unit per byte when it is short, and measured
// first when it is long; either way the record holds exactly its units, also where the text has
// fewer units than bytes.
TEST(ReaderPaths, TextsOfEveryLengthGiveTheirUnits) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes, one unit
    // Euro signs and letters alternate, so a count of n gives n units. The byte lengths are 3, 24,
    // 27, 255, 256, 259 and 800, which puts three of the texts just below, at and just above 256
    // bytes.
    for (size_t count : {1, 12, 13, 127, 128, 129, 400}) {
        std::string text;
        for (size_t i = 0; i < count; ++i)
            text += i % 2 == 0 ? euro : std::string("a");
        SCOPED_TRACE(text.size());
        ReadOutcome out = ReadBytes(MovieWithItems({Item(Copyright("nam"), 1, Str(text))}));
        ASSERT_EQ(out.items.size(), 1u);
        // The expected units come from the platform's own conversion, so this checks that the
        // reader agrees with it and loses or adds nothing, not that the conversion itself is
        // right.
        EXPECT_EQ(DataOf(*out.items[0]), Utf16(platform::Utf8ToUtf16(text)));
    }
}

TEST(ReaderPaths, DataBoxTypeIgnoresLetterCase) {
    // The item types are stricter: the path table expects "GNRE" to be passed over.
    for (const char* type : {"data", "DATA", "Data", "dATa"}) {
        // The data box is put together by hand to vary its type: version and indicator 1 in the
        // first four bytes, four zero bytes, then the text.
        ReadOutcome out = ReadBytes(MovieWithItems(
            {Box(Copyright("nam"), {}, {Box(type, Cat({FullHeader(0, 1), U32(0), Str("x")}))})}));
        ASSERT_EQ(out.items.size(), 1u) << type;
        EXPECT_EQ(DataOf(*out.items[0]), Utf16(u"x"));
    }
}

TEST(ReaderPaths, FirstChildOfAnotherTypeIsPassedOver) {
    // The bodies are those of a valid data box, so only the type can make the reader refuse them;
    // "dat " differs from the right one in its last letter alone.
    for (const char* type : {"free", "dat ", "mean", "name"}) {
        ReadOutcome out = ReadBytes(MovieWithItems(
            {Box(Copyright("nam"), {}, {Box(type, Cat({FullHeader(0, 1), U32(0), Str("x")}))}),
             Item(Copyright("ART"), 1, Str("next"))}));
        ASSERT_EQ(out.result, TagResultOk);
        ASSERT_EQ(out.items.size(), 1u) << type;
        // The artist behind the refused item shows that the walk goes on to the next item and does
        // not end there.
        EXPECT_EQ(out.items[0]->field, FieldArtist);
    }
}

// Seven items give six records: cpil drops out without leaving a gap, and neither the second title
// nor the second genre replaces the first.
TEST(ReaderWalk, ItemsArriveInFileOrderAndDuplicatesStay) {
    ReadOutcome out = ReadBytes(MovieWithItems({
        Item(Copyright("nam"), 1, Str("one")),
        Item("cpil", 21, U8(1)),
        Item(Copyright("lyr"), 1, Str("words")),
        Item(Copyright("nam"), 1, Str("two")),
        Item("desc", 1, Str("about")),
        Item("gnre", 0, U16(18)),
        Item(Copyright("gen"), 1, Str("Rock")),
    }));
    ASSERT_EQ(out.result, TagResultOk);
    ASSERT_EQ(out.items.size(), 6u);
    const std::vector<std::pair<FieldId, Bytes>> expected = {
        {FieldTitle, Utf16(u"one")},
        {FieldLyrics, Utf16(u"words")},
        {FieldTitle, Utf16(u"two")},
        {FieldLyrics, Utf16(u"about")},
        {FieldGenre, Utf16(std::u16string(u"Rock\0", 5))},
        {FieldGenre, Utf16(u"Rock")},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(out.items[i]->field, expected[i].first) << i;
        EXPECT_EQ(DataOf(*out.items[i]), expected[i].second) << i;
        // Index 3 is the desc item; the lyrics record at index 1 has the same field but must keep
        // 0.
        EXPECT_EQ(out.items[i]->descFlag, i == 3 ? 1 : 0) << i;
    }
}

TEST(ReaderWalk, AppendsBehindRecordsAlreadyInTheList) {
    MemoryStream stream(MovieWithItems({Item(Copyright("nam"), 1, Str("new"))}));
    std::unique_ptr<Mp4File> file;
    ASSERT_EQ(Mp4File::Open(stream, file), TagResultOk);
    TagItemList items;
    // The file has no composer, so this record can't be mistaken for one that was read. ReadItems
    // must neither clear the list nor put its own records in front.
    items.push_back(std::make_unique<TagItem>());
    items[0]->field = FieldComposer;
    ASSERT_EQ(ReadItems(*file, items), TagResultOk);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->field, FieldComposer);
    EXPECT_EQ(items[1]->field, FieldTitle);
}

TEST(ReaderWalk, MissingPiecesOfTheChainGiveNoItems) {
    const Box hdlr = MetadataHandler();
    struct Case {
        const char* name;
        Bytes file;
    };
    // The chain breaks one step further in with each case, down to a complete chain whose items
    // are unknown. A file without tags is a normal file, so opening and reading both succeed.
    const Case cases[] = {
        {"moov without udta", MovieWith({})},
        {"udta without meta", MovieWith({Box("name", Str("x"))})},
        {"meta without ilst",
         MovieWith({Box("meta", FullHeader(), {hdlr, Box("free", Zeros(8))})})},
        {"meta without children", MovieWith({Box("meta", FullHeader())})},
        {"empty ilst", MovieWithItems({})},
        {"ilst of unknown items",
         MovieWithItems({Item("cpil", 21, U8(1)), Item("xyz1", 1, Str("a"))})},
    };
    for (const Case& c : cases) {
        ReadOutcome out = ReadBytes(c.file);
        EXPECT_EQ(out.opened, TagResultOk) << c.name;
        EXPECT_EQ(out.result, TagResultOk) << c.name;
        EXPECT_TRUE(out.items.empty()) << c.name;
    }
}

TEST(ReaderWalk, MetaChildrenStartBehindVersionAndFlags) {
    // The ilst is the first child of meta; the four bytes of version and flags come before it.
    ReadOutcome out = ReadBytes(MovieWith(
        {Box("meta", FullHeader(), {Box("ilst", {}, {Item(Copyright("nam"), 1, Str("t"))})})}));
    // A walk beginning at the body's first byte would take version and flags for a box size and
    // miss the title.
    ASSERT_EQ(out.items.size(), 1u);
    EXPECT_EQ(out.items[0]->field, FieldTitle);
}

// Some writers leave out the meta box's version and flags: its first child's header stands
// where the version would be.
TEST(ReaderWalk, MetaWithoutVersionAndFlagsIsReadLikeTheUsualOne) {
    const Box hdlr = MetadataHandler();
    const Box ilst("ilst", {}, {Item(Copyright("nam"), 1, Str("t"))});
    // The missing version has to be noticed whichever box comes first, hdlr or the ilst itself.
    for (const std::vector<Box>& children :
         {std::vector<Box>{hdlr, ilst}, std::vector<Box>{ilst}}) {
        ReadOutcome out = ReadBytes(MovieWith({Box("meta", {}, children)}));
        EXPECT_EQ(out.result, TagResultOk);
        ASSERT_EQ(out.items.size(), 1u) << children.size();
        EXPECT_EQ(out.items[0]->field, FieldTitle);
    }
}

// The movie's last udta holds the tags, as the writer takes it.
TEST(ReaderWalk, TheLastUdtaOfTheMovieIsRead) {
    const Bytes file = Build({Box("ftyp", Str("M4A ")),
                              Box("moov", {},
                                  {Mvhd(1000, 5000), Udta({Item(Copyright("nam"), 1, Str("a"))}),
                                   Box("free"), Udta({Item(Copyright("nam"), 1, Str("b"))})})});
    ReadOutcome out = ReadBytes(file);
    // One record, not two: the items of the earlier udta are neither read nor merged in.
    ASSERT_EQ(out.items.size(), 1u);
    EXPECT_EQ(DataOf(*out.items[0]), Utf16(u"b"));
}

TEST(ReaderWalk, IlstOutsideTheMetadataPathIsNotRead) {
    // An ilst straight under udta is not the item list.
    ReadOutcome out =
        ReadBytes(MovieWith({Box("ilst", {}, {Item(Copyright("nam"), 1, Str("t"))})}));
    // The misplaced list counts as no tags, not as a damaged file.
    EXPECT_EQ(out.result, TagResultOk);
    EXPECT_TRUE(out.items.empty());
}

// The store's read takes a list up to 64 KiB in one read and keeps it; the cover's record points
// into those bytes. A larger list is read item by item, its large cover left in the file.
TEST(ReaderWalk, TheStoreReadsASmallListInOnePiece) {
    struct Case {
        size_t coverBytes;
        bool whole;
    };
    // With the title item's 29 bytes and the cover's 24 bytes of headers, the list bodies are 1053
    // and 65590 bytes, one on each side of the 65536 limit.
    for (const Case c : {Case{1000, true}, Case{(64 << 10) + 1, false}}) {
        SCOPED_TRACE(c.coverBytes);
        const Bytes cover(c.coverBytes, 0xC5);
        const Bytes file =
            MovieWithItems({Item(Copyright("nam"), 1, Str("title")), Item("covr", 13, cover)});
        MemoryStream memory(file);
        // Passes reads on to the file in memory and keeps the size of the largest, which shows
        // below whether the cover was fetched.
        WatchedStream stream(memory);
        MovieBox movie;
        ASSERT_EQ(FindMovie(stream, movie), TagResultOk);
        TagItemList items;
        std::vector<StoredValue> stored;
        std::unique_ptr<uint8_t[]> listBytes;
        BoxHeader list;
        StoredItemList table;
        ItemBodies tableBytes;
        std::vector<BoxHeader> directory;
        ASSERT_EQ(ReadItemsDeferred(stream, movie.header, items, stored, listBytes, list, table,
                                    tableBytes, directory),
                  TagResultOk);
        ASSERT_EQ(items.size(), 2u);
        // Both items with their headers: 8 + 16 + 5 and 8 + 16 + the cover.
        const uint32_t listBody = 24 + 5 + 24 + uint32_t(c.coverBytes);
        // Where the list lies, for the item table to be read from its bytes.
        EXPECT_EQ(list.type, kBoxIlst);
        EXPECT_EQ(list.BodySize(), listBody);
        EXPECT_EQ(listBytes != nullptr, c.whole);
        // Only a value left in the file gets an entry here, which is the cover of the larger list.
        EXPECT_EQ(stored.size(), c.whole ? 0u : 1u);
        // A larger list is read in pieces, none larger than the title item's children (its
        // data box, 8 + 8 + 5 bytes, read whole for the table): the cover is never read.
        EXPECT_EQ(stream.LargestRead(), c.whole ? listBody : 21u);
        if (c.whole) {
            EXPECT_EQ(DataOf(*items[1]), cover);
            // The cover is the last thing in the list, so it starts its own length before the end:
            // 1053 - 1000 = 53 bytes in. Equal pointers prove that the record lends these bytes
            // and holds no copy.
            EXPECT_EQ(items[1]->data.get(), listBytes.get() + listBody - c.coverBytes);
            // The same walk gave the headers of the items, from which the table is made, its
            // items' children lent from those bytes.
            EXPECT_TRUE(table.empty());
            ASSERT_EQ(directory.size(), 2u);
            // Directory offsets count from the start of the list's body, not of the file.
            EXPECT_EQ(directory[1].offset, 24u + 5u);
            EXPECT_EQ(directory[1].size, 24 + c.coverBytes);
            // This stream begins at the list's body, so the directory's offsets fit it as they
            // are; list.BodyStart() is handed over below to turn them into file positions.
            BufferStream memory(listBytes.get(), listBody);
            const std::unique_ptr<StoredItem> made =
                ReadStoredItem(memory, directory[1], list.BodyStart(), nullptr, listBytes.get());
            // The body starts behind the item's own 8-byte header, at 24 + 5 + 8 = 37, and takes
            // in the data box's 16 header bytes.
            EXPECT_EQ(made->Body().data(), listBytes.get() + 24 + 5 + 8);
            EXPECT_EQ(made->Body().size(), 16 + c.coverBytes);
            EXPECT_EQ(made->offset, list.BodyStart() + 24 + 5);
            continue;
        }
        // The same walk gave the item table, the cover by its data box's header alone.
        ASSERT_EQ(table.size(), 2u);
        EXPECT_EQ(table[0]->key.type, FourCC("\xA9nam"));
        EXPECT_FALSE(table[0]->deferred);
        const uint8_t* title = nullptr;
        uint32_t titleLength = 0;
        ASSERT_TRUE(table[0]->Payload(0, title, titleLength));
        EXPECT_EQ(Bytes(title, title + titleLength), Str("title"));
        EXPECT_EQ(table[1]->key.type, FourCC("covr"));
        EXPECT_TRUE(table[1]->deferred);
        ASSERT_EQ(table[1]->deferredValues.size(), 1u);
        EXPECT_EQ(table[1]->deferredValues[0].indicator, 13u);
        EXPECT_EQ(table[1]->deferredValues[0].length, c.coverBytes);
        // The record's stored value and the table must name the same place in the file for the
        // cover.
        EXPECT_EQ(table[1]->deferredValues[0].at, stored[0].at);
        // As the last item, the cover must end where the list ends, although its payload was not
        // read.
        EXPECT_EQ(table[1]->offset + table[1]->size, list.End());
    }
}

TEST(ReaderWalk, FileWithoutMoovIsNotMp4) {
    ReadOutcome out =
        ReadBytes(Build({Box("ftyp", Str("M4A ")), Box("free"), Box("mdat", Zeros(4))}));
    EXPECT_EQ(out.opened, TagResultNotMp4);
    // The failed opening is reported as the result of the reading too, and the list stays empty.
    EXPECT_EQ(out.result, TagResultNotMp4);
    EXPECT_TRUE(out.items.empty());
}

}  // namespace
}  // namespace mp4tag::test
