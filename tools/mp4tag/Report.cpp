/*
 * Reads what a plug-in object knows about one media file into a FileReport and renders that report
 * as a JSON object or as aligned text lines. ReadReport drives the reading: play time, then the
 * item list, then the field values, then item values and pictures, then further texts and
 * chapters. The order matters, because later steps use what earlier ones left: the item list
 * decides which entries are asked for, and the cover field's digest can stand in for a picture's.
 * The requested depth decides whether blobs and pictures are measured, hashed or kept whole.
 * ReportJson and ReportText work on the filled report alone and make no calls to the module.
 */
#include "Report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Chapters.h"
#include "Json.h"
#include "Paths.h"
#include "PluginHost.h"
#include "Sha256.h"
#include "TextCodec.h"
#include "platform/Text.h"

namespace mp4tag::cli {
namespace {

std::string TextFromBytes(const std::vector<uint8_t>& bytes) {
    // The units are copied into memory of their type, kept from one text to the next.
    thread_local std::u16string units;
    // An odd last byte is dropped: 7 bytes give 3 units, and the copy takes 6 bytes. Sizing the
    // copy by the units keeps it within both buffers.
    units.resize(bytes.size() / 2);
    std::memcpy(units.data(), bytes.data(), units.size() * sizeof(char16_t));
    return TextFromUnits(units.data(), units.size());
}

// Gives the play time in milliseconds, or 0 when the field cannot be read or is not exactly 8
// bytes long. The caller lends `bytes`, so the room can serve the fields read after it.
int64_t ReadDuration(PluginFile& opened, std::vector<uint8_t>& bytes) {
    uint32_t kind = 0;
    if (opened.GetField(FieldDuration, kind, bytes) != TagResultOk || bytes.size() != 8)
        return 0;
    int64_t value = 0;
    std::memcpy(&value, bytes.data(), sizeof value);
    // -1 stands for a movie header without a time scale: no play time to show.
    return value > 0 ? value : 0;
}

// The digest of a value taken in pieces, so that a cover of any size needs one piece of memory.
// read(offset, buffer, length) gives up to `length` bytes from `offset` on.
template <typename ReadPart>
bool HashInParts(uint32_t size, ReadPart read, std::string& digest) {
    // A piece is 1 MiB, or the whole value when that is smaller. A value of 2.5 MiB takes three
    // reads at offsets 0, 1 MiB and 2 MiB, if the reader fills the piece while it can. A size of 0
    // makes no read and gives the digest of empty input.
    constexpr uint32_t kPiece = uint32_t{1} << 20;
    std::vector<uint8_t> piece(std::min(size, kPiece));
    Sha256 hash;
    uint32_t offset = 0;
    while (offset < size) {
        // Set anew for each round, since `read` overwrites it with the count it gave. The last
        // request may reach past the end of the value, and the reader answers it with a smaller
        // count.
        uint32_t length = static_cast<uint32_t>(piece.size());
        // A successful read of 0 bytes has to end the loop too, as `offset` would stand still and
        // the loop would never finish. On failure `digest` keeps what it held before.
        if (read(offset, piece.data(), length) != TagResultOk || length == 0)
            return false;
        hash.Update(piece.data(), length);
        offset += length;
    }
    digest = Sha256::HexOf(hash.Finish());
    return true;
}

// `value.size` must already hold the field's length, from GetFieldSize, because it sets how far
// the reading goes. The digest lands in `value.sha256`.
bool HashFieldInParts(PluginFile& opened, const FieldInfo& info, ShownValue& value) {
    return HashInParts(
        value.size,
        [&](uint32_t offset, uint8_t* buffer, uint32_t& length) {
            return opened.GetFieldPart(info.field, offset, buffer, length);
        },
        value.sha256);
}

// The kind, size and (when asked for) digest and bytes of a picture or blob; false when there
// is none.
bool ReadBlob(PluginFile& opened, const FieldInfo& info, ReportDepth depth, ShownValue& value) {
    const bool withHash = depth != ReportDepthPlain;
    // The bytes are wanted in the report anyway, so one whole read serves for the value, its size
    // and its digest.
    if (depth == ReportDepthBytes) {
        if (opened.GetField(info.field, value.kind, value.bytes) != TagResultOk ||
            value.bytes.empty())
            return false;
        value.size = static_cast<uint32_t>(value.bytes.size());
        value.sha256 = Sha256::Hex(value.bytes.data(), value.bytes.size());
        return true;
    }
    // A plain report needs the size alone, which any module can give. With digests this way is
    // open only if the module takes ranged reads; otherwise the value is read whole below and
    // dropped again after hashing.
    if (!withHash || opened.HasFieldParts()) {
        if (opened.GetFieldSize(info.field, value.kind, value.size) != TagResultOk ||
            value.size == 0)
            return false;
        // A plain report is done here and leaves `sha256` empty, which HashedCoverField takes as
        // having no digest to offer.
        return !withHash || HashFieldInParts(opened, info, value);
    }
    std::vector<uint8_t> bytes;
    if (opened.GetField(info.field, value.kind, bytes) != TagResultOk || bytes.empty())
        return false;
    value.size = static_cast<uint32_t>(bytes.size());
    value.sha256 = Sha256::Hex(bytes.data(), bytes.size());
    return true;
}

// An entry of the item table; false when the file has no such item.
bool ReadItemValue(PluginFile& opened, const FieldInfo& info, std::vector<uint8_t>& bytes,
                   ShownValue& value) {
    // The empty mean and name restrict this to items found by their type alone. An empty value
    // counts as no item.
    if (opened.GetItem(info.item, {}, {}, value.kind, bytes) != TagResultOk || bytes.empty())
        return false;
    if (info.type == ValueTypeItemText) {
        if (value.kind != DataKindText)
            return false;
        value.text = TextFromBytes(bytes);
        return !value.text.empty();
    }
    // Integers arrive as one 32-bit number and pairs as two. Starting from zeros means a 4-byte
    // value leaves the second number 0, so asking for part 1 of it ends as not present. Other
    // lengths are refused before the copy, which keeps it inside the array.
    uint32_t numbers[2] = {0, 0};
    if (bytes.size() != sizeof numbers && bytes.size() != sizeof numbers[0])
        return false;
    std::memcpy(numbers, bytes.data(), bytes.size());
    // `info.part` picks the half of a pair: from the numbers 3 and 12, part 0 gives 3 and part 1
    // gives 12.
    const uint32_t number = info.type == ValueTypeItemNumber ? numbers[info.part] : numbers[0];
    // A zero half of a pair means that half is not set and is left out. For the other number types
    // zero is a real value, such as a flag that is off, and is kept.
    if (info.type == ValueTypeItemNumber && (value.kind != DataKindNumberPair || number == 0))
        return false;
    if (info.type != ValueTypeItemNumber && value.kind != DataKindInteger)
        return false;
    value.number = number;
    return true;
}

// The cover field as the report shows it, with its digest; none without one.
const ShownValue* HashedCoverField(const FileReport& report) {
    // The pointer given back leads into `report.values`, so it holds only as long as nothing is
    // added to that list.
    for (const ShownValue& value : report.values)
        if (value.info->field == FieldCoverArt && !value.sha256.empty())
            return &value;
    return nullptr;
}

// The kind, size and digest of the index-th picture: the cover field's digest where the module
// says the picture is the same bytes, else hashed in pieces (whole from a module older than
// 0.3, which reads no part of a picture).
int32_t HashPicture(PluginFile& opened, uint32_t index, const ShownValue* coverField,
                    ShownValue& picture) {
    // Even a failed read gets a size and digest here, of whatever bytes came back. The result
    // tells the caller to drop the picture, so it must be checked before `picture` is used.
    if (!opened.HasPictureParts()) {
        std::vector<uint8_t> bytes;
        const int32_t result = opened.GetPicture(index, picture.kind, bytes);
        picture.size = static_cast<uint32_t>(bytes.size());
        picture.sha256 = Sha256::Hex(bytes.data(), bytes.size());
        return result;
    }
    const int32_t sized = opened.GetPictureSize(index, picture.kind, picture.size);
    if (sized != TagResultOk)
        return sized;
    // The sizes are compared first, so the module is asked about the bytes only when they could
    // match. A match saves reading and hashing the same picture a second time.
    if (coverField != nullptr && coverField->size == picture.size &&
        opened.PictureIsCoverField(index)) {
        picture.sha256 = coverField->sha256;
        return TagResultOk;
    }
    const bool hashed = HashInParts(
        picture.size,
        [&](uint32_t offset, uint8_t* buffer, uint32_t& length) {
            return opened.GetPicturePart(index, offset, buffer, length);
        },
        picture.sha256);
    // HashInParts tells only that it failed, not how, so a failure of whatever kind is handed up
    // as TagResultIoError.
    return hashed ? TagResultOk : TagResultIoError;
}

// The depth picks the cost: bytes reads the picture whole and keeps it, hashes leaves the digest
// alone, and plain asks for kind and size without a copy. Only the hashing way makes use of
// `coverField`.
int32_t ReadPicture(PluginFile& opened, uint32_t index, ReportDepth depth,
                    const ShownValue* coverField, ShownValue& picture) {
    if (depth == ReportDepthBytes) {
        const int32_t result = opened.GetPicture(index, picture.kind, picture.bytes);
        picture.size = static_cast<uint32_t>(picture.bytes.size());
        picture.sha256 = Sha256::Hex(picture.bytes.data(), picture.bytes.size());
        return result;
    }
    if (depth == ReportDepthHashes)
        return HashPicture(opened, index, coverField, picture);
    return opened.GetPictureSize(index, picture.kind, picture.size);
}

// The values of the items: of every item but the pictures' for a report with digests, else of
// those shown by their type alone.
void ReadItemTableValues(PluginFile& opened, ReportDepth depth, FileReport& report) {
    // `itemValues` runs parallel to `items`, the same index meaning the same item. Items skipped
    // below keep an empty entry, so the indexes stay in step.
    report.itemValues.resize(report.items.size());
    for (size_t i = 0; i < report.items.size(); ++i) {
        const ItemEntry& item = report.items[i];
        if (item.type == kItemCover || (depth == ReportDepthPlain && HasOwnName(item)))
            continue;
        // A failed read may have left some values behind. Clearing them makes an empty entry mean
        // that no values were read, which the text report answers by describing the item as stored
        // and the JSON report by leaving out "value".
        if (ReadItemValues(opened, item, report.itemValues[i]) != TagResultOk)
            report.itemValues[i].clear();
    }
}

// The values and pictures of the items the table listed.
void ReadItems(PluginFile& opened, ReportDepth depth, FileReport& report) {
    ReadItemTableValues(opened, depth, report);
    uint32_t count = 0;
    if (opened.PictureCount(count) != TagResultOk)
        return;
    // Needs the field values to be in the report already. The pointer stays good through the loop,
    // because the loop adds to `report.covers` and not to `report.values`.
    const ShownValue* coverField = depth != ReportDepthPlain ? HashedCoverField(report) : nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        ShownValue picture;
        // Stops at the first picture that fails instead of skipping it, so an index in `covers` is
        // also the picture's index in the file. The pictures read until then stay in the report.
        if (ReadPicture(opened, i, depth, coverField, picture) != TagResultOk)
            break;
        report.covers.push_back(std::move(picture));
    }
}

// Whether the listed items hold one of the type.
bool Lists(const std::vector<ItemEntry>& items, uint32_t type) {
    return std::any_of(items.begin(), items.end(),
                       [type](const ItemEntry& item) { return item.type == type; });
}

// The item that holds a text the report shows; none when the file has none.
const ItemEntry* ItemOfValue(const FileReport& report, const FieldInfo& info, size_t& index) {
    // `index` is the caller's variable and ends on the item found, ready for use with
    // `itemValues`. With no match it equals the number of items, so it must not be used when null
    // is returned. Table entries match by item type, ordinary fields by the host field the item
    // holds.
    for (index = 0; index < report.items.size(); ++index) {
        const ItemEntry& item = report.items[index];
        if (IsItemEntry(info) ? item.type == info.item : item.field == uint32_t(info.field))
            return &item;
    }
    return nullptr;
}

// The further texts of each text whose item holds several.
void ReadFurtherTexts(PluginFile& opened, FileReport& report) {
    for (ShownValue& value : report.values) {
        if (value.info->type != ValueTypeText && value.info->type != ValueTypeItemText)
            continue;
        size_t index = 0;
        const ItemEntry* item = ItemOfValue(report, *value.info, index);
        if (item == nullptr || item->dataCount < 2)
            continue;
        // Declared outside the condition because `values` may point to it for the rest of the
        // round.
        std::vector<ItemValueData> read;
        // A found item means the list was read and `itemValues` was sized to it, so the index is
        // in range. In a plain report the entries of items with a field of their own were left
        // empty, and their values are read now. If that fails, `values` stays on the empty entry
        // and nothing is added.
        const std::vector<ItemValueData>* values = &report.itemValues[index];
        if (values->empty() && ReadItemValues(opened, *item, read) == TagResultOk)
            values = &read;
        // Starts at 1 because the first value is already in `value.text`. Values that are not text
        // are passed over.
        for (size_t i = 1; i < values->size(); ++i)
            if ((*values)[i].kind == DataKindText)
                value.more.push_back(ValueText((*values)[i]));
    }
}

std::string DataTypeName(uint32_t dataType) {
    switch (dataType) {
        case 0:
            return "bytes";
        case 1:
            return "text";
        case 13:
            return "jpeg";
        case 14:
            return "png";
        case 21:
            return "integer";
        case 22:
            return "unsigned integer";
        case 27:
            return "bmp";
        default:
            // A type without a name here still shows its number, so 23 becomes "data type 23".
            return "data type " + std::to_string(dataType);
    }
}

std::string ItemName(const ItemEntry& item) {
    return ItemLabel(item.type, item.mean, item.name);
}

// Which keys appear depends on the item's type: `mean` is written as "mean" for freeform items but
// as "language" for user data items, and there only when set. "value" is left out when no values
// were read, while type, counts and size are written in either case.
std::string ItemJson(const ItemEntry& item, const std::vector<ItemValueData>& values,
                     bool withBytes) {
    JsonObject object;
    object.Text("type", ItemTypeName(item.type));
    if (item.type == kItemFreeform)
        object.Text("mean", item.mean);
    if (item.type == kItemFreeform || item.type == kItemKeyed || item.type == kItemUserData)
        object.Text("name", item.name);
    if (item.type == kItemUserData && !item.mean.empty())
        object.Text("language", item.mean);
    object.Number("dataType", item.dataType);
    object.Number("dataCount", item.dataCount);
    object.Number("bytes", static_cast<int64_t>(item.size));
    if (!values.empty())
        object.Raw("value", ValuesJson(values, withBytes));
    return object.Finish();
}

// A text field's value, or all its values as an array when its item holds several.
std::string TextsJson(const ShownValue& value) {
    // A single text stays a plain string, and only further texts turn it into an array: "A"
    // followed by "B" gives ["A", "B"]. A consumer of the JSON has to accept both shapes.
    if (value.more.empty())
        return JsonString(value.text);
    std::string out = "[" + JsonString(value.text);
    for (const std::string& text : value.more)
        out += ", " + JsonString(text);
    return out + "]";
}

// Fills `value` from the field; false when the field has no value. bytes: room for the value,
// kept from one field to the next.
bool ReadValue(PluginFile& opened, const FieldInfo& info, ReportDepth depth,
               std::vector<uint8_t>& bytes, ShownValue& value) {
    // Table entries, then pictures and blobs, leave before the GetField below. For the latter this
    // matters because ReadBlob can often do without copying the value.
    if (IsItemEntry(info))
        return opened.HasItems() && ReadItemValue(opened, info, bytes, value);
    if (info.type == ValueTypePicture || info.type == ValueTypeBlob)
        return ReadBlob(opened, info, depth, value);
    if (opened.GetField(info.field, value.kind, bytes) != TagResultOk || bytes.empty())
        return false;
    switch (info.type) {
        case ValueTypeText:
            value.text = TextFromBytes(bytes);
            return !value.text.empty();
        case ValueTypeNumber: {
            // The number is taken from the first two bytes and a shorter value is refused. Zero
            // counts as a value and is shown.
            uint16_t number = 0;
            if (bytes.size() < sizeof number)
                return false;
            std::memcpy(&number, bytes.data(), sizeof number);
            value.number = number;
            return true;
        }
        default:
            return false;
    }
}

// Adds up to two values, lyrics before description, each only if it has text. The report keeps the
// addresses of both field infos, so they have to outlive it.
void ReadLyricsPair(PluginFile& opened, FileReport& report, const FieldInfo& lyricsInfo,
                    const FieldInfo& descriptionInfo) {
    std::u16string description, lyrics;
    if (opened.GetLyrics(description, lyrics) != TagResultOk)
        return;
    const std::string lyricsText = TextFromUnits(lyrics.data(), lyrics.size());
    if (!lyricsText.empty())
        report.values.push_back({&lyricsInfo, lyricsText, 0, 0, 0, {}, {}, {}});
    const std::string descriptionText = TextFromUnits(description.data(), description.size());
    if (!descriptionText.empty())
        report.values.push_back({&descriptionInfo, descriptionText, 0, 0, 0, {}, {}, {}});
}

std::string BlobJson(const ShownValue& value, bool withKind, bool withBytes) {
    JsonObject object;
    if (withKind)
        object.Text("kind", PictureKindName(value.kind));
    // The count comes from `value.size`, not from `bytes`, which is empty unless the report was
    // read with its bytes.
    object.Number("bytes", int64_t(value.size));
    object.Text("sha256", value.sha256);
    if (withBytes)
        object.Text("data", Base64(value.bytes));
    return object.Finish();
}

// "m:ss.mmm" for a play time of 0 ms or more, put together by hand: the C library's formatting
// took more than the rest of a report's lines.
std::string ClockTime(int64_t ms) {
    // Minutes are not split into hours. 65432 ms gives "1:05.432", and 3725006 ms gives
    // "62:05.006".
    const auto seconds = static_cast<char>(ms / 1000 % 60);
    const auto thousandths = static_cast<int>(ms % 1000);
    const char tail[] = {':',
                         static_cast<char>('0' + seconds / 10),
                         static_cast<char>('0' + seconds % 10),
                         '.',
                         static_cast<char>('0' + thousandths / 100),
                         static_cast<char>('0' + thousandths / 10 % 10),
                         static_cast<char>('0' + thousandths % 10)};
    return std::to_string(ms / 60000).append(tail, sizeof tail);
}

// Appends the text, its continuation lines lined up under its first line.
void AppendIndented(std::string& out, std::string_view text, size_t indent) {
    // The newline is copied along with the line before it, then the indent follows. Text without a
    // newline goes straight to the last append.
    for (size_t newline; (newline = text.find('\n')) != std::string_view::npos;) {
        out.append(text.substr(0, newline + 1));
        out.append(indent, ' ');
        text.remove_prefix(newline + 1);
    }
    out.append(text);
}

// Appends "  LABEL:" padded to `column` display columns (at least one space after it).
void AppendLabel(std::string& out, std::string_view label, size_t column) {
    out.append("  ");
    out.append(label);
    out += ':';
    size_t columns = 3;
    for (char c : label)
        columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    out.append(columns < column ? column - columns : 1, ' ');
}

}  // namespace

