/*
 * Translates between the data box inside an MP4 item and the record that holds a field's value.
 * Two tables drive it: an item row ties a box type to a field and a kind, and the kind selects the
 * reader, the builder and the labelling rules. To read, a data box header is parsed into a
 * DataBox, and ReadRecord hands that and the row to the kind's reader. To write, WriteRowFor picks
 * the row, ReadStoredNumber finds how the old number was stored, BuildPayload makes the bytes, and
 * NewIndicator or UpdatedIndicator gives the label. PlanInPlace describes numbers that can replace
 * stored ones without a new payload.
 */
#include "mp4/metadata/ItemCodec.h"

#include <cstring>
#include <limits>
#include <new>

#include "mp4/io/BigEndian.h"
#include "platform/Text.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

// The item table. Reading takes the first row whose type or alternative matches; writing the
// first row of the record's field and lyrics half whose kind takes the value.
constexpr ItemRow kItemRows[] = {
    {kItemAlbum, kItemAlbumUpper, FieldAlbum, 0, ItemKindText, 0},
    {kItemArtist, kItemArtistLower, FieldArtist, 0, ItemKindText, 0},
    {kItemGenreIndex, 0, FieldGenre, 0, ItemKindGenreIndex, 0},
    {kItemGenreText, 0, FieldGenre, 0, ItemKindText, 0},
    {kItemTitle, kItemTitleUpper, FieldTitle, 0, ItemKindText, 0},
    {kItemYear, 0, FieldYear, 0, ItemKindText, 0},
    {kItemTrackNumber, kItemTrackText, FieldTrackNumber, 0, ItemKindTrackNumber, 0},
    {kItemCover, 0, FieldCoverArt, 0, ItemKindPicture, 0},
    {kItemLyrics, 0, FieldLyrics, 0, ItemKindText, 0},
    {kItemDescription, 0, FieldLyrics, 1, ItemKindText, 0},
    {kItemMood, 0, FieldMood, 0, ItemKindMoodIndex, 0},
    {kItemRating, 0, FieldRating, 0, ItemKindNumber16, 0},
    {kItemTempo, 0, FieldTempo, 0, ItemKindNumber16, kIndicatorInteger},
    {kItemPrivateA, 0, FieldPrivateA, 0, ItemKindBlob, 0},
    {kItemPrivateB, 0, FieldPrivateB, 0, ItemKindBlob, 0},
    {kItemPrivateC, 0, FieldPrivateC, 0, ItemKindBlob, 0},
    {kItemAlbumArtist, 0, FieldAlbumArtist, 0, ItemKindText, 0},
    {kItemComposer, 0, FieldComposer, 0, ItemKindText, 0},
};

// The forms of the item table, one row per item type with a convention of its own; any other
// type takes its value as the caller's kind says. Text types need no row but are listed where
// a caller giving a number must be refused.
constexpr ItemFormRow kFormRows[] = {
    {FourCC("disk"), ItemFormPair, 8},          {kItemTrackNumber, ItemFormPair, 8},
    {FourCC("cpil"), ItemFormInteger, 1},       {FourCC("pgap"), ItemFormInteger, 1},
    {FourCC("pcst"), ItemFormInteger, 1},       {FourCC("hdvd"), ItemFormInteger, 1},
    {FourCC("shwm"), ItemFormInteger, 1},       {FourCC("stik"), ItemFormInteger, 1},
    {FourCC("rtng"), ItemFormInteger, 1},       {FourCC("akID"), ItemFormInteger, 1},
    {kItemTempo, ItemFormInteger, 2},           {kItemGenreIndex, ItemFormInteger, 2},
    {CopyrightType("mvi"), ItemFormInteger, 2}, {CopyrightType("mvc"), ItemFormInteger, 2},
    {FourCC("tves"), ItemFormInteger, 4},       {FourCC("tvsn"), ItemFormInteger, 4},
    {FourCC("cnID"), ItemFormInteger, 4},       {FourCC("atID"), ItemFormInteger, 4},
    {FourCC("geID"), ItemFormInteger, 4},       {FourCC("sfID"), ItemFormInteger, 4},
    {FourCC("cmID"), ItemFormInteger, 4},       {FourCC("plID"), ItemFormInteger, 8},
    {kItemCover, ItemFormPicture, 0},           {CopyrightType("cmt"), ItemFormText, 0},
    {CopyrightType("grp"), ItemFormText, 0},    {CopyrightType("too"), ItemFormText, 0},
    {CopyrightType("wrk"), ItemFormText, 0},    {CopyrightType("mvn"), ItemFormText, 0},
    {FourCC("cprt"), ItemFormText, 0},          {FourCC("sonm"), ItemFormText, 0},
    {FourCC("soar"), ItemFormText, 0},          {FourCC("soal"), ItemFormText, 0},
    {FourCC("soaa"), ItemFormText, 0},          {FourCC("soco"), ItemFormText, 0},
    {FourCC("sosn"), ItemFormText, 0},          {FourCC("tvsh"), ItemFormText, 0},
    {FourCC("ldes"), ItemFormText, 0},          {FourCC("purd"), ItemFormText, 0},
    {CopyrightType("nrt"), ItemFormText, 0},    {CopyrightType("pub"), ItemFormText, 0},
    {FourCC("tven"), ItemFormText, 0},          {FourCC("tvnn"), ItemFormText, 0},
    {FourCC("purl"), ItemFormText, 0},          {FourCC("catg"), ItemFormText, 0},
    {FourCC("keyw"), ItemFormText, 0},
};

