#include "mp4/metadata/UserDataItems.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "mp4/boxes/AssetBox.h"
#include "mp4/boxes/MoovBox.h"
#include "mp4/boxes/Mp4File.h"
#include "mp4/boxes/UserTextBox.h"
#include "mp4/io/BigEndian.h"
#include "mp4/io/ByteStream.h"
#include "mp4/metadata/ItemCodec.h"
#include "mp4/metadata/ItemValues.h"
#include "mp4/metadata/MovieRoom.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

// Language codes from here on are packed ISO 639-2/T; below, Macintosh codes.
constexpr uint16_t kFirstPackedLanguage = 0x400;

// A value's locale keeps how its string was stored, so that a rewrite stores it so again.
uint32_t LocaleOf(AssetEncoding encoding) {
    return static_cast<uint32_t>(encoding);
}
AssetEncoding EncodingOf(uint32_t locale) {
    return locale == AssetEncodingUtf16Big      ? AssetEncodingUtf16Big
           : locale == AssetEncodingUtf16Little ? AssetEncodingUtf16Little
                                                : AssetEncodingUtf8;
}

// Stored string bytes as UTF-8; false when they do not decode. Bytes that are no UTF-8 read as
// U+FFFD, as the item list's texts do, so that such a text can still be read and replaced.
bool TextToUtf8(const std::vector<uint8_t>& bytes, AssetEncoding encoding, std::string& out) {
    if (encoding == AssetEncodingUtf8) {
        std::u16string units;
        return Utf8ToUtf16(std::string(bytes.begin(), bytes.end()), units) &&
               Utf16ToUtf8(units.data(), static_cast<uint32_t>(units.size()), out);
    }
    if (bytes.size() % 2 != 0)
        return false;
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        const uint8_t high = encoding == AssetEncodingUtf16Big ? bytes[2 * i] : bytes[2 * i + 1];
        const uint8_t low = encoding == AssetEncodingUtf16Big ? bytes[2 * i + 1] : bytes[2 * i];
        units[i] = static_cast<char16_t>(high << 8 | low);
    }
    return Utf16ToUtf8(units.data(), static_cast<uint32_t>(units.size()), out);
}

bool TextFromUtf8(const std::string& text, AssetEncoding encoding, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (encoding == AssetEncodingUtf8) {
        bytes.assign(text.begin(), text.end());
        return true;
    }
    std::u16string units;
    if (!Utf8ToUtf16(text, units))
        return false;
    for (char16_t unit : units) {
        const uint8_t high = static_cast<uint8_t>(unit >> 8);
        const uint8_t low = static_cast<uint8_t>(unit);
        bytes.push_back(encoding == AssetEncodingUtf16Big ? high : low);
        bytes.push_back(encoding == AssetEncodingUtf16Big ? low : high);
    }
    return true;
}

// QuickTime's texts under a Macintosh language code are Mac OS Roman: the characters of its
// bytes 0x80 to 0xFF (below them it is ASCII).
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
    0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
    0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
    0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
    0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Some writers start a text of any language with a byte order mark: UTF-16 then.
bool HasMark(const std::vector<uint8_t>& text) {
    return text.size() >= 2 && text[0] == 0xFE && text[1] == 0xFF;
}

std::string MacRomanToUtf8(const std::vector<uint8_t>& bytes) {
    std::u16string units;
    for (uint8_t byte : bytes)
        units.push_back(byte < 0x80 ? char16_t{byte} : kMacRomanHigh[byte - 0x80]);
    std::string text;
    return Utf16ToUtf8(units.data(), static_cast<uint32_t>(units.size()), text) ? text : "";
}