// Tells whether the item is shown under a field's own label or key, which ReportText uses to avoid
// listing it twice. A field number settles it at once; otherwise the type is looked up among the
// fields. Freeform items share one type, so a match of the type alone says nothing about them.
bool HasOwnName(const ItemEntry& item) {
    if (item.field != 0xFFFFFFFFu)
        return true;
    for (const FieldInfo& info : AllFields())
        if (info.item == item.type && item.type != kItemFreeform)
            return true;
    return false;
}

std::string TextFromUnits(const char16_t* units, size_t count) {
    // Only nulls at the end are cut: the units a, b, 0, 0 give "ab", while a null between other
    // characters stays. Units that are all null give an empty text, which the callers in this code
    // treat as no value.
    while (count > 0 && units[count - 1] == u'\0')
        --count;
    return platform::Utf16ToUtf8({units, count});
}

std::string ItemLabel(uint32_t type, const std::string& mean, const std::string& name) {
    if (type == kItemKeyed)
        return "mdta:" + name;
    // For user data items `mean` holds the language, which comes last and only if set, as in
    // "udta:name:eng".
    if (type == kItemUserData)
        return "udta:" + name + (mean.empty() ? "" : ":" + mean);
    if (type != kItemFreeform)
        return ItemTypeName(type);
    return "----:" + mean + ":" + name;
}

