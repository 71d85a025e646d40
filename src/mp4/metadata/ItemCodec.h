#pragma once

// Every rule about the items of the item list in one place: which item types the engine knows
// (one row each: the field it holds, the type written in its place, its kind) and, for each
// kind, how an item is read, how a new one is built and how a stored one is updated. Adding a
// field is one row of the item table; adding a kind of value is one row of the kind table.

#include <cstdint>
#include <memory>

#include "mp4/io/BoxReader.h"
#include "mp4/metadata/TagItem.h"
#include "vocabulary/FieldCatalogue.h"
#include "vocabulary/FourCC.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

// Layout of an item box as read and written: an 8-byte item header, then one data box whose
// header is size, "data", version, 24-bit type indicator and a 32-bit locale.
constexpr uint32_t kItemHeaderBytes = 8;
constexpr uint32_t kDataHeaderBytes = 16;
constexpr uint32_t kItemOverhead = kItemHeaderBytes + kDataHeaderBytes;

// Type indicators of the data box.
constexpr uint32_t kIndicatorBytes = 0;
constexpr uint32_t kIndicatorText = 1;
constexpr uint32_t kIndicatorJpeg = 13;
constexpr uint32_t kIndicatorPng = 14;
constexpr uint32_t kIndicatorInteger = 21;
constexpr uint32_t kIndicatorUnsigned = 22;
constexpr uint32_t kIndicatorBmp = 27;

enum ItemKind : uint8_t {
    ItemKindText,         // UTF-8 text
    ItemKindGenreIndex,   // 16-bit 1-based index into the genre table
    ItemKindMoodIndex,    // 16-bit 1-based index into the mood table
    ItemKindNumber16,     // 16-bit number, or its decimal text
    ItemKindTrackNumber,  // four 16-bit numbers, the second the track, or decimal text
    ItemKindPicture,      // picture bytes, JPEG or PNG told by the type indicator
    ItemKindBlob,         // opaque bytes, labelled like a picture
};

// One item type the engine reads and writes.
struct ItemRow {
    BoxType type;
    BoxType alternative;  // read as the same field and updated in its place; 0 for none
    FieldId field;
    uint8_t descFlag;
    ItemKind kind;
    uint32_t fixedIndicator;  // the indicator every write gives the box; 0 for none
};

// How the item table of the host interface takes the value of one item type, as iTunes-style
// writers store it and the usual readers expect it.
enum ItemForm : uint8_t {
    ItemFormText,     // UTF-8 text
    ItemFormInteger,  // a big-endian integer of `width` bytes, labelled integer
    ItemFormPair,     // 0, number, total (and 0 when width is 8), 16 bits each
    ItemFormPicture,  // one picture per data box, JPEG, PNG or BMP by its label
    ItemFormBytes,    // bytes as stored
};

struct ItemFormRow {
    BoxType type;
    ItemForm form;
    uint8_t width;  // integer bytes, or pair payload bytes
};

// The form of a type; none for a type without a row (a value is then taken as its kind says).
const ItemFormRow* FindItemForm(BoxType itemType);

// The row of an item type (as its type or its alternative); none for a type passed over.
// Types compare as exact bytes.
const ItemRow* FindItemRow(BoxType itemType);

// The row a record is written by: the first row of its field and lyrics half whose kind takes
// the record's value (a genre that names a table entry is an index, any other a text). None
// for a field without an item type.
const ItemRow* WriteRowFor(const TagItem& record);

// True when boxes of the type hold the record's field and lyrics half.
bool HoldsRecordField(const TagItem& record, BoxType itemType);

// The data box that starts an item's body, as stored.
struct DataBox {
    uint64_t payloadAt = 0;
    uint32_t payloadLength = 0;
    uint32_t dataSize = 0;
    uint8_t version = 0;
    uint32_t indicator = 0;
    uint32_t locale = 0;
    bool exactType = false;  // "data" spelt in lower case, as written
};