// ---- Reading -------------------------------------------------------------------------------

using Reader = std::unique_ptr<TagItem> (*)(const ItemRow&, ByteStream&, const DataBox&,
                                            ItemScratch&);
using Builder = TagResult (*)(const ItemRow&, const TagItem&, uint32_t, const StoredNumber&,
                              ItemPayload&);

// How one kind of item is read, built and updated.
struct KindRow {
    ItemKind kind;
    Reader read;
    Builder build;
    bool keepsStoredIndicator;  // an update leaves the stored label as it is
    bool textLabel;             // a new box of a text record is labelled text
    bool hasNumberForms;        // stored as binary or as decimal text
};

// Starts a record from its row, without a value: the reader that calls this fills data and length
// itself. Gives none when memory runs out, which callers must check before touching the record.
std::unique_ptr<TagItem> NewItem(const ItemRow& row, DataKind kind) {
    std::unique_ptr<TagItem> item(new (std::nothrow) TagItem);
    if (!item)
        return nullptr;
    item->marker = 1;
    item->field = row.field;
    item->kind = kind;
    item->descFlag = row.descFlag;
    return item;
}

// The payload bytes in the scratch buffer, or none when they cannot be had.
const uint8_t* ReadPayload(ByteStream& stream, const DataBox& data, ItemScratch& scratch) {
    // The bytes belong to the scratch object, so they must be used before its next Reserve, which
    // may hand out the same buffer or free it.
    uint8_t* bytes = scratch.Reserve(data.payloadLength);
    if (bytes == nullptr)
        return nullptr;
    return stream.ReadAt(data.payloadAt, {bytes, data.payloadLength}) == TagResultOk ? bytes
                                                                                     : nullptr;
}

// Texts up to this many bytes are converted in one pass into room for one unit per byte.
constexpr size_t kOnePassText = 256;

// UTF-16 units converted from 8-bit text in the code page, or none when there are none. A short
// text is converted once, straight into the record (a byte of 8-bit text never gives more than
// one unit); a longer one is measured first, so that its buffer is no larger than it needs.
std::unique_ptr<TagItem> WideTextItem(const ItemRow& row, platform::CodePage codePage,
                                      const char* text, int textLength) {
    // A negative textLength means zero-terminated text. The terminator is then counted too,
    // because the conversion also writes it and the buffer needs a unit for it.
    const size_t sourceBytes =
        textLength >= 0 ? static_cast<size_t>(textLength) : std::strlen(text) + 1;
    const bool small = sourceBytes <= kOnePassText;
    // For a short text this is an upper bound rather than the exact count. An "é" in UTF-8 has 2
    // bytes, so 2 units are reserved and 1 is written. An empty text of length 0 gives 0 units and
    // ends below without a record.
    const int units = small ? static_cast<int>(sourceBytes)
                            : platform::MultiByteToWide(codePage, text, textLength, nullptr, 0);
    if (units <= 0)
        return nullptr;
    const size_t bytes = static_cast<size_t>(units) * sizeof(char16_t);
    if (bytes > UINT32_MAX)
        return nullptr;
    std::unique_ptr<TagItem> item = NewItem(row, DataKindText);
    if (!item)
        return nullptr;
    uint8_t* wide = item->data.Allocate(static_cast<uint32_t>(bytes));
    if (wide == nullptr)
        return nullptr;
    const int written = platform::MultiByteToWide(codePage, text, textLength,
                                                  reinterpret_cast<char16_t*>(wide), units);
    if (written <= 0)
        return nullptr;
    // The length follows what was written, not what was reserved, so the spare units of the
    // one-pass case stay outside the record.
    item->length = static_cast<uint32_t>(written) * sizeof(char16_t);
    return item;
}

