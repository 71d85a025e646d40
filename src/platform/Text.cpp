#include "platform/Text.h"

#include <climits>

namespace mp4tag::platform {

std::u16string Utf8ToUtf16(std::string_view text) {
    if (text.empty() || text.size() > size_t{INT_MAX})
        return {};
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
    const int length = static_cast<int>(text.size());
    const int bytes = WideToMultiByte(CodePageUtf8, text.data(), length, nullptr, 0);
    if (bytes <= 0)
        return {};
    std::string result(static_cast<size_t>(bytes), '\0');
    if (WideToMultiByte(CodePageUtf8, text.data(), length, result.data(), bytes) != bytes)
        return {};
    return result;
}

}  // namespace mp4tag::platform