// False for a character Mac OS Roman does not have.
bool Utf8ToMacRoman(const std::string& text, std::vector<uint8_t>& bytes) {
    std::u16string units;
    if (!Utf8ToUtf16(text, units))
        return false;
    bytes.clear();
    for (char16_t unit : units) {
        if (unit < 0x80) {
            bytes.push_back(static_cast<uint8_t>(unit));
            continue;
        }
        const char16_t* at = std::find(kMacRomanHigh, kMacRomanHigh + 128, unit);
        if (at == kMacRomanHigh + 128)
            return false;
        bytes.push_back(static_cast<uint8_t>(0x80 + (at - kMacRomanHigh)));
    }
    return true;
}

// A text value as the table holds it; false when the string does not decode.
bool TextValue(const std::vector<uint8_t>& bytes, AssetEncoding encoding, ItemValue& value) {
    std::string text;
    if (!TextToUtf8(bytes, encoding, text))
        return false;
    value = ItemValue{};
    value.indicator = kIndicatorText;
    value.locale = LocaleOf(encoding);
    value.payload.assign(text.begin(), text.end());
    return true;
}

// Each byte of a code as the character of that number.
std::string CodeText(const std::vector<uint8_t>& code) {
    std::u16string units(code.begin(), code.end());
    std::string text;
    return Utf16ToUtf8(units.data(), static_cast<uint32_t>(units.size()), text) ? text : "";
}

// 16.16 in decimal with the six places that give the same bits back, without trailing zeros.
std::string FixedText(uint32_t bits) {
    const double degrees = static_cast<int32_t>(bits) / 65536.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", degrees);
    std::string out = text;
    while (out.back() == '0')
        out.pop_back();
    if (out.back() == '.')
        out.pop_back();
    return out == "-0" ? "0" : out;
}

bool ValueOfField(const AssetField& field, ItemValue& value) {
    value = ItemValue{};
    switch (field.kind) {
        case AssetFieldText:
            return TextValue(field.bytes, field.encoding, value);
        case AssetFieldNumber:
            value.indicator = kIndicatorUnsigned;
            value.payload.assign(2, 0);
            StoreBigEndian(field.number, {value.payload.data(), 2});
            return true;
        case AssetFieldCode: {
            const std::string text = CodeText(field.bytes);
            value.indicator = kIndicatorText;
            value.payload.assign(text.begin(), text.end());
            return true;
        }
        case AssetFieldFixed: {
            const std::string text = FixedText(field.number);
            value.indicator = kIndicatorText;
            value.payload.assign(text.begin(), text.end());
            return true;
        }
    }
    return false;
}

bool DecimalNumber(const std::vector<uint8_t>& text, uint64_t limit, uint64_t& number) {
    number = 0;
    if (text.empty())
        return false;
    for (uint8_t c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
        if (number > limit)
            return false;
    }
    return true;
}

// A number given as an integer of the table or as decimal text.
bool NumberOf(const ItemValue& value, uint64_t limit, uint64_t& number) {
    if (value.indicator == kIndicatorText)
        return DecimalNumber(value.payload, limit, number);
    if ((value.indicator != kIndicatorInteger && value.indicator != kIndicatorUnsigned) ||
        value.payload.empty() || value.payload.size() > 8)
        return false;
    if (value.indicator == kIndicatorInteger && (value.payload[0] & 0x80) != 0)
        return false;
    number = LoadBigEndian(value.payload);
    return number <= limit;
}

// "-122.084", "37", "+12.5" as 16.16 bits.
bool FixedOf(const ItemValue& value, uint32_t& bits) {
    if (value.indicator != kIndicatorText) {
        uint64_t whole = 0;
        if (!NumberOf(value, 32767, whole))
            return false;
        bits = static_cast<uint32_t>(whole << 16);
        return true;
    }
    const std::string text(value.payload.begin(), value.payload.end());
    if (text.empty() || text.size() > 32 ||
        text.find_first_not_of("+-.0123456789") != std::string::npos)
        return false;
    char* end = nullptr;
    const double degrees = std::strtod(text.c_str(), &end);
    const double scaled = std::round(degrees * 65536.0);
    if (end != text.c_str() + text.size() || !(scaled >= -2147483648.0 && scaled <= 2147483647.0))
        return false;
    bits = static_cast<uint32_t>(static_cast<int32_t>(scaled));
    return true;
}