// The value is kept in the machine's own byte order, not in the file's big-endian order.
// RecordNumber reads it back the same way, so the two must change together.
std::unique_ptr<TagItem> NumberItem(const ItemRow& row, uint16_t value) {
    std::unique_ptr<TagItem> item = NewItem(row, DataKindInteger);
    if (!item)
        return nullptr;
    uint8_t* bytes = item->data.Allocate(sizeof(value));
    if (bytes == nullptr)
        return nullptr;
    std::memcpy(bytes, &value, sizeof(value));
    item->length = sizeof(value);
    return item;
}

// Decimal text as other writers store numbers: digits, blanks and a "/" before a total.
bool IsDecimalText(const uint8_t* text, uint32_t length) {
    // At least one digit is required, so a payload of blanks or slashes alone is not taken for a
    // number.
    bool digit = false;
    for (uint32_t i = 0; i < length; ++i) {
        if (text[i] >= '0' && text[i] <= '9')
            digit = true;
        else if (text[i] != ' ' && text[i] != '/')
            return false;
    }
    return digit;
}

// The payload when the box is labelled text and holds decimal text; none otherwise.
const uint8_t* DecimalPayload(ByteStream& stream, const DataBox& data, ItemScratch& scratch) {
    // The label and the length are checked before anything is read, so a long or binary payload
    // costs no read here. The limit also bounds the tail that ReadStoredNumber copies.
    if (data.indicator != kIndicatorText || data.payloadLength == 0 ||
        data.payloadLength > kLongestDecimalText)
        return nullptr;
    const uint8_t* text = ReadPayload(stream, data, scratch);
    return text != nullptr && IsDecimalText(text, data.payloadLength) ? text : nullptr;
}

// The leading number of a decimal text ("80", "5/12"); false above 65535.
bool ParseDecimal(const uint8_t* text, uint32_t length, uint16_t& value) {
    uint32_t pos = 0;
    while (pos < length && text[pos] == ' ')
        ++pos;
    uint32_t number = 0;
    const uint32_t first = pos;
    for (; pos < length && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        number = number * 10 + static_cast<uint32_t>(text[pos] - '0');
        // Checked after each digit, so number stays far below the 32-bit limit however many digits
        // follow. "65536" fails at its last digit, where 6553 * 10 + 6 passes 65535.
        if (number > 0xFFFF)
            return false;
    }
    // "/12" passes IsDecimalText but has no number in front of the slash, so it is refused here.
    if (pos == first)
        return false;
    value = static_cast<uint16_t>(number);
    return true;
}

// A number another writer stored as decimal text; done stays false for any other payload.
std::unique_ptr<TagItem> ReadDecimal(const ItemRow& row, ByteStream& stream, const DataBox& data,
                                     ItemScratch& scratch, bool& done) {
    done = false;
    const uint8_t* text = DecimalPayload(stream, data, scratch);
    if (text == nullptr)
        return nullptr;
    // Set before parsing: a decimal text that does not fit, such as "70000", gives no record but
    // still counts as handled. Otherwise the caller would go on to read its characters as a binary
    // number.
    done = true;
    uint16_t value = 0;
    if (!ParseDecimal(text, data.payloadLength, value))
        return nullptr;
    return NumberItem(row, value);
}

// The 16-bit numbers at the start of the payload; false when it holds fewer.
bool ReadNumbers(ByteStream& stream, const DataBox& data, uint16_t* values, uint32_t count) {
    if (data.payloadLength < count * 2)
        return false;
    // Room for four numbers, so count must not exceed 4.
    uint8_t bytes[8];
    if (stream.ReadAt(data.payloadAt, {bytes, count * 2}) != TagResultOk)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        values[i] = static_cast<uint16_t>(LoadBigEndian({bytes + 2 * i, 2}));
    return true;
}

