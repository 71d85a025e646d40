/*
 * Pins down how item boxes and tag records translate into each other, working on records and
 * streams held in memory. FindItemRow leads from a box type to a table row and WriteRowFor from a
 * record to one; the row then decides how BuildPayload encodes the value and how NewIndicator
 * labels it. For a box that already exists the order is fixed: the box header is read first,
 * ReadDataBox locates the payload, ReadStoredNumber works out how a number is stored there, and
 * BuildPayload takes that result to keep the same form.
 */
#include "mp4/metadata/ItemCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/BoxBuilder.h"
#include "support/MemoryStream.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

using test::Bytes;

// The length counts bytes, not characters, and no terminator is stored: u"Rock" gives 8. The
// UTF-16 units are copied in the host's byte order.
TagItem Text(FieldId field, const std::u16string& text, uint8_t descFlag = 0) {
    TagItem record;
    record.field = field;
    record.kind = DataKindText;
    record.descFlag = descFlag;
    record.length = static_cast<uint32_t>(text.size() * 2);
    record.data.reset(new uint8_t[record.length]);
    std::memcpy(record.data.get(), text.data(), record.length);
    return record;
}

// The value is copied in host byte order, while the number payloads expected below are big-endian,
// so the swap is left to BuildPayload.
TagItem Number(FieldId field, uint16_t value) {
    TagItem record;
    record.field = field;
    record.kind = DataKindInteger;
    record.length = 2;
    record.data.reset(new uint8_t[2]);
    std::memcpy(record.data.get(), &value, 2);
    return record;
}

TEST(ItemTable, MapsEachItemTypeToItsFieldAndKind) {
    struct Case {
        BoxType type;
        FieldId field;
        ItemKind kind;
        uint8_t descFlag;
    };
    // Several types may share one field, so reading accepts more spellings than writing produces.
    // Genre has two rows of different kinds, text and index. The description shares the lyrics
    // field and is told apart by descFlag 1 alone.
    const Case cases[] = {
        {kItemAlbum, FieldAlbum, ItemKindText, 0},
        {kItemAlbumUpper, FieldAlbum, ItemKindText, 0},
        {kItemArtist, FieldArtist, ItemKindText, 0},
        {kItemArtistLower, FieldArtist, ItemKindText, 0},
        {kItemGenreText, FieldGenre, ItemKindText, 0},
        {kItemGenreIndex, FieldGenre, ItemKindGenreIndex, 0},
        {kItemTitle, FieldTitle, ItemKindText, 0},
        {kItemTitleUpper, FieldTitle, ItemKindText, 0},
        {kItemYear, FieldYear, ItemKindText, 0},
        {kItemTrackNumber, FieldTrackNumber, ItemKindTrackNumber, 0},
        {kItemTrackText, FieldTrackNumber, ItemKindTrackNumber, 0},
        {kItemCover, FieldCoverArt, ItemKindPicture, 0},
        {kItemLyrics, FieldLyrics, ItemKindText, 0},
        {kItemDescription, FieldLyrics, ItemKindText, 1},
        {kItemMood, FieldMood, ItemKindMoodIndex, 0},
        {kItemRating, FieldRating, ItemKindNumber16, 0},
        {kItemTempo, FieldTempo, ItemKindNumber16, 0},
        {kItemPrivateA, FieldPrivateA, ItemKindBlob, 0},
        {kItemPrivateB, FieldPrivateB, ItemKindBlob, 0},
        {kItemPrivateC, FieldPrivateC, ItemKindBlob, 0},
        {kItemAlbumArtist, FieldAlbumArtist, ItemKindText, 0},
        {kItemComposer, FieldComposer, ItemKindText, 0},
    };
    for (const Case& c : cases) {
        const ItemRow* row = FindItemRow(c.type);
        ASSERT_NE(row, nullptr) << std::hex << c.type;
        EXPECT_EQ(row->field, c.field) << std::hex << c.type;
        EXPECT_EQ(row->kind, c.kind) << std::hex << c.type;
        EXPECT_EQ(row->descFlag, c.descFlag) << std::hex << c.type;
    }
}