bool CodeOf(const ItemValue& value, std::vector<uint8_t>& code) {
    std::u16string units;
    if (value.indicator != kIndicatorText ||
        !Utf8ToUtf16(std::string(value.payload.begin(), value.payload.end()), units) ||
        units.size() != 4)
        return false;
    code.clear();
    for (char16_t unit : units) {
        if (unit > 0xFF)
            return false;
        code.push_back(static_cast<uint8_t>(unit));
    }
    return true;
}

bool FieldOfValue(const ItemValue& value, AssetFieldKind kind, AssetField& field) {
    field = AssetField{};
    field.kind = kind;
    uint64_t number = 0;
    switch (kind) {
        case AssetFieldText:
            field.encoding = EncodingOf(value.locale);
            // The box ends each string with a zero: one inside would cut the text there.
            return value.indicator == kIndicatorText &&
                   std::find(value.payload.begin(), value.payload.end(), 0) ==
                       value.payload.end() &&
                   TextFromUtf8(std::string(value.payload.begin(), value.payload.end()),
                                field.encoding, field.bytes);
        case AssetFieldNumber:
            if (!NumberOf(value, 0xFFFF, number))
                return false;
            field.number = static_cast<uint32_t>(number);
            return true;
        case AssetFieldCode:
            return CodeOf(value, field.bytes);
        case AssetFieldFixed:
            return FixedOf(value, field.number);
    }
    return false;
}

// Three lower-case letters for a packed ISO 639-2/T code; a Macintosh code, or a packed one
// that spells no letters, in decimal.
std::string LanguageName(uint16_t code, bool macintoshBelow) {
    if (!(macintoshBelow && code < kFirstPackedLanguage)) {
        std::string letters;
        for (int shift = 10; shift >= 0; shift -= 5) {
            const uint32_t letter = (code >> shift) & 31u;
            if (letter == 0 || letter > 26)
                break;
            letters += static_cast<char>(0x60 + letter);
        }
        if (letters.size() == 3)
            return letters;
    }
    return std::to_string(code);
}

bool LanguageCode(const std::string& name, uint16_t& code) {
    if (name.size() == 3 &&
        std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z'); })) {
        code = static_cast<uint16_t>((name[0] - 0x60) << 10 | (name[1] - 0x60) << 5 |
                                     (name[2] - 0x60));
        return true;
    }
    uint64_t number = 0;
    if (!DecimalNumber(std::vector<uint8_t>(name.begin(), name.end()), 0x7FFF, number))
        return false;
    code = static_cast<uint16_t>(number);
    return true;
}

// "titl", "©nam": each byte of the type as the character of that number.
std::string TypeName(BoxType type) {
    const std::vector<uint8_t> bytes = {
        static_cast<uint8_t>(type >> 24), static_cast<uint8_t>(type >> 16),
        static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type)};
    return CodeText(bytes);
}

bool TypeOfName(const std::string& name, BoxType& type) {
    ItemValue given;
    given.indicator = kIndicatorText;
    given.payload.assign(name.begin(), name.end());
    std::vector<uint8_t> code;
    if (!CodeOf(given, code))
        return false;
    type = static_cast<BoxType>(LoadBigEndian(code));
    return AssetBox::IsAssetType(type) || UserTextBox::IsTextType(type);
}

TagResult NewItem(const BoxHeader& box, const std::string& language,
                  std::unique_ptr<StoredItem>& item) {
    item.reset(new (std::nothrow) StoredItem);
    if (item == nullptr)
        return TagResultOutOfMemory;
    item->key = ItemKey{kItemUserData, language, TypeName(box.type)};
    item->offset = box.offset;
    item->size = box.size;
    return TagResultOk;
}