std::string ItemTypeName(uint32_t type) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint8_t byte = static_cast<uint8_t>(type >> shift);
        if (byte == 0xA9)
            name += "\xC2\xA9";
        else if (byte >= 0x20 && byte < 0x7F)
            name += static_cast<char>(byte);
        else
            name += "?";
    }
    return name;
}

std::string_view PictureKindName(uint32_t kind) {
    if (kind == DataKindJpeg)
        return "jpeg";
    if (kind == DataKindPng)
        return "png";
    return "binary";
}

int64_t ReadDuration(PluginFile& opened) {
    std::vector<uint8_t> bytes;
    return ReadDuration(opened, bytes);
}

// Single values that cannot be read are left out without stopping the rest. The report is
// therefore filled as far as possible even when the result is a failure, and the caller has to
// look at the result before showing it.
int32_t ReadReport(PluginFile& opened, ReportDepth depth, FileReport& report) {
    report.withBytes = depth == ReportDepthBytes;
    // Room for the values of most files at once.
    constexpr size_t kUsualValues = 16;
    report.values.reserve(kUsualValues);
    std::vector<uint8_t> bytes;
    report.durationMs = ReadDuration(opened, bytes);
    // The table first: an entry of a type it does not list has no value to ask for.
    const bool listed = opened.HasItems() && opened.ListItems(report.items) == TagResultOk;
    // A listing that failed midway may have left some entries. Dropping them keeps the later
    // steps, which go by `report.items`, from working on part of a list.
    if (!listed)
        report.items.clear();
    for (const FieldInfo& info : AllFields()) {
        // Both halves of the lyrics pair come from one read, made at the lyrics half.
        if (info.type == ValueTypeLyrics) {
            // The description half is passed over here, since ReadLyricsPair adds both halves at
            // the place of the lyrics.
            if (!info.descHalf)
                ReadLyricsPair(opened, report, info, *FieldByKey("description"));
            continue;
        }
        if (IsItemEntry(info) && (!listed || !Lists(report.items, info.item)))
            continue;
        ShownValue value;
        value.info = &info;
        if (ReadValue(opened, info, depth, bytes, value))
            report.values.push_back(std::move(value));
    }
    // Runs after the field loop, as the cover's digest is looked up among the values, and before
    // ReadFurtherTexts, which reuses the item values read here.
    if (listed)
        ReadItems(opened, depth, report);
    ReadFurtherTexts(opened, report);
    if (opened.ReadChapters(report.chapters) != TagResultOk)
        report.chapters = ChapterLists{};
    return opened.ReadFailure();
}