std::unique_ptr<TagItem> ReadText(const ItemRow& row, ByteStream& stream, const DataBox& data,
                                  ItemScratch& scratch) {
    // The conversion takes its length as an int, hence the upper limit. An empty text gives no
    // record, unlike an empty blob.
    if (data.payloadLength == 0 || data.payloadLength > static_cast<uint32_t>(INT32_MAX))
        return nullptr;
    const uint8_t* text = ReadPayload(stream, data, scratch);
    if (text == nullptr)
        return nullptr;
    return WideTextItem(row, platform::CodePageUtf8, reinterpret_cast<const char*>(text),
                        static_cast<int>(data.payloadLength));
}

// Turns a stored table index into the name it stands for, so the record holds text although the
// file holds a number. An index without a name gives no record.
std::unique_ptr<TagItem> ReadTableIndex(const ItemRow& row, ByteStream& stream, const DataBox& data,
                                        ItemScratch&) {
    uint16_t index = 0;
    if (!ReadNumbers(stream, data, &index, 1))
        return nullptr;
    const char* name = NameForIndex(index, row.field);
    if (name == nullptr)
        return nullptr;
    // The name is taken with its terminating zero.
    return WideTextItem(row, platform::CodePageAnsi, name, -1);
}

std::unique_ptr<TagItem> ReadNumber16(const ItemRow& row, ByteStream& stream, const DataBox& data,
                                      ItemScratch& scratch) {
    bool decimal = false;
    std::unique_ptr<TagItem> item = ReadDecimal(row, stream, data, scratch, decimal);
    // The decimal form has to be tried first: read as binary, the characters "80" (0x38 0x30)
    // would give 14384.
    if (decimal)
        return item;
    uint16_t value = 0;
    if (!ReadNumbers(stream, data, &value, 1))
        return nullptr;
    return NumberItem(row, value);
}

// 0, track number, total, 0: the number is the second of the four.
std::unique_ptr<TagItem> ReadTrackNumber(const ItemRow& row, ByteStream& stream,
                                         const DataBox& data, ItemScratch& scratch) {
    bool decimal = false;
    std::unique_ptr<TagItem> item = ReadDecimal(row, stream, data, scratch, decimal);
    if (decimal)
        return item;
    uint16_t values[4] = {};
    // All 8 bytes are required although one number is used, so a shorter binary payload gives no
    // record. From 0, 5, 12, 0 the record gets 5 and the total is dropped.
    if (!ReadNumbers(stream, data, values, 4))
        return nullptr;
    return NumberItem(row, values[1]);
}

// The kind comes from the box's label alone; the bytes are not examined, which lets DeferredRecord
// use this before they are read.
DataKind BlobKind(const DataBox& data) {
    return data.indicator == kIndicatorJpeg  ? DataKindJpeg
           : data.indicator == kIndicatorPng ? DataKindPng
                                             : DataKindBinary;
}

std::unique_ptr<TagItem> ReadBlob(const ItemRow& row, ByteStream& stream, const DataBox& data,
                                  ItemScratch&) {
    // An empty payload still gives a record, with its kind but no bytes, so a caller can tell it
    // from a failed read, which gives none.
    std::unique_ptr<TagItem> item = NewItem(row, BlobKind(data));
    if (!item || data.payloadLength == 0)
        return item;
    // Read straight into the record's own buffer.
    uint8_t* bytes = item->data.Allocate(data.payloadLength);
    if (bytes == nullptr)
        return nullptr;
    if (stream.ReadAt(data.payloadAt, {bytes, data.payloadLength}) != TagResultOk)
        return nullptr;
    item->length = data.payloadLength;
    return item;
}

// ---- Building ------------------------------------------------------------------------------

TagResult Allocate(uint32_t length, ItemPayload& payload) {
    // One byte is allocated even for length 0, so that null bytes can mean failure and nothing
    // else. The payload's length remains 0.
    payload.bytes.reset(new (std::nothrow) uint8_t[length == 0 ? 1 : length]);
    if (payload.bytes == nullptr)
        return TagResultOutOfMemory;
    payload.length = length;
    return TagResultOk;
}

TagResult Number16Payload(uint16_t value, ItemPayload& payload) {
    MP4TAG_TRY(Allocate(2, payload));
    StoreBigEndian(value, {payload.bytes.get(), 2});
    return TagResultOk;
}