TEST(ItemTable, PassesOverOtherTypesAndCases) {
    // Matching is exact in case: the upper and lower case variants that are accepted have rows of
    // their own, so "GNRE" and "Covr" find nothing. One literal is split after \xA9 because the
    // hex escape would otherwise take the following 'a' as another digit. The zero type must find
    // nothing either, as rows use 0 for "no alternative".
    for (BoxType type :
         {FourCC("cpil"), FourCC("\xA9too"), FourCC("GNRE"), FourCC("Covr"), FourCC("\xA9Nam"),
          FourCC("\xA9"
                 "aRT"),
          FourCC("aart"), FourCC("data"), FourCC("\0\0\0\0"), FourCC("free")}) {
        EXPECT_EQ(FindItemRow(type), nullptr) << std::hex << type;
    }
}

TEST(ItemTable, WritesEachFieldAsItsTypeWithItsAlternative) {
    struct Case {
        FieldId field;
        BoxType primary;
        BoxType alternative;
    };
    const Case cases[] = {
        {FieldAlbum, kItemAlbum, kItemAlbumUpper},
        {FieldArtist, kItemArtist, kItemArtistLower},
        {FieldTitle, kItemTitle, kItemTitleUpper},
        {FieldYear, kItemYear, 0},
        {FieldTrackNumber, kItemTrackNumber, kItemTrackText},
        {FieldCoverArt, kItemCover, 0},
        {FieldLyrics, kItemLyrics, 0},
        {FieldMood, kItemMood, 0},
        {FieldRating, kItemRating, 0},
        {FieldTempo, kItemTempo, 0},
        {FieldPrivateA, kItemPrivateA, 0},
        {FieldPrivateB, kItemPrivateB, 0},
        {FieldPrivateC, kItemPrivateC, 0},
        {FieldAlbumArtist, kItemAlbumArtist, 0},
        {FieldComposer, kItemComposer, 0},
    };
    for (const Case& c : cases) {
        // Number and picture fields get a text record here too: the row is chosen by the field,
        // not by the record's kind.
        const TagItem record = Text(c.field, u"x");
        const ItemRow* row = WriteRowFor(record);
        ASSERT_NE(row, nullptr) << c.field;
        EXPECT_EQ(row->type, c.primary) << c.field;
        EXPECT_EQ(row->alternative, c.alternative) << c.field;
        EXPECT_TRUE(HoldsRecordField(record, c.primary)) << c.field;
        // With no alternative this asks about type 0, which must not count as a match.
        EXPECT_EQ(HoldsRecordField(record, c.alternative), c.alternative != 0) << c.field;
    }
}

TEST(ItemTable, LyricsHalfFollowsDescFlagOtherFieldsIgnoreIt) {
    EXPECT_EQ(WriteRowFor(Text(FieldLyrics, u"words", 1))->type, kItemDescription);
    EXPECT_EQ(WriteRowFor(Text(FieldLyrics, u"words", 0))->type, kItemLyrics);
    // Any flag but 1 is the lyrics half; on other fields the flag plays no part.
    EXPECT_EQ(WriteRowFor(Text(FieldLyrics, u"words", 2))->type, kItemLyrics);
    EXPECT_EQ(WriteRowFor(Text(FieldTitle, u"t", 1))->type, kItemTitle);
    // The two halves do not claim each other's box, so a record for one cannot be taken as a
    // replacement for the other.
    EXPECT_FALSE(HoldsRecordField(Text(FieldLyrics, u"w", 1), kItemLyrics));
    EXPECT_FALSE(HoldsRecordField(Text(FieldLyrics, u"w", 0), kItemDescription));
}

TEST(ItemTable, GenreInTheTableIsWrittenAsIndex) {
    struct Case {
        std::u16string text;
        BoxType primary;
    };
    // The lookup is case-sensitive, so "rock" falls back to text. "Warm" is a mood in the table
    // but no genre, which shows that the two tables are kept apart.
    const Case cases[] = {
        {u"Rock", kItemGenreIndex},   {u"SynthPop", kItemGenreIndex}, {u"rock", kItemGenreText},
        {u"Nu Jazz", kItemGenreText}, {u"Warm", kItemGenreText},
    };
    for (const Case& c : cases) {
        const TagItem record = Text(FieldGenre, c.text);
        const ItemRow* row = WriteRowFor(record);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->type, c.primary);
        EXPECT_EQ(row->alternative, 0u);
        // Either box holds the genre, so writing one removes the other.
        EXPECT_TRUE(HoldsRecordField(record, kItemGenreIndex));
        EXPECT_TRUE(HoldsRecordField(record, kItemGenreText));
    }
}