std::string ReportJson(const FileReport& report) {
    JsonObject object;
    object.Raw("file", JsonName(report.file));
    // A report with an error gives the file and the error's name and nothing else, so values read
    // before the failure do not appear.
    if (report.error != TagResultOk) {
        object.Text("error", ResultName(report.error));
        return object.Finish();
    }
    if (report.durationMs > 0)
        object.Number("durationMs", report.durationMs);
    for (const ShownValue& value : report.values) {
        switch (value.info->type) {
            case ValueTypeText:
            case ValueTypeItemText:
                // Raw because the text is already JSON, quoted or as an array. Text would quote it
                // again.
                object.Raw(value.info->key, TextsJson(value));
                break;
            case ValueTypeLyrics:
                object.Text(value.info->key, value.text);
                break;
            case ValueTypeNumber:
            case ValueTypeItemNumber:
            case ValueTypeItemInteger:
                object.Number(value.info->key, value.number);
                break;
            case ValueTypeItemFlag:
                object.Raw(value.info->key, value.number != 0 ? "true" : "false");
                break;
            case ValueTypeItemChoice:
                // A number without a name stays a number, which set --from-json takes back.
                if (ChoiceName(value.info->item, value.number).empty())
                    object.Number(value.info->key, value.number);
                else
                    object.Text(value.info->key,
                                std::string(ChoiceName(value.info->item, value.number)));
                break;
            case ValueTypePicture:
                object.Raw(value.info->key, BlobJson(value, true, report.withBytes));
                break;
            case ValueTypeBlob:
                object.Raw(value.info->key, BlobJson(value, false, report.withBytes));
                break;
        }
    }
    if (!report.covers.empty()) {
        std::string covers = "[";
        for (const ShownValue& cover : report.covers) {
            // The opening bracket alone makes the size 1, so the comma is put before each entry
            // but the first.
            if (covers.size() > 1)
                covers += ',';
            covers += BlobJson(cover, true, report.withBytes);
        }
        object.Raw("covers", covers + "]");
    }
    if (!report.items.empty()) {
        std::string items = "[";
        for (size_t i = 0; i < report.items.size(); ++i) {
            if (items.size() > 1)
                items += ',';
            // The bounds check lets a report whose `itemValues` is shorter than `items` still be
            // written, with the items past its end shown without values.
            items += ItemJson(
                report.items[i],
                i < report.itemValues.size() ? report.itemValues[i] : std::vector<ItemValueData>{},
                report.withBytes);
        }
        object.Raw("items", items + "]");
    }
    if (report.chapters.forms != 0)
        object.Raw("chapters", ChaptersJson(report.chapters));
    return object.Finish();
}

