/*
 * Turns the stored values of an item into readable text or JSON, and JSON back into values.
 * ReadItemValues fetches them from an open file; ValueText and ValuesJson then print texts and
 * numbers in full and anything else as kind, size and SHA-256 digest, with the bytes in Base64 on
 * request. ValueFromJson goes the other way and picks the value's kind from the JSON node's type.
 * Both directions must agree on how bytes lie in a value: UTF-16 units for text, integers in the
 * machine's own byte order.
 */
#include "ItemValues.h"

#include <algorithm>
#include <cstring>

#include "Json.h"
#include "JsonInput.h"
#include "Report.h"
#include "Sha256.h"
#include "platform/Text.h"

namespace mp4tag::cli {
namespace {

// Eight bytes need the 64-bit read. Shorter values are copied over a zeroed number, so on a
// little-endian machine the single byte 5 reads as 5.
std::string Decimal(const ItemValueData& value) {
    if (value.bytes.size() == 8) {
        uint64_t number = 0;
        std::memcpy(&number, value.bytes.data(), 8);
        return std::to_string(number);
    }
    uint32_t number = 0;
    std::memcpy(&number, value.bytes.data(), std::min<size_t>(value.bytes.size(), 4));
    return std::to_string(number);
}

// The zeroed pair covers short data: four bytes holding 3 give "3/0". Bytes past the eighth are
// ignored.
std::string PairText(const ItemValueData& value) {
    uint32_t pair[2] = {0, 0};
    std::memcpy(pair, value.bytes.data(), std::min(value.bytes.size(), sizeof pair));
    return std::to_string(pair[0]) + "/" + std::to_string(pair[1]);
}

std::string TextOf(const ItemValueData& value) {
    // The division drops an odd last byte, which cannot form a UTF-16 unit.
    std::u16string units(value.bytes.size() / 2, u'\0');
    if (!units.empty())
        std::memcpy(units.data(), value.bytes.data(), units.size() * sizeof(char16_t));
    return TextFromUnits(units.data(), units.size());
}

// Integers come out as bare JSON numbers, pairs as quoted strings. SameValues compares this
// output, so a change of format here also changes which values count as equal.
std::string OneJson(const ItemValueData& value, bool withData) {
    switch (value.kind) {
        case DataKindText:
            return JsonString(TextOf(value));
        case DataKindInteger:
            return Decimal(value);
        case DataKindNumberPair:
            return JsonString(PairText(value));
        default:
            break;
    }
    JsonObject object;
    object.Text("kind", PictureKindName(value.kind));
    object.Number("bytes", static_cast<int64_t>(value.bytes.size()));
    object.Text("sha256", ValueDigest(value));
    if (withData)
        object.Text("data", Base64(value.bytes));
    return object.Finish();
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The null character is ruled out first because strchr would find the alphabet's terminator and
// return 64, which is no sextet.
int Sextet(char c) {
    const char* at = c != '\0' ? std::strchr(kAlphabet, c) : nullptr;
    return at != nullptr ? static_cast<int>(at - kAlphabet) : -1;
}

// "data" wins over "sha256" when both are there. With only a digest the call succeeds but leaves
// value.bytes empty and sets summary, so the caller must look at summary before it uses the value.
bool BytesFromJson(const JsonNode& node, ItemValueData& value, bool& summary, std::string& digest,
                   std::string& message) {
    const JsonNode* kind = node.Member("kind");
    const JsonNode* data = node.Member("data");
    const JsonNode* sha = node.Member("sha256");
    value.kind = DataKindBinary;
    if (kind != nullptr && kind->type == JsonNode::TypeString)
        value.kind = kind->text == "jpeg"  ? DataKindJpeg
                     : kind->text == "png" ? DataKindPng
                                           : DataKindBinary;
    if (data != nullptr && data->type == JsonNode::TypeString) {
        // FromBase64 accepts an empty text, so the check for no bytes has to be made here.
        if (FromBase64(data->text, value.bytes) && !value.bytes.empty())
            return true;
        message = "\"data\" is not base64 of any bytes";
        return false;
    }
    if (sha != nullptr && sha->type == JsonNode::TypeString) {
        summary = true;
        digest = sha->text;
        return true;
    }
    message = "needs \"data\" (show --json --binary writes it) or the digest show --json wrote";
    return false;
}

}  // namespace

int32_t ReadItemValues(PluginFile& opened, const ItemEntry& item,
                       std::vector<ItemValueData>& values) {
    values.clear();
    // Without HasItemValues only the first value is read, even when dataCount is higher.
    const uint32_t count = opened.HasItemValues() ? item.dataCount : std::min(item.dataCount, 1u);
    for (uint32_t i = 0; i < count; ++i) {
        ItemValueData value;
        const int32_t result =
            opened.GetItemValue(item.type, item.mean, item.name, i, value.kind, value.bytes);
        // On failure the values read so far stay in the list, so only a TagResultOk result means
        // it is complete.
        if (result != TagResultOk)
            return result;
        values.push_back(std::move(value));
    }
    return TagResultOk;
}

// Order and count matter, but an integer's width does not: 5 in one byte equals 5 in four, since
// both print as 5.
bool SameValues(const std::vector<ItemValueData>& a, const std::vector<ItemValueData>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const ItemValueData& x, const ItemValueData& y) {
                          return OneJson(x, false) == OneJson(y, false);
                      });
}