TEST(ItemTable, FieldsWithoutItemTypeHaveNoRow) {
    for (uint32_t field : {2u, 6u, 8u, 9u, 12u, 14u, 17u, 23u, 30u, 0xFFFFFFFFu}) {
        // A field without a row must also be answered with false by HoldsRecordField, not only
        // with null by WriteRowFor.
        const TagItem record = Text(static_cast<FieldId>(field), u"x");
        EXPECT_EQ(WriteRowFor(record), nullptr) << field;
        EXPECT_FALSE(HoldsRecordField(record, kItemTitle)) << field;
    }
}

// The payload of a new box and its type indicator, per kind.
TEST(ItemCodec, BuildsEachKindsPayloadAndLabel) {
    struct Case {
        const char* name;
        TagItem record;
        Bytes payload;
        uint32_t indicator;
    };
    // On a little-endian host 0xD8FF is stored as FF D8, the marker that opens a JPEG. The kind is
    // changed afterwards because the cover's indicator follows it.
    TagItem jpeg = Number(FieldCoverArt, 0xD8FF);
    jpeg.kind = DataKindJpeg;
    // Table values are written as 16-bit big-endian numbers: "Rock" is 17 in the ID3v1 genre list
    // and is stored one higher, as 0, 18. Rating and tempo are built alike but labelled
    // differently, 0 against the integer indicator.
    Case cases[] = {
        {"title", Text(FieldTitle, u"Caf\u00e9"), {'C', 'a', 'f', 0xC3, 0xA9}, kIndicatorText},
        {"genre index", Text(FieldGenre, u"Rock"), {0, 18}, 0},
        {"mood index", Text(FieldMood, u"Warm"), {0, 17}, 0},
        {"rating", Number(FieldRating, 80), {0, 80}, 0},
        {"tempo", Number(FieldTempo, 120), {0, 120}, kIndicatorInteger},
        {"track", Number(FieldTrackNumber, 7), {0, 0, 0, 7, 0, 0, 0, 3}, 0},
        {"cover", std::move(jpeg), {0xFF, 0xD8}, kIndicatorJpeg},
    };
    for (Case& c : cases) {
        const ItemRow* row = WriteRowFor(c.record);
        ASSERT_NE(row, nullptr) << c.name;
        ItemPayload payload;
        // The 3 is the track total and shows up only in the track payload, as its last 16-bit
        // value. A default StoredNumber stands for a new box and yields the binary form: 80
        // becomes 0, 80 and not "80".
        ASSERT_EQ(BuildPayload(*row, c.record, 3, StoredNumber{}, payload), TagResultOk) << c.name;
        EXPECT_EQ(Bytes(payload.bytes.get(), payload.bytes.get() + payload.length), c.payload)
            << c.name;
        EXPECT_EQ(NewIndicator(*row, c.record), c.indicator) << c.name;
    }
}

TEST(ItemCodec, MoodOutsideTheTableIsRefused) {
    const TagItem record = Text(FieldMood, u"Grumpy");
    ItemPayload payload;
    EXPECT_EQ(BuildPayload(*WriteRowFor(record), record, 0, StoredNumber{}, payload),
              TagResultInvalidData);
    // Updating in place is a separate route from building a payload, so it has to refuse the
    // unknown mood by itself.
    InPlaceNumber plan;
    EXPECT_EQ(PlanInPlace(*WriteRowFor(record), record, plan), TagResultInvalidData);
}