std::string ReportText(const FileReport& report) {
    constexpr size_t kIndent = 16;
    // Room for most reports at once: a line's label column and a short text each.
    constexpr size_t kLineRoom = 64;
    std::string out;
    out.reserve(report.file.size() + (2 + report.values.size() + report.items.size()) * kLineRoom);
    out += Printable(report.file);
    out += '\n';
    // Label and continuation lines use the same indent, so a text of several lines stays in one
    // column. A label too long for the column pushes only its own first line to the right.
    auto line = [&out](std::string_view label, std::string_view text) {
        AppendLabel(out, label, kIndent);
        AppendIndented(out, text, kIndent);
        out += '\n';
    };
    if (report.durationMs > 0)
        line("Duration",
             ClockTime(report.durationMs) + " (" + std::to_string(report.durationMs) + " ms)");
    for (const ShownValue& value : report.values) {
        switch (value.info->type) {
            case ValueTypeText:
            case ValueTypeItemText:
                line(value.info->label, value.text);
                // Further texts repeat the label on a line of their own, where the JSON has one
                // array.
                for (const std::string& text : value.more)
                    line(value.info->label, text);
                break;
            case ValueTypeLyrics:
                line(value.info->label, value.text);
                break;
            case ValueTypeNumber:
            case ValueTypeItemNumber:
            case ValueTypeItemInteger:
                line(value.info->label, std::to_string(value.number));
                break;
            case ValueTypeItemFlag:
                line(value.info->label, value.number != 0 ? "yes" : "no");
                break;
            case ValueTypeItemChoice: {
                const std::string_view name = ChoiceName(value.info->item, value.number);
                line(value.info->label,
                     name.empty() ? std::to_string(value.number) : std::string(name));
                break;
            }
            case ValueTypePicture:
                line(value.info->label, std::string(PictureKindName(value.kind)) + ", " +
                                            std::to_string(value.size) + " bytes");
                break;
            case ValueTypeBlob:
                line(value.info->label, std::to_string(value.size) + " bytes");
                break;
        }
    }
    // The pictures behind the first, which the cover field shows.
    for (size_t i = 1; i < report.covers.size(); ++i)
        line("Cover " + std::to_string(i + 1), std::string(PictureKindName(report.covers[i].kind)) +
                                                   ", " + std::to_string(report.covers[i].size) +
                                                   " bytes");
    for (size_t i = 0; i < report.items.size(); ++i) {
        const ItemEntry& item = report.items[i];
        if (HasOwnName(item))
            continue;
        const bool read = i < report.itemValues.size() && !report.itemValues[i].empty();
        // An item the table cannot read is described as stored.
        if (!read)
            line(ItemName(item),
                 DataTypeName(item.dataType) + ", " + std::to_string(item.size) + " bytes");
        // `read` is part of the loop condition so that `itemValues[i]` is not touched when the
        // list is shorter than `items`.
        for (size_t n = 0; read && n < report.itemValues[i].size(); ++n)
            line(ItemName(item), ValueText(report.itemValues[i][n]));
    }
    if (report.chapters.forms != 0)
        line("Chapters", ChaptersSummary(report.chapters));
    // Play time and chapters do not count as tags, so a file with nothing else gets this line
    // after theirs.
    if (report.values.empty() && report.items.empty())
        out += "  (no tags)\n";
    return out;
}

}  // namespace mp4tag::cli