TagResult ReadAssetItem(const BoxHeader& box, const AssetFields& fields, StoredItemList& items) {
    std::unique_ptr<StoredItem> item;
    MP4TAG_TRY(NewItem(box, fields.hasLanguage ? LanguageName(fields.language, false) : kNoLanguage,
                       item));
    std::vector<ItemValue> values(fields.values.size());
    for (size_t i = 0; i < values.size(); ++i)
        if (!ValueOfField(fields.values[i], values[i]))
            item->readable = false;
    if (item->readable)
        item->SetValues(values);
    items.push_back(std::move(item));
    return TagResultOk;
}

// A QuickTime text in Mac OS Roman under a Macintosh language code, else in UTF-8; in UTF-16
// behind a byte order mark.
bool EntryValue(const UserTextEntry& entry, ItemValue& value) {
    const std::vector<uint8_t>& text = entry.text;
    if (HasMark(text))
        return TextValue({text.begin() + 2, text.end()}, AssetEncodingUtf16Big, value);
    if (entry.language >= kFirstPackedLanguage)
        return TextValue(text, AssetEncodingUtf8, value);
    const std::string decoded = MacRomanToUtf8(text);
    value = ItemValue{};
    value.indicator = kIndicatorText;
    value.payload.assign(decoded.begin(), decoded.end());
    return decoded.size() >= text.size();
}

bool EntryOfValue(const ItemValue& value, uint16_t language, UserTextEntry& entry) {
    entry = UserTextEntry{};
    entry.language = language;
    const AssetEncoding encoding =
        value.locale == AssetEncodingUtf16Big ? AssetEncodingUtf16Big : AssetEncodingUtf8;
    const std::string text(value.payload.begin(), value.payload.end());
    std::vector<uint8_t> bytes;
    if (value.indicator != kIndicatorText || value.payload.empty())
        return false;
    if (encoding == AssetEncodingUtf8 && language < kFirstPackedLanguage)
        return Utf8ToMacRoman(text, entry.text);
    if (!TextFromUtf8(text, encoding, bytes))
        return false;
    if (encoding == AssetEncodingUtf16Big)
        entry.text = {0xFE, 0xFF};
    entry.text.insert(entry.text.end(), bytes.begin(), bytes.end());
    return true;
}

// One item per language, in the order the languages first come; each entry a value.
TagResult ReadTextItems(const BoxHeader& box, const std::vector<UserTextEntry>& entries,
                        StoredItemList& items) {
    std::vector<uint16_t> languages;
    for (const UserTextEntry& entry : entries)
        if (std::find(languages.begin(), languages.end(), entry.language) == languages.end())
            languages.push_back(entry.language);
    for (uint16_t language : languages) {
        std::unique_ptr<StoredItem> item;
        MP4TAG_TRY(NewItem(box, LanguageName(language, true), item));
        std::vector<ItemValue> values;
        for (const UserTextEntry& entry : entries) {
            if (entry.language != language)
                continue;
            values.emplace_back();
            if (!EntryValue(entry, values.back()))
                item->readable = false;
        }
        if (item->readable)
            item->SetValues(values);
        items.push_back(std::move(item));
    }
    return TagResultOk;
}

TagResult ReadBoxItems(ByteStream& stream, const BoxHeader& box, StoredItemList& items) {
    TagResult result = TagResultOk;
    if (AssetBox::IsAssetType(box.type)) {
        AssetFields fields;
        result = AssetBox::Read(stream, box, fields);
        if (result == TagResultOk)
            return ReadAssetItem(box, fields, items);
    } else if (UserTextBox::IsTextType(box.type)) {
        std::vector<UserTextEntry> entries;
        result = UserTextBox::Read(stream, box, entries);
        if (result == TagResultOk)
            return ReadTextItems(box, entries, items);
    }
    // A box of another shape is no text of ours.
    return result == TagResultInvalidData ? TagResultOk : result;
}