std::string ValueText(const ItemValueData& value) {
    switch (value.kind) {
        case DataKindText:
            return TextOf(value);
        case DataKindInteger:
            return Decimal(value);
        case DataKindNumberPair:
            return PairText(value);
        default:
            break;
    }
    return std::string(PictureKindName(value.kind)) + ", " + std::to_string(value.bytes.size()) +
           " bytes, sha256 " + ValueDigest(value);
}

// A single value stands without brackets, while none gives "[]".
std::string ValuesJson(const std::vector<ItemValueData>& values, bool withData) {
    if (values.size() == 1)
        return OneJson(values[0], withData);
    std::string out = "[";
    for (const ItemValueData& value : values)
        out += (out.size() > 1 ? ", " : "") + OneJson(value, withData);
    return out + "]";
}

// The width is a wish for integers only: 1, 2 or 4 bytes, anything else meaning 8. On false,
// message says what was expected.
bool ValueFromJson(const JsonNode& node, uint32_t width, ItemValueData& value, bool& summary,
                   std::string& digest, std::string& message, bool emptyText) {
    summary = false;
    value = ItemValueData{};
    switch (node.type) {
        case JsonNode::TypeString: {
            if (node.escapedBytes || (node.text.empty() && !emptyText)) {
                message = "needs a text that is not empty";
                return false;
            }
            const std::u16string units = platform::Utf8ToUtf16(node.text);
            value.kind = DataKindText;
            value.bytes.resize(units.size() * sizeof(char16_t));
            if (!units.empty())
                std::memcpy(value.bytes.data(), units.data(), value.bytes.size());
            return true;
        }
        case JsonNode::TypeNumber: {
            if (!node.integral || node.integer < 0) {
                message = "needs a whole number from 0 on";
                return false;
            }
            const uint64_t number = static_cast<uint64_t>(node.integer);
            if (width != 1 && width != 2 && width != 4)
                width = 8;
            // A number too big for the asked width gets 4 bytes, or 8 if it needs them: 300 at
            // width 1 leaves 300 >> 8 = 1, so it takes 4. Testing width < 8 first avoids a shift
            // by 64, which is undefined.
            if (width < 8 && number >> (8 * width) != 0)
                width = number >> 32 != 0 ? 8 : 4;
            value.kind = DataKindInteger;
            value.bytes.resize(width);
            // Narrowing by cast keeps the low bytes whatever the machine's byte order; copying the
            // first bytes of the 64-bit number would not.
            const uint8_t narrow8 = static_cast<uint8_t>(number);
            const uint16_t narrow16 = static_cast<uint16_t>(number);
            const uint32_t narrow32 = static_cast<uint32_t>(number);
            const void* source = width == 1   ? static_cast<const void*>(&narrow8)
                                 : width == 2 ? static_cast<const void*>(&narrow16)
                                 : width == 4 ? static_cast<const void*>(&narrow32)
                                              : static_cast<const void*>(&number);
            std::memcpy(value.bytes.data(), source, width);
            return true;
        }
        case JsonNode::TypeObject:
            return BytesFromJson(node, value, summary, digest, message);
        default:
            message = "needs a text, a number or the object show --json writes for bytes";
            return false;
    }
}

std::string ValueDigest(const ItemValueData& value) {
    return Sha256::Hex(value.bytes.data(), value.bytes.size());
}

// Each three bytes become four characters, with "=" for missing ones. The single byte 0xFF makes
// the group 0xFF0000, whose sextets 63 and 48 give "/w==".
std::string Base64(const std::vector<uint8_t>& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        const uint32_t group = uint32_t{bytes[i]} << 16 |
                               (left > 1 ? uint32_t{bytes[i + 1]} << 8 : 0) |
                               (left > 2 ? uint32_t{bytes[i + 2]} : 0);
        out += kAlphabet[group >> 18 & 63];
        out += kAlphabet[group >> 12 & 63];
        out += left > 1 ? kAlphabet[group >> 6 & 63] : '=';
        out += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return out;
}

// Strict: no line breaks, and the length must be a multiple of four. On false, bytes may hold the
// groups decoded before the bad one.
bool FromBase64(const std::string& text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (text.size() % 4 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Only the last group may be padded, by one or two "=" at its end. Elsewhere "=" reaches
        // Sextet and is refused.
        const int padding =
            last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        uint32_t group = 0;
        for (int j = 0; j < 4; ++j) {
            // Padded places count as zero bits, so the group is always 24 bits wide and the shifts
            // below hold.
            const int sextet = j >= 4 - padding ? 0 : Sextet(text[i + j]);
            if (sextet < 0)
                return false;
            group = group << 6 | static_cast<uint32_t>(sextet);
        }
        bytes.push_back(static_cast<uint8_t>(group >> 16));
        // Two "=" leave one byte and one leaves two: "/w==" gives back just 0xFF.
        if (padding < 2)
            bytes.push_back(static_cast<uint8_t>(group >> 8));
        if (padding < 1)
            bytes.push_back(static_cast<uint8_t>(group));
    }
    return true;
}

}  // namespace mp4tag::cli
