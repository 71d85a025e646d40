/*
 * Converts whole strings between UTF-8 and UTF-16, and file names between raw bytes and UTF-16
 * without loss. The text functions copy plain ASCII directly and otherwise call the platform
 * conversion twice, first for the size and then for the content. The path functions build on them:
 * they cut a name into runs that convert normally and handle the units between the runs
 * themselves. Both directions must agree on the escape range, or a name would not come back as the
 * same bytes.
 */
#include "platform/Text.h"

#include <algorithm>
#include <climits>

namespace mp4tag::platform {
namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // the escape of byte b is kEscapeBase + b, b >= 0x80

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at text[0..available), 0 when there is none:
// shortest forms only, no surrogates, nothing above U+10FFFF.
size_t WellFormedLength(const unsigned char* text, size_t available) {
    const unsigned char lead = text[0];
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    // These bounds apply to the second byte, where overlong forms and surrogates show: ED A0 80
    // would decode to U+D800, but A0 is above the 9F allowed after ED.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test comes first, so a sequence cut off by the end of the text is refused before
    // text[1] is read.
    if (length > available || text[1] < low || text[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (!IsContinuation(text[i]))
            return 0;
    return length;
}

bool IsEscape(char16_t unit) {
    return unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    if (text.empty() || text.size() > size_t{INT_MAX})
        return {};
    // Most texts and names are ASCII, which needs neither the measuring pass nor the system's
    // conversion.
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }))
        return std::u16string(text.begin(), text.end());
    // An explicit length keeps the terminating zero out of the count and lets zeros inside the
    // text convert like other characters.
    const int length = static_cast<int>(text.size());
    const int units = MultiByteToWide(CodePageUtf8, text.data(), length, nullptr, 0);
    if (units <= 0)
        return {};
    std::u16string result(static_cast<size_t>(units), u'\0');
    if (MultiByteToWide(CodePageUtf8, text.data(), length, result.data(), units) != units)
        return {};
    return result;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    if (text.empty() || text.size() > size_t{INT_MAX})
        return {};
    if (std::all_of(text.begin(), text.end(), [](char16_t unit) { return unit < 0x80; })) {
        std::string result(text.size(), '\0');
        std::transform(text.begin(), text.end(), result.begin(),
                       [](char16_t unit) { return static_cast<char>(unit); });
        return result;
    }
    const int length = static_cast<int>(text.size());
    const int bytes = WideToMultiByte(CodePageUtf8, text.data(), length, nullptr, 0);
    if (bytes <= 0)
        return {};
    std::string result(static_cast<size_t>(bytes), '\0');
    if (WideToMultiByte(CodePageUtf8, text.data(), length, result.data(), bytes) != bytes)
        return {};
    return result;
}

std::u16string PathToUtf16(std::string_view bytes) {
    const auto* text = reinterpret_cast<const unsigned char*>(bytes.data());
    std::u16string units;
    size_t runStart = 0;
    size_t pos = 0;
    // Well-formed runs convert whole; the bytes between them are escaped one by one.
    auto flushRun = [&] {
        if (pos > runStart)
            units += Utf8ToUtf16(bytes.substr(runStart, pos - runStart));
    };
    while (pos < bytes.size()) {
        const size_t length = WellFormedLength(text + pos, bytes.size() - pos);
        if (length > 0) {
            pos += length;
            continue;
        }
        flushRun();
        // Bytes below 0x80 count as well-formed, so this one is at least 0x80 and its escape falls
        // in the range IsEscape accepts: FF becomes U+DCFF.
        units.push_back(static_cast<char16_t>(kEscapeBase + text[pos]));
        runStart = ++pos;
    }
    flushRun();
    return units;
}

std::string PathFromUtf16(std::u16string_view units) {
    std::string bytes;
    size_t runStart = 0;
    auto flushRun = [&](size_t end) {
        if (end > runStart)
            bytes += Utf16ToUtf8(units.substr(runStart, end - runStart));
    };
    for (size_t pos = 0; pos < units.size(); ++pos) {
        const char16_t unit = units[pos];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        // Pairs are skipped before the escape test because their low half may look like an escape:
        // U+10080 is D800 DC80.
        if (high && pos + 1 < units.size() && units[pos + 1] >= 0xDC00 &&
            units[pos + 1] <= 0xDFFF) {
            ++pos;
            continue;
        }
        if (IsEscape(unit)) {
            flushRun(pos);
            bytes.push_back(static_cast<char>(unit - kEscapeBase));
            runStart = pos + 1;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // Utf16ToUtf8 would turn this unit into U+FFFD and so name a different file; the bytes
            // gathered so far are dropped too.
            return {};
        }
    }
    flushRun(units.size());
    return bytes;
}

}  // namespace mp4tag::platform