// A number labelled text counts as text only when it reads as decimal text; only the number
// kinds have that form. An update keeps what follows the number.
TEST(ItemCodec, NumbersStoredAsDecimalTextAreBuiltAsText) {
    using namespace test;
    struct Case {
        const char* name;
        const char* type;
        uint32_t indicator;
        Bytes payload;
        NumberForm form;
        // Binary results are given with an explicit length, since a plain literal would end at its
        // first zero byte.
        std::string rebuilt;  // the payload built for the number 7
    };
    // A leading blank is accepted, as in " 120", but blanks alone are no number. "80" under
    // indicator 21 stays binary although its bytes are digits, and a title is not a number
    // whatever it reads as. In "5/12" only the part before the slash is replaced, giving "7/12".
    const Case cases[] = {
        {"rating text", "rate", 1, Str("80"), NumberFormText, "7"},
        {"tempo text", "tmpo", 1, Str(" 120"), NumberFormText, "7"},
        {"track text with total", "\xA9trk", 1, Str("5/12"), NumberFormText, "7/12"},
        {"binary labelled text", "trkn", 1, Cat({U16(0), U16(3), U16(0), U16(1)}), NumberFormBinary,
         std::string("\0\0\0\7\0\0\0\0", 8)},
        {"binary", "rate", 21, Str("80"), NumberFormBinary, std::string("\0\7", 2)},
        {"title", "\xA9nam", 1, Str("80"), NumberFormBinary, std::string("\x07\0", 2)},
        {"blank only", "rate", 1, Str("  "), NumberFormBinary, std::string("\0\7", 2)},
    };
    for (const Case& c : cases) {
        MemoryStream stream(Build(Item(c.type, c.indicator, c.payload)));
        BoxHeader header;
        ASSERT_TRUE(ReadBoxHeader(stream, 0, stream.Bytes().size(), 0, header)) << c.name;
        DataBox data;
        ASSERT_EQ(ReadDataBox(stream, header, data), TagResultOk) << c.name;
        // Each type listed above needs a row in the table, because the pointer is used without a
        // null check.
        const ItemRow& row = *FindItemRow(header.type);
        StoredNumber number;
        // Starting from the text form means the binary cases pass only if ReadStoredNumber sets
        // the form itself.
        number.form = NumberFormText;
        ASSERT_EQ(ReadStoredNumber(stream, row, data, number), TagResultOk);
        EXPECT_EQ(number.form, c.form) << c.name;
        TagItem record = Number(row.field, 7);
        record.kind = DataKindBinary;  // a title's bytes go in as given
        ItemPayload payload;
        // The total passed is 0, so the binary track ends in 0 although the box held 1, whereas
        // the text track keeps its own 12. The title copies the record's two bytes unswapped, as
        // 07 00.
        ASSERT_EQ(BuildPayload(row, record, 0, number, payload), TagResultOk) << c.name;
        EXPECT_EQ(std::string(payload.bytes.get(), payload.bytes.get() + payload.length), c.rebuilt)
            << c.name;
    }
}

// One data box read from its item: the header fields, and the boxes that hold none.
TEST(ItemCodec, ReadsTheDataBoxOfAnItem) {
    using namespace test;
    struct Case {
        const char* name;
        Box item;
        TagResult result;
        bool exact;
    };
    // "DATA" in capitals is still read but reported as inexact. An item with a large header is not
    // read even though its data box is whole. In the last case the item is 24 bytes long and its
    // data box starts at 8 with a claimed size of 40, so it would end at 48.
    const Case cases[] = {
        {"usual", Item("\xA9nam", 1, Str("abc")), TagResultOk, true},
        {"capitals", Box("\xA9nam", {}, {Box("DATA", Cat({FullHeader(0, 1), U32(0), Str("abc")}))}),
         TagResultOk, false},
        {"other child", Box("\xA9nam", {}, {Box("mean", Cat({FullHeader(0, 1), U32(0)}))}),
         TagResultNotFound, false},
        {"short", Box("\xA9nam", Zeros(8)), TagResultNotFound, false},
        {"large header", Item("\xA9nam", 1, Str("abc")).Large(), TagResultNotFound, false},
        {"data past item",
         Box("\xA9nam", {}, {Box("data", Cat({FullHeader(0, 1), U32(0)})).StoredSize(40)}),
         TagResultNotFound, false},
    };
    for (const Case& c : cases) {
        MemoryStream stream(Build(c.item));
        BoxHeader header;
        ASSERT_TRUE(ReadBoxHeader(stream, 0, stream.Bytes().size(), 0, header)) << c.name;
        DataBox data;
        EXPECT_EQ(ReadDataBox(stream, header, data), c.result) << c.name;
        // The fields of the data box are compared only after a successful read.
        if (c.result != TagResultOk)
            continue;
        EXPECT_EQ(data.exactType, c.exact) << c.name;
        EXPECT_EQ(data.indicator, 1u) << c.name;
        // 24 is the item header (8), the data header (8), version and flags (4) and the reserved
        // word (4). The item is 27 bytes long, which leaves 3 for "abc".
        EXPECT_EQ(data.payloadAt, 24u) << c.name;
        EXPECT_EQ(data.payloadLength, 3u) << c.name;
    }
}

}  // namespace
}  // namespace mp4tag