// The number's decimal digits, then the stored text's tail.
TagResult DecimalTextPayload(uint16_t value, const StoredNumber& stored, ItemPayload& payload) {
    // Five digits hold the largest value, 65535. They are collected from the last to the first and
    // turned round when copied, and the do loop makes 0 come out as "0" rather than as an empty
    // text.
    char digits[5];
    uint32_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value = static_cast<uint16_t>(value / 10);
    } while (value != 0);
    // The tail keeps a total that followed the old number: writing 7 over "5/12" gives "7/12".
    // Blanks in front of the old number are not part of the tail and disappear.
    MP4TAG_TRY(Allocate(count + stored.tailLength, payload));
    for (uint32_t i = 0; i < count; ++i)
        payload.bytes[i] = static_cast<uint8_t>(digits[count - 1 - i]);
    if (stored.tailLength != 0)
        std::memcpy(payload.bytes.get() + count, stored.tail, stored.tailLength);
    return TagResultOk;
}

TagResult Utf8Payload(const TagItem& record, ItemPayload& payload) {
    // An odd last byte is ignored. A record of fewer than 2 bytes has no unit and is refused, so
    // an empty text cannot be built into a payload.
    const uint32_t units = record.length / 2;
    if (units == 0 || units > static_cast<uint32_t>(std::numeric_limits<int>::max()))
        return TagResultInvalidData;
    // Copied so that the units are read aligned, whatever the record's buffer.
    std::unique_ptr<char16_t[]> wide(new (std::nothrow) char16_t[units]);
    if (wide == nullptr)
        return TagResultOutOfMemory;
    std::memcpy(wide.get(), record.data.get(), static_cast<size_t>(units) * 2);
    const int sourceLength = static_cast<int>(units);
    // The first conversion has no output buffer and just measures; the second fills a buffer of
    // exactly that size.
    const int needed =
        platform::WideToMultiByte(platform::CodePageUtf8, wide.get(), sourceLength, nullptr, 0);
    if (needed <= 0)
        return TagResultInvalidData;
    MP4TAG_TRY(Allocate(static_cast<uint32_t>(needed), payload));
    const int written =
        platform::WideToMultiByte(platform::CodePageUtf8, wide.get(), sourceLength,
                                  reinterpret_cast<char*>(payload.bytes.get()), needed);
    if (written <= 0)
        return TagResultInvalidData;
    payload.length = static_cast<uint32_t>(written);
    return TagResultOk;
}

// Text records go in as UTF-8, anything else as the bytes given.
TagResult BuildBytes(const ItemRow&, const TagItem& record, uint32_t, const StoredNumber&,
                     ItemPayload& payload) {
    if (record.kind == DataKindText)
        return Utf8Payload(record, payload);
    MP4TAG_TRY(Allocate(record.length, payload));
    if (record.length != 0)
        std::memcpy(payload.bytes.get(), record.data.get(), record.length);
    return TagResultOk;
}

// An index of 0 is not refused here. WriteRowFor has already passed over this row for a genre the
// table does not name and gone on to the text row, so a caller choosing the row another way must
// check for itself.
TagResult BuildGenreIndex(const ItemRow&, const TagItem& record, uint32_t, const StoredNumber&,
                          ItemPayload& payload) {
    return Number16Payload(IndexForName(record.field, record.kind, record.Bytes()), payload);
}

TagResult BuildMoodIndex(const ItemRow&, const TagItem& record, uint32_t, const StoredNumber&,
                         ItemPayload& payload) {
    // Mood has no text row to fall back on, so a name without an index is an error rather than a
    // different item.
    const uint16_t index = IndexForName(record.field, record.kind, record.Bytes());
    if (index == 0)
        return TagResultInvalidData;
    return Number16Payload(index, payload);
}

TagResult BuildNumber16(const ItemRow&, const TagItem& record, uint32_t, const StoredNumber& stored,
                        ItemPayload& payload) {
    // A number that was stored as decimal text is written as decimal text again; any other form
    // gives two big-endian bytes.
    if (stored.form == NumberFormText)
        return DecimalTextPayload(RecordNumber(record), stored, payload);
    return Number16Payload(RecordNumber(record), payload);
}

// 0, track number, 0, number of sound tracks.
TagResult BuildTrackNumber(const ItemRow&, const TagItem& record, uint32_t trackCount,
                           const StoredNumber& stored, ItemPayload& payload) {
    if (stored.form == NumberFormText)
        return DecimalTextPayload(RecordNumber(record), stored, payload);
    // Track 3 in a file with 12 sound tracks becomes 00 00 00 03 00 00 00 0C. A count above 65535
    // is capped instead of wrapping round to a small number.
    MP4TAG_TRY(Allocate(8, payload));
    uint8_t* out = payload.bytes.get();
    std::memset(out, 0, 8);
    StoreBigEndian(RecordNumber(record), {out + 2, 2});
    const uint16_t count = trackCount > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(trackCount);
    StoreBigEndian(count, {out + 6, 2});
    return TagResultOk;
}