TagResult AssetFieldsOf(BoxType type, const ItemKey& key, const std::vector<ItemValue>& values,
                        AssetFields& fields) {
    fields = AssetFields{};
    fields.hasLanguage = AssetBox::HasLanguage(type);
    if (fields.hasLanguage && !LanguageCode(key.mean, fields.language))
        return TagResultInvalidData;
    const uint32_t least = AssetBox::LeastValues(type);
    for (uint32_t i = 0; i < std::max<uint32_t>(least, static_cast<uint32_t>(values.size())); ++i) {
        AssetFieldKind kind = AssetFieldText;
        if (!AssetBox::ValueKind(type, i, kind))
            return TagResultInvalidData;
        AssetField field;
        field.kind = kind;
        // A field not given yet (a value added after the main text) is empty or 0.
        if (i < values.size() && !FieldOfValue(values[i], kind, field))
            return TagResultInvalidData;
        if (kind == AssetFieldCode && i >= values.size())
            field.bytes.assign(4, 0);
        fields.values.push_back(std::move(field));
    }
    return TagResultOk;
}

TagResult EntriesOf(const ItemKey& key, const std::vector<ItemValue>& values,
                    std::vector<UserTextEntry>& entries) {
    uint16_t language = 0;
    if (!LanguageCode(key.mean, language))
        return TagResultInvalidData;
    for (const ItemValue& value : values) {
        entries.emplace_back();
        if (!EntryOfValue(value, language, entries.back()))
            return TagResultInvalidData;
    }
    return TagResultOk;
}

// One box of the udta to be rewritten: where its udta (or the moov, for a new udta) starts, its
// place, its size (0 for a new one) and its bytes afterwards (none: it goes).
struct BoxEdit {
    uint64_t parent = 0;
    uint64_t at = 0;
    uint64_t size = 0;
    std::vector<uint8_t> bytes;
};

// The edits of one item over the udta boxes of the tree, in file order.
class ItemEdits final {
  public:
    ItemEdits(ByteStream& stream, const StoredItem& item) : stream(stream), item(item) {}

    TagResult Plan(MoovBox& moov, std::vector<BoxEdit>& edits);

  private:
    TagResult PlanAsset(Box& udta, Box& box, std::vector<BoxEdit>& edits);
    TagResult PlanText(Box& udta, Box& box, std::vector<BoxEdit>& edits);
    TagResult NewBox(std::vector<uint8_t>& bytes) const;

    ByteStream& stream;
    const StoredItem& item;
    BoxType type = 0;
    bool placed = false;  // the item's values have a box
};

TagResult ItemEdits::NewBox(std::vector<uint8_t>& bytes) const {
    std::vector<ItemValue> values(item.DataCount());
    for (uint32_t i = 0; i < values.size(); ++i)
        item.Value(i, values[i]);
    if (AssetBox::IsAssetType(type)) {
        AssetFields fields;
        MP4TAG_TRY(AssetFieldsOf(type, item.key, values, fields));
        return AssetBox::Build(type, fields, bytes);
    }
    std::vector<UserTextEntry> entries;
    MP4TAG_TRY(EntriesOf(item.key, values, entries));
    return UserTextBox::Build(type, entries, bytes);
}

// The first box of the key takes the item; any other box of the key goes.
TagResult ItemEdits::PlanAsset(Box& udta, Box& box, std::vector<BoxEdit>& edits) {
    AssetFields fields;
    const TagResult read = AssetBox::Read(stream, box.Header(), fields);
    if (read == TagResultInvalidData)
        return TagResultOk;
    MP4TAG_TRY(read);
    const std::string language =
        fields.hasLanguage ? LanguageName(fields.language, false) : kNoLanguage;
    if (language != item.key.mean)
        return TagResultOk;
    BoxEdit edit{udta.Offset(), box.Offset(), box.Size(), {}};
    if (!placed && !item.removed)
        MP4TAG_TRY(NewBox(edit.bytes));
    placed = true;
    edits.push_back(std::move(edit));
    return TagResultOk;
}