// Reads the data box header of the item. TagResultNotFound when the item holds none that can
// be used: a 16-byte item header, no "data" box (in any letter case) first, a data size below
// its header or beyond the item. TagResultIoError when the header cannot be read.
TagResult ReadDataBox(ByteStream& stream, const BoxHeader& item, DataBox& data);
// The same for a data box header at `at`, whose box must fit in `room` bytes.
TagResult ReadDataBoxAt(ByteStream& stream, uint64_t at, uint64_t room, DataBox& data);

// A buffer reused from item to item while a list is read: a payload that is converted (text,
// decimal numbers) passes through it instead of a buffer of its own. Short payloads, most of
// them, fit in the object itself; a longer one takes a heap buffer that only grows.
class ItemScratch final {
  public:
    // Room for size bytes; none when memory runs out.
    uint8_t* Reserve(uint32_t size);

  private:
    static constexpr uint32_t kInlineBytes = 256;

    uint8_t inlineBytes[kInlineBytes];
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t capacity = 0;
};

// Reading: the record for one item of the row, or none when the item is dropped.
std::unique_ptr<TagItem> ReadRecord(const ItemRow& row, ByteStream& stream, const DataBox& data,
                                    ItemScratch& scratch);

// True for the kinds whose value is the payload as stored (pictures and blobs).
bool IsStoredAsIs(const ItemRow& row);
// The record of such an item without its bytes, which stay in the file at data.payloadAt:
// kind and length as stored, no data. None for another kind or without memory. Such a record
// is no value the writer can take (its data is missing) until its bytes are filled in.
std::unique_ptr<TagItem> DeferredRecord(const ItemRow& row, const DataBox& data);

// Writing.
struct ItemPayload {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t length = 0;
};

// How a stored number is kept: as its binary layout, or as decimal text where another writer
// stored it so.
enum NumberForm : uint8_t { NumberFormBinary, NumberFormText };

// The longest decimal text taken for a number ("65535/65535" and blanks).
constexpr uint32_t kLongestDecimalText = 32;

// A stored number's form and, for text, what follows the number ("/12" of "5/12"), which an
// update keeps. A new box is binary.
struct StoredNumber {
    NumberForm form = NumberFormBinary;
    uint8_t tail[kLongestDecimalText] = {};
    uint32_t tailLength = 0;
};

// The stored number of a box: text when it is labelled text and holds decimal text ("80",
// "5/12"); binary for every other box and for every kind that is no number. Reads the payload
// of a box labelled text.
TagResult ReadStoredNumber(ByteStream& stream, const ItemRow& row, const DataBox& stored,
                           StoredNumber& number);

// The payload of the record written by the row, in the stored number's form. trackCount goes
// into a track number's layout. TagResultInvalidData for a mood that is not in the mood table
// or text that converts to no UTF-8 bytes; TagResultOutOfMemory when the buffer cannot be had.
TagResult BuildPayload(const ItemRow& row, const TagItem& record, uint32_t trackCount,
                       const StoredNumber& stored, ItemPayload& payload);

// The type indicator of a new box, and the one an update writes over the stored one.
uint32_t NewIndicator(const ItemRow& row, const TagItem& record);
uint32_t UpdatedIndicator(const ItemRow& row, const TagItem& record, uint32_t stored);

// A number rewritten where it stands, when the stored box has the room.
struct InPlaceNumber {
    bool applies = false;
    uint32_t at = 0;      // payload byte of the 16-bit number
    uint32_t needed = 0;  // payload bytes the stored box must hold
    uint16_t value = 0;
};

// The in-place rewrite of the record by the row; applies stays false for kinds that are
// always rebuilt. TagResultInvalidData for a mood that is not in the mood table.
TagResult PlanInPlace(const ItemRow& row, const TagItem& record, InPlaceNumber& plan);

// The record's number: its first two bytes in the machine's byte order (a single byte counts
// as the low-address byte of the two).
uint16_t RecordNumber(const TagItem& record);

}  // namespace mp4tag