// One row for each kind the item table uses. A new kind needs its row here, since KindOf treats a
// kind it cannot find as the first row, text; that row must therefore stay first.
constexpr KindRow kKindRows[] = {
    {ItemKindText, ReadText, BuildBytes, false, true, false},
    {ItemKindGenreIndex, ReadTableIndex, BuildGenreIndex, true, false, false},
    {ItemKindMoodIndex, ReadTableIndex, BuildMoodIndex, true, false, false},
    {ItemKindNumber16, ReadNumber16, BuildNumber16, true, true, true},
    {ItemKindTrackNumber, ReadTrackNumber, BuildTrackNumber, true, true, true},
    {ItemKindPicture, ReadBlob, BuildBytes, false, true, false},
    {ItemKindBlob, ReadBlob, BuildBytes, false, true, false},
};

const KindRow& KindOf(const ItemRow& row) {
    for (const KindRow& kind : kKindRows)
        if (kind.kind == row.kind)
            return kind;
    return kKindRows[0];
}

// ---- Rows ----------------------------------------------------------------------------------

// Lyrics come in two halves told apart by descFlag; every other field has one, whatever
// descFlag a record carries.
uint8_t HalfOf(const TagItem& record) {
    // The flag counts only if the item table has a second half for the field. A title carrying
    // descFlag 1 is still half 0 and finds its row, while lyrics with descFlag 1 go to the
    // description row.
    if (record.descFlag != 1)
        return 0;
    for (const ItemRow& row : kItemRows)
        if (row.field == record.field && row.descFlag == 1)
            return 1;
    return 0;
}

bool RowHolds(const ItemRow& row, const TagItem& record) {
    return row.field == record.field && row.descFlag == HalfOf(record);
}

// A record with kind 0 also counts as text when its label is chosen. BuildBytes converts just
// DataKindText, so the bytes of a kind 0 record must already be in the form the file needs.
bool IsTextual(const TagItem& record) {
    return record.kind == DataKindText || record.kind == 0;
}

// Compares without regard to letter case, so "DATA" is accepted as well. ReadDataBoxAt notes in
// exactType whether the spelling was the regular one.
bool IsDataType(const uint8_t* type) {
    static const char kData[] = "data";
    for (int i = 0; i < 4; ++i) {
        const uint8_t lower = (type[i] >= 'A' && type[i] <= 'Z') ? type[i] + ('a' - 'A') : type[i];
        if (lower != static_cast<uint8_t>(kData[i]))
            return false;
    }
    return true;
}

}  // namespace

uint8_t* ItemScratch::Reserve(uint32_t size) {
    // Small sizes share the inline buffer and larger ones the heap buffer. Neither is cleared or
    // carried over when the buffer grows, so a caller gets room, not earlier contents.
    if (size <= kInlineBytes)
        return inlineBytes;
    if (size <= capacity && bytes != nullptr)
        return bytes.get();
    // Grown to a round size, so that a list of growing texts costs few allocations.
    uint32_t grown = kInlineBytes * 4;
    // Doubling stops before it could overflow 32 bits; a size beyond the last doubling is then
    // taken exactly.
    while (grown < size && grown <= UINT32_MAX / 2)
        grown *= 2;
    if (grown < size)
        grown = size;
    bytes.reset(new (std::nothrow) uint8_t[grown]);
    // After a failed allocation the old buffer is gone too. Capacity 0 records that, so the next
    // large request allocates afresh.
    capacity = bytes != nullptr ? grown : 0;
    return bytes.get();
}

const ItemFormRow* FindItemForm(BoxType itemType) {
    for (const ItemFormRow& row : kFormRows)
        if (row.type == itemType)
            return &row;
    return nullptr;
}

const ItemRow* FindItemRow(BoxType itemType) {
    // Rows without an alternative hold 0 there, so without this check type 0 would match the first
    // of them, the genre index.
    if (itemType == 0)
        return nullptr;
    for (const ItemRow& row : kItemRows)
        if (row.type == itemType || row.alternative == itemType)
            return &row;
    return nullptr;
}