// The entries of the item's language in the first box that holds any are replaced by the
// item's, where the first of them stood; other boxes lose theirs. Entries of other languages
// keep their bytes.
TagResult ItemEdits::PlanText(Box& udta, Box& box, std::vector<BoxEdit>& edits) {
    std::vector<UserTextEntry> stored;
    const TagResult read = UserTextBox::Read(stream, box.Header(), stored);
    if (read == TagResultInvalidData)
        return TagResultOk;
    MP4TAG_TRY(read);
    uint16_t language = 0;
    if (!LanguageCode(item.key.mean, language))
        return TagResultInvalidData;
    std::vector<UserTextEntry> kept;
    bool holds = false;
    for (UserTextEntry& entry : stored) {
        const bool ours = LanguageName(entry.language, true) == item.key.mean;
        if (ours && !holds && !placed && !item.removed) {
            std::vector<ItemValue> values(item.DataCount());
            for (uint32_t i = 0; i < values.size(); ++i)
                item.Value(i, values[i]);
            std::vector<UserTextEntry> fresh;
            MP4TAG_TRY(EntriesOf(item.key, values, fresh));
            kept.insert(kept.end(), fresh.begin(), fresh.end());
        }
        holds = holds || ours;
        if (!ours)
            kept.push_back(std::move(entry));
    }
    if (!holds)
        return TagResultOk;
    placed = true;
    BoxEdit edit{udta.Offset(), box.Offset(), box.Size(), {}};
    if (!kept.empty())
        MP4TAG_TRY(UserTextBox::Build(type, kept, edit.bytes));
    edits.push_back(std::move(edit));
    return TagResultOk;
}

TagResult ItemEdits::Plan(MoovBox& moov, std::vector<BoxEdit>& edits) {
    if (!TypeOfName(item.key.name, type))
        return TagResultInvalidData;
    Box* firstUdta = nullptr;
    for (Box* udta = moov.FirstChild(0); udta != nullptr; udta = udta->NextSibling()) {
        if (udta->Type() != kBoxUdta)
            continue;
        if (firstUdta == nullptr)
            firstUdta = udta;
        for (Box* box = udta->FirstChild(0); box != nullptr; box = box->NextSibling()) {
            if (box->Type() != type)
                continue;
            MP4TAG_TRY(AssetBox::IsAssetType(type) ? PlanAsset(*udta, *box, edits)
                                                   : PlanText(*udta, *box, edits));
        }
    }
    if (placed || item.removed)
        return TagResultOk;
    // A new box goes first into the first udta, whatever the udta holds behind it; a movie
    // without one gets a udta of its own behind its last box.
    BoxEdit edit;
    MP4TAG_TRY(NewBox(edit.bytes));
    if (firstUdta != nullptr) {
        edit.parent = firstUdta->Offset();
        edit.at = firstUdta->Offset() + firstUdta->HeaderSize();
    } else {
        Box* last = moov.LastChild();
        if (last == nullptr || !moov.ChildrenFill(0))
            return TagResultInvalidData;
        edit.parent = moov.Offset();
        edit.at = last->End();
        std::vector<uint8_t> udta(8, 0);
        StoreBigEndian(edit.bytes.size() + 8, {udta.data(), 4});
        StoreBigEndian(kBoxUdta, {udta.data() + 4, 4});
        edit.bytes.insert(edit.bytes.begin(), udta.begin(), udta.end());
    }
    edits.push_back(std::move(edit));
    return TagResultOk;
}

// The box an edit's bytes lie in: the moov or one of its udta boxes.
Box* ParentOf(MoovBox& moov, uint64_t offset) {
    if (moov.Offset() == offset)
        return &moov;
    for (Box* child = moov.FirstChild(0); child != nullptr; child = child->NextSibling())
        if (child->Offset() == offset && child->Type() == kBoxUdta)
            return child;
    return nullptr;
}

