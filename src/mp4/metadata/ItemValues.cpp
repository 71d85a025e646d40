/*
 * Converts values between the form the host passes and the label and payload of a data box.
 * Encoding goes by item type: the type's form row picks an encoder, which checks the kind, length
 * and range before it fills in the box value. Decoding goes by the stored label, except that pair
 * types are recognised by their form first. Numbers given or stored as text are parsed and then
 * take the same path as native ones. Nothing is kept between calls.
 */
#include "mp4/metadata/ItemValues.h"

#include <cstring>
#include <limits>

#include "mp4/io/BigEndian.h"
#include "mp4/metadata/UserDataItems.h"
#include "platform/Text.h"

namespace mp4tag {
namespace {

// Copies instead of casting the pointer, since the host's buffer may have any alignment. The
// caller vouches for sizeof(Value) readable bytes.
template <typename Value>
uint64_t Native(const void* data) {
    Value value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// A native unsigned number of 1, 2, 4 or 8 bytes.
bool NativeNumber(const void* data, uint32_t length, uint64_t& number) {
    if (data == nullptr)
        return false;
    switch (length) {
        case 1:
            number = Native<uint8_t>(data);
            return true;
        case 2:
            number = Native<uint16_t>(data);
            return true;
        case 4:
            number = Native<uint32_t>(data);
            return true;
        case 8:
            number = Native<uint64_t>(data);
            return true;
        default:
            return false;
    }
}

// A width of 0 means the number keeps the length the caller gave it; any other width comes from
// the type's form row.
TagResult EncodeInteger(uint32_t width, const void* data, uint32_t length, ItemValue& value) {
    uint64_t number = 0;
    if (!NativeNumber(data, length, number))
        return TagResultInvalidData;
    if (width == 0)
        width = length;
    // Refuses a number that would lose high bytes: for width 2, 65535 passes, while 65536 >> 16
    // leaves 1 and fails. Width 8 must skip the test, because shifting a 64-bit value by 64 is
    // undefined.
    if (width < 8 && number >> (8 * width) != 0)
        return TagResultInvalidData;
    value.indicator = kIndicatorInteger;
    value.payload.assign(width, 0);
    StoreBigEndian(number, {value.payload.data(), width});
    return TagResultOk;
}

// The width must be at least 6, as the total ends at byte 6. Number 3 of 12 at width 8 becomes 00
// 00 00 03 00 0C 00 00; at width 6 the last two bytes are absent.
TagResult EncodePair(uint32_t width, const void* data, uint32_t length, ItemValue& value) {
    NumberPair pair;
    if (data == nullptr || length != sizeof(pair))
        return TagResultInvalidData;
    std::memcpy(&pair, data, sizeof(pair));
    if (pair.number > 0xFFFF || pair.total > 0xFFFF)
        return TagResultInvalidData;
    value.indicator = kIndicatorBytes;
    value.payload.assign(width, 0);
    StoreBigEndian(pair.number, {value.payload.data() + 2, 2});
    StoreBigEndian(pair.total, {value.payload.data() + 4, 2});
    return TagResultOk;
}

// The length counts bytes, so an odd one cannot be whole UTF-16 units. Empty text is refused here;
// the one case that allows it is handled in EncodeItemValue before this is reached.
TagResult EncodeText(const void* data, uint32_t length, ItemValue& value) {
    if (data == nullptr || length == 0 || length % 2 != 0)
        return TagResultInvalidData;
    std::u16string units(length / 2, u'\0');
    std::memcpy(units.data(), data, length);
    std::string text;
    if (!Utf16ToUtf8(units.data(), length / 2, text))
        return TagResultInvalidData;
    value.indicator = kIndicatorText;
    value.payload.assign(text.begin(), text.end());
    return TagResultOk;
}

// Every kind but JPEG and PNG gets the plain bytes label, so callers filter the kind with
// IsBytesKind first.
TagResult EncodeBytes(uint32_t kind, const void* data, uint32_t length, ItemValue& value) {
    if (data == nullptr || length == 0)
        return TagResultInvalidData;
    value.indicator = kind == DataKindJpeg  ? kIndicatorJpeg
                      : kind == DataKindPng ? kIndicatorPng
                                            : kIndicatorBytes;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    value.payload.assign(bytes, bytes + length);
    return TagResultOk;
}

bool IsBytesKind(uint32_t kind) {
    return kind == DataKindJpeg || kind == DataKindPng || kind == DataKindBinary;
}

// "3", "3/12", " 3 / 12": the numbers another writer stored as text.
bool ParsePairText(const std::vector<uint8_t>& text, NumberPair& pair) {
    // Digits collect in the number until a slash moves the target to the total. The pair must come
    // in zeroed, because digits add to what it holds.
    uint32_t* target = &pair.number;
    bool digit = false;
    for (uint8_t c : text) {
        if (c >= '0' && c <= '9') {
            *target = *target * 10 + static_cast<uint32_t>(c - '0');
            // Testing after each digit also keeps the 32-bit sum from overflowing: it never
            // exceeds 65535 * 10 + 9.
            if (*target > 0xFFFF)
                return false;
            digit = true;
        } else if (c == '/' && target == &pair.number) {
            // A second slash no longer matches this branch and falls to the refusal below, so
            // "1/2/3" fails.
            target = &pair.total;
        } else if (c != ' ') {
            return false;
        }
    }
    // At least one digit is required: blanks or a lone "/" fail, while "/12" gives number 0 and
    // total 12.
    return digit;
}

// Decimal text given for a number: "1", "3/12".
bool TextUnits(const void* data, uint32_t length, std::vector<uint8_t>& ascii) {
    if (data == nullptr || length == 0 || length % 2 != 0)
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < length; i += 2) {
        char16_t unit;
        std::memcpy(&unit, bytes + i, 2);
        // Without this test the narrowing below could turn another character into a digit: U+0133
        // would be cut to 0x33, which is "3".
        if (unit > 0x7F)
            return false;
        ascii.push_back(static_cast<uint8_t>(unit));
    }
    return true;
}

TagResult EncodePairText(uint32_t width, const void* data, uint32_t length, ItemValue& value) {
    std::vector<uint8_t> ascii;
    NumberPair pair;
    if (!TextUnits(data, length, ascii) || !ParsePairText(ascii, pair))
        return TagResultInvalidData;
    return EncodePair(width, &pair, sizeof(pair), value);
}

// Stricter than the pair text: blanks, signs and slashes are all refused.
TagResult EncodeIntegerText(uint32_t width, const void* data, uint32_t length, ItemValue& value) {
    std::vector<uint8_t> ascii;
    if (!TextUnits(data, length, ascii))
        return TagResultInvalidData;
    uint64_t number = 0;
    for (uint8_t c : ascii) {
        // The bound is tested before the multiplication, so that number * 10 + 9 still fits in 64
        // bits.
        if (c < '0' || c > '9' || number > (UINT64_MAX - 9) / 10)
            return TagResultInvalidData;
        number = number * 10 + (c - '0');
    }
    // Passed on as an 8-byte number; the range check there refuses, for example, "256" for a width
    // of 1.
    return EncodeInteger(width, &number, sizeof(number), value);
}

void PutBytes(const void* data, size_t length, std::vector<uint8_t>& bytes) {
    const uint8_t* begin = static_cast<const uint8_t*>(data);
    bytes.assign(begin, begin + length);
}

TagResult DecodePair(const ItemValue& value, uint32_t& kind, std::vector<uint8_t>& bytes) {
    NumberPair pair;
    if (value.indicator == kIndicatorText) {
        if (!ParsePairText(value.payload, pair))
            return TagResultInvalidData;
    } else {
        // Four bytes reach the end of the number. The total needs six, and a shorter payload
        // leaves it 0.
        if (value.payload.size() < 4)
            return TagResultInvalidData;
        pair.number = static_cast<uint32_t>(LoadBigEndian({value.payload.data() + 2, 2}));
        if (value.payload.size() >= 6)
            pair.total = static_cast<uint32_t>(LoadBigEndian({value.payload.data() + 4, 2}));
    }
    kind = DataKindNumberPair;
    PutBytes(&pair, sizeof(pair), bytes);
    return TagResultOk;
}

TagResult DecodeInteger(const ItemValue& value, uint32_t& kind, std::vector<uint8_t>& bytes) {
    const size_t width = value.payload.size();
    if (width == 0 || width > 8)
        return TagResultInvalidData;
    // With a signed label, the single byte FF is widened to all ones and comes out as FFFFFFFF;
    // labelled unsigned, it comes out as 255.
    uint64_t number = LoadBigEndian({value.payload.data(), static_cast<uint32_t>(width)});
    // A signed label widens with its sign.
    if (value.indicator == kIndicatorInteger && width < 8 && (value.payload[0] & 0x80) != 0)
        number |= ~uint64_t{0} << (8 * width);
    kind = DataKindInteger;
    // The host gets 4 or 8 bytes, so a 3-byte number is handed over as 4 and a 5-byte one as 8.
    if (width <= 4) {
        const uint32_t narrow = static_cast<uint32_t>(number);
        PutBytes(&narrow, sizeof(narrow), bytes);
    } else {
        PutBytes(&number, sizeof(number), bytes);
    }
    return TagResultOk;
}

TagResult DecodeText(const ItemValue& value, uint32_t& kind, std::vector<uint8_t>& bytes) {
    std::u16string units;
    if (!Utf8ToUtf16(std::string(value.payload.begin(), value.payload.end()), units))
        return TagResultInvalidData;
    kind = DataKindText;
    PutBytes(units.data(), units.size() * sizeof(char16_t), bytes);
    return TagResultOk;
}

}  // namespace

bool Utf16ToUtf8(const char16_t* text, uint32_t units, std::string& out) {
    out.clear();
    // Handled up front because a count of 0 from the conversion below is taken as failure.
    if (units == 0)
        return true;
    if (units > static_cast<uint32_t>(std::numeric_limits<int>::max()))
        return false;
    const int source = static_cast<int>(units);
    // The first call, without a buffer, only measures; the second fills the buffer and must report
    // the same count.
    const int needed = platform::WideToMultiByte(platform::CodePageUtf8, text, source, nullptr, 0);
    if (needed <= 0)
        return false;
    out.resize(static_cast<size_t>(needed));
    return platform::WideToMultiByte(platform::CodePageUtf8, text, source, out.data(), needed) ==
           needed;
}

bool Utf8ToUtf16(const std::string& text, std::u16string& out) {
    out.clear();
    if (text.empty())
        return true;
    if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return false;
    const int source = static_cast<int>(text.size());
    // The count here is in UTF-16 units, not bytes.
    const int needed =
        platform::MultiByteToWide(platform::CodePageUtf8, text.data(), source, nullptr, 0);
    if (needed <= 0)
        return false;
    out.resize(static_cast<size_t>(needed));
    return platform::MultiByteToWide(platform::CodePageUtf8, text.data(), source, out.data(),
                                     needed) == needed;
}

TagResult EncodeItemValue(BoxType type, uint32_t kind, const void* data, uint32_t length,
                          ItemValue& value) {
    // The encoders set the value only after their checks pass, so a refused call leaves it empty,
    // whatever it held before.
    value = ItemValue{};
    // A udta text's fields may be empty (a place without a name, no notes).
    if (type == kItemUserData && kind == DataKindText && length == 0) {
        value.indicator = kIndicatorText;
        return TagResultOk;
    }
    const ItemFormRow* row = FindItemForm(type);
    const ItemForm form = row != nullptr ? row->form : ItemFormBytes;
    // The row can be used without a null test in these cases, since a type without one has the
    // bytes form.
    switch (form) {
        case ItemFormPair:
            if (kind == DataKindText)
                return EncodePairText(row->width, data, length, value);
            return kind == DataKindNumberPair ? EncodePair(row->width, data, length, value)
                                              : TagResultInvalidData;
        case ItemFormInteger:
            if (kind == DataKindText)
                return EncodeIntegerText(row->width, data, length, value);
            return kind == DataKindInteger ? EncodeInteger(row->width, data, length, value)
                                           : TagResultInvalidData;
        case ItemFormText:
            return kind == DataKindText ? EncodeText(data, length, value) : TagResultInvalidData;
        case ItemFormPicture:
            return IsBytesKind(kind) ? EncodeBytes(kind, data, length, value)
                                     : TagResultInvalidData;
        case ItemFormBytes:
            break;
    }
    // A type without a convention of its own takes the kind the caller gives.
    if (kind == DataKindText)
        return EncodeText(data, length, value);
    // Width 0 stores the integer in as many bytes as the caller passed.
    if (kind == DataKindInteger)
        return EncodeInteger(0, data, length, value);
    if (IsBytesKind(kind))
        return EncodeBytes(kind, data, length, value);
    return TagResultInvalidData;
}

TagResult DecodeItemValue(BoxType type, const ItemValue& value, uint32_t& kind,
                          std::vector<uint8_t>& bytes) {
    const ItemFormRow* row = FindItemForm(type);
    // Must come before the label is looked at: EncodePair labels pairs as plain bytes, and they
    // would otherwise come out as binary.
    if (row != nullptr && row->form == ItemFormPair)
        return DecodePair(value, kind, bytes);
    // The label outranks the integer form, so a number stored as text for an integer type is
    // returned as text.
    switch (value.indicator) {
        case kIndicatorText:
            return DecodeText(value, kind, bytes);
        case kIndicatorInteger:
        case kIndicatorUnsigned:
            return DecodeInteger(value, kind, bytes);
        case kIndicatorJpeg:
            kind = DataKindJpeg;
            break;
        case kIndicatorPng:
            kind = DataKindPng;
            break;
        default:
            // Numbers some writers store unlabelled (a cpil or gnre with label 0).
            if (row != nullptr && row->form == ItemFormInteger)
                return DecodeInteger(value, kind, bytes);
            // Labels without a case of their own, BMP among them, end here and reach the host as
            // binary.
            kind = DataKindBinary;
            break;
    }
    bytes.assign(value.payload.begin(), value.payload.end());
    return TagResultOk;
}

}  // namespace mp4tag