// Picks the item type under which a record is written. The order of the rows matters for genre:
// the index row comes first and is skipped for a name the table lacks, so a free genre text lands
// on the text row behind it. None means that the item table has no row for the field.
const ItemRow* WriteRowFor(const TagItem& record) {
    for (const ItemRow& row : kItemRows) {
        if (!RowHolds(row, record))
            continue;
        // A genre is an index only when the table names it.
        if (row.kind == ItemKindGenreIndex &&
            IndexForName(record.field, record.kind, record.Bytes()) == 0)
            continue;
        return &row;
    }
    return nullptr;
}

// Tells whether an item of this type carries the record's field, under any of its types. Unlike
// WriteRowFor it does not settle on one row: for a genre record both the index and the text type
// match, and so does an alternative spelling such as the one for album.
bool HoldsRecordField(const TagItem& record, BoxType itemType) {
    if (itemType == 0)
        return false;
    for (const ItemRow& row : kItemRows)
        if (RowHolds(row, record) && (row.type == itemType || row.alternative == itemType))
            return true;
    return false;
}

TagResult ReadDataBox(ByteStream& stream, const BoxHeader& item, DataBox& data) {
    data = DataBox{};
    // Items whose header has another size, such as one with a 64-bit size field, are reported as
    // not found, as are bodies too short for a data header.
    if (item.HeaderSize() != kItemHeaderBytes || item.BodySize() < kDataHeaderBytes)
        return TagResultNotFound;
    return ReadDataBoxAt(stream, item.BodyStart(), item.BodySize(), data);
}

TagResult ReadDataBoxAt(ByteStream& stream, uint64_t at, uint64_t room, DataBox& data) {
    data = DataBox{};
    uint8_t head[kDataHeaderBytes];
    const TagResult read = stream.ReadAt(at, head);
    // A read refused as invalid data means that no data box is here; other failures are passed on,
    // so that an I/O error is not mistaken for a missing box.
    if (read == TagResultInvalidData)
        return TagResultNotFound;
    MP4TAG_TRY(read);
    data.dataSize = static_cast<uint32_t>(LoadBigEndian({head, 4}));
    // The lower bound keeps the payload length below from wrapping under zero, and the upper bound
    // keeps the payload inside the room given. After a refusal here dataSize already holds the
    // number read, so data is meaningful only with TagResultOk.
    if (!IsDataType(head + 4) || data.dataSize < kDataHeaderBytes || data.dataSize > room)
        return TagResultNotFound;
    data.exactType = LoadBigEndian({head + 4, 4}) == kBoxData;
    data.version = head[8];
    // The version byte and the label share one 32-bit word: the first byte is the version, the
    // other three are the indicator.
    data.indicator = static_cast<uint32_t>(LoadBigEndian({head + 9, 3}));
    data.locale = static_cast<uint32_t>(LoadBigEndian({head + 12, 4}));
    data.payloadAt = at + kDataHeaderBytes;
    data.payloadLength = data.dataSize - kDataHeaderBytes;
    return TagResultOk;
}

// None covers a failed read, a lack of memory and a payload that does not suit the kind alike; the
// reason is not passed on.
std::unique_ptr<TagItem> ReadRecord(const ItemRow& row, ByteStream& stream, const DataBox& data,
                                    ItemScratch& scratch) {
    return KindOf(row).read(row, stream, data, scratch);
}

// These are the kinds ReadBlob reads, whose payload length is also the record's length.
// DeferredRecord depends on that, so a kind whose bytes are converted must not be added.
bool IsStoredAsIs(const ItemRow& row) {
    return row.kind == ItemKindPicture || row.kind == ItemKindBlob;
}

// Describes a picture or blob without reading it: kind and length are set but no bytes are
// fetched. They must be loaded before the record goes to BuildPayload, which copies length bytes
// from data.
std::unique_ptr<TagItem> DeferredRecord(const ItemRow& row, const DataBox& data) {
    if (!IsStoredAsIs(row))
        return nullptr;
    std::unique_ptr<TagItem> item = NewItem(row, BlobKind(data));
    if (item)
        item->length = data.payloadLength;
    return item;
}