// One box replaced where it stands, on a tree read afresh: the room comes from free space
// beside it where there is enough, and nothing in front of `keepBefore` moves.
TagResult ApplyEdit(ByteStream& stream, const BoxEdit& edit, uint64_t keepBefore) {
    std::unique_ptr<Mp4File> tree;
    MP4TAG_TRY(Mp4File::Open(stream, tree));
    MoovBox* moov = tree->Moov();
    if (moov == nullptr)
        return TagResultNotMp4;
    Box* parent = ParentOf(*moov, edit.parent);
    if (parent == nullptr)
        return TagResultIoError;
    return ReplaceInMovie(*moov, MovieEdit{parent, edit.at, edit.size, edit.bytes, keepBefore});
}

// Every item's edits planned on one reading of the file and applied from the back, each keeping
// the bytes of those in front of it where the plan found them.
TagResult WriteItem(ByteStream& stream, const StoredItem& item) {
    std::vector<BoxEdit> edits;
    {
        std::unique_ptr<Mp4File> tree;
        MP4TAG_TRY(Mp4File::Open(stream, tree));
        MoovBox* moov = tree->Moov();
        if (moov == nullptr)
            return TagResultNotMp4;
        MP4TAG_TRY(ItemEdits(stream, item).Plan(*moov, edits));
    }
    std::sort(edits.begin(), edits.end(),
              [](const BoxEdit& a, const BoxEdit& b) { return a.at > b.at; });
    for (size_t i = 0; i < edits.size(); ++i) {
        const uint64_t keepBefore = i + 1 < edits.size() ? edits[i + 1].at + edits[i + 1].size : 0;
        MP4TAG_TRY(ApplyEdit(stream, edits[i], keepBefore));
    }
    return TagResultOk;
}

}  // namespace

TagResult CanonicalUserDataKey(ItemKey& key) {
    BoxType type = 0;
    if (key.type != kItemUserData || !TypeOfName(key.name, type))
        return TagResultInvalidData;
    const bool hasLanguage = !AssetBox::IsAssetType(type) || AssetBox::HasLanguage(type);
    if (!hasLanguage)
        return key.mean.empty() ? TagResultOk : TagResultInvalidData;
    if (key.mean.empty())
        key.mean = kUndeterminedLanguage;
    uint16_t code = 0;
    if (!LanguageCode(key.mean, code))
        return TagResultInvalidData;
    // The table's spelling of the code, which is how the item is found.
    key.mean = LanguageName(code, !AssetBox::IsAssetType(type));
    return TagResultOk;
}

TagResult CheckUserDataValues(const ItemKey& key, const std::vector<ItemValue>& values) {
    BoxType type = 0;
    if (!TypeOfName(key.name, type))
        return TagResultInvalidData;
    std::vector<uint8_t> box;
    if (AssetBox::IsAssetType(type)) {
        AssetFields fields;
        MP4TAG_TRY(AssetFieldsOf(type, key, values, fields));
        return AssetBox::Build(type, fields, box);
    }
    std::vector<UserTextEntry> entries;
    MP4TAG_TRY(EntriesOf(key, values, entries));
    return UserTextBox::Build(type, entries, box);
}

TagResult ReadUserDataItems(ByteStream& stream, const BoxHeader& moov, StoredItemList& items) {
    BoxHeader udta;
    for (uint64_t at = moov.BodyStart(); ReadBoxHeader(stream, at, moov.End(), 0, udta);
         at = udta.End()) {
        if (udta.type != kBoxUdta)
            continue;
        BoxHeader box;
        for (uint64_t in = udta.BodyStart(); ReadBoxHeader(stream, in, udta.End(), 0, box);
             in = box.End())
            MP4TAG_TRY(ReadBoxItems(stream, box, items));
    }
    return TagResultOk;
}

TagResult WriteUserDataItems(ByteStream& stream, const StoredItemList& items) {
    for (const std::unique_ptr<StoredItem>& item : items)
        if (item != nullptr && item->changed && item->key.type == kItemUserData)
            MP4TAG_TRY(WriteItem(stream, *item));
    return TagResultOk;
}

}  // namespace mp4tag
