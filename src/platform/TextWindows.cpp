#include <windows.h>

#include "platform/Text.h"

// The Win32 conversions themselves, flags 0 and no default character. char16_t and wchar_t are
// both UTF-16 units on Windows, so the buffers are passed through as they are.

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide characters must be UTF-16 units");

namespace mp4tag::platform {
namespace {

UINT SystemCodePage(CodePage codePage) {
    return codePage == CodePageUtf8 ? CP_UTF8 : CP_ACP;
}

// The system takes any negative length as -1; only -1 asks for the text up to its zero here.
bool ValidRequest(CodePage codePage, int sourceLength) {
    const bool known = codePage == CodePageUtf8 || codePage == CodePageAnsi;
    return known && sourceLength >= -1;
}

}  // namespace

int MultiByteToWide(CodePage codePage, const char* source, int sourceLength, char16_t* destination,
                    int destinationCapacity) {
    if (!ValidRequest(codePage, sourceLength))
        return 0;
    return ::MultiByteToWideChar(SystemCodePage(codePage), 0, source, sourceLength,
                                 reinterpret_cast<wchar_t*>(destination), destinationCapacity);
}

int WideToMultiByte(CodePage codePage, const char16_t* source, int sourceLength, char* destination,
                    int destinationCapacity) {
    if (!ValidRequest(codePage, sourceLength))
        return 0;
    return ::WideCharToMultiByte(SystemCodePage(codePage), 0,
                                 reinterpret_cast<const wchar_t*>(source), sourceLength,
                                 destination, destinationCapacity, nullptr, nullptr);
}

}  // namespace mp4tag::platform