// Finds out whether the old number is decimal text, so that the new one can be written alike. The
// result is TagResultOk in each case: a payload that cannot be read or is not decimal simply
// leaves number as initialised.
TagResult ReadStoredNumber(ByteStream& stream, const ItemRow& row, const DataBox& stored,
                           StoredNumber& number) {
    number = StoredNumber{};
    if (!KindOf(row).hasNumberForms || stored.indicator != kIndicatorText)
        return TagResultOk;
    ItemScratch scratch;
    const uint8_t* text = DecimalPayload(stream, stored, scratch);
    if (text == nullptr)
        return TagResultOk;
    number.form = NumberFormText;
    // The tail starts behind the blanks and digits of the number.
    uint32_t pos = 0;
    while (pos < stored.payloadLength && text[pos] == ' ')
        ++pos;
    while (pos < stored.payloadLength && text[pos] >= '0' && text[pos] <= '9')
        ++pos;
    // For "5/12" the scan stops at 1 and the tail is the 3 bytes "/12". For "/12" it stops at 0
    // and the whole text is tail.
    number.tailLength = stored.payloadLength - pos;
    std::memcpy(number.tail, text + pos, number.tailLength);
    return TagResultOk;
}

TagResult BuildPayload(const ItemRow& row, const TagItem& record, uint32_t trackCount,
                       const StoredNumber& stored, ItemPayload& payload) {
    return KindOf(row).build(row, record, trackCount, stored, payload);
}

// Chooses the label of a new box. A label fixed by the row comes first, then the picture format,
// then text. Text given for a genre or mood index is labelled 0, because what gets stored is a
// binary index.
uint32_t NewIndicator(const ItemRow& row, const TagItem& record) {
    if (row.fixedIndicator != 0)
        return row.fixedIndicator;
    if (record.kind == DataKindJpeg)
        return kIndicatorJpeg;
    if (record.kind == DataKindPng)
        return kIndicatorPng;
    return IsTextual(record) && KindOf(row).textLabel ? kIndicatorText : 0;
}

uint32_t UpdatedIndicator(const ItemRow& row, const TagItem& record, uint32_t stored) {
    if (row.fixedIndicator != 0)
        return row.fixedIndicator;
    // Has to come before the checks on the record's kind: for these items the record does not show
    // how the payload is stored. A track number kept as decimal text stays labelled text even when
    // the record holds an integer.
    if (KindOf(row).keepsStoredIndicator)
        return stored;
    if (record.kind == DataKindJpeg)
        return kIndicatorJpeg;
    if (record.kind == DataKindPng)
        return kIndicatorPng;
    if (IsTextual(record))
        return kIndicatorText;
    // Bytes set as plain binary must not keep a stored picture label: a bitmap written over a
    // PNG cover would otherwise read back as PNG.
    if (record.kind == DataKindBinary && (stored == kIndicatorJpeg || stored == kIndicatorPng))
        return 0;
    return stored;
}

// Describes a 16-bit value that can be written over a binary payload: at is its offset there and
// needed the smallest payload it fits. The stored box is not looked at, so the caller must compare
// the length and rule out a decimal text.
TagResult PlanInPlace(const ItemRow& row, const TagItem& record, InPlaceNumber& plan) {
    plan = InPlaceNumber{};
    switch (row.kind) {
        case ItemKindGenreIndex:
            plan.value = IndexForName(record.field, record.kind, record.Bytes());
            // A genre the table does not name is no error here; it just cannot be written as an
            // index, and applies stays false so that it can be stored as text.
            plan.applies = plan.value != 0;
            plan.needed = 2;
            return TagResultOk;
        case ItemKindMoodIndex:
            plan.value = IndexForName(record.field, record.kind, record.Bytes());
            if (plan.value == 0)
                return TagResultInvalidData;
            plan.applies = true;
            plan.needed = 2;
            return TagResultOk;
        case ItemKindTrackNumber:
            plan.applies = true;
            // The number sits behind the leading 16-bit 0, so the total in the bytes after it is
            // not part of the plan.
            plan.at = 2;
            plan.needed = 8;  // a track number is read only from 8 payload bytes
            plan.value = RecordNumber(record);
            return TagResultOk;
        case ItemKindNumber16:
            plan.applies = true;
            plan.needed = 2;
            plan.value = RecordNumber(record);
            return TagResultOk;
        // Texts, pictures and blobs have no fixed size, so no plan is made for them and the
        // initial values stand.
        default:
            return TagResultOk;
    }
}

// Takes the first two bytes in the machine's own order, whatever the record's kind, so a text
// record gives its first character and not the number it spells. A record without data gives 0.
// One byte is copied into a zeroed value, so on a little-endian machine a single byte 5 gives 5.
uint16_t RecordNumber(const TagItem& record) {
    uint16_t value = 0;
    if (record.data == nullptr)
        return 0;
    std::memcpy(&value, record.data.get(), record.length < 2 ? record.length : 2);
    return value;
}

}  // namespace mp4tag
