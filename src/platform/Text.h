#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mp4tag::platform {

// Code pages understood by the conversions. The ANSI code page is taken as Windows-1252 where
// the system has none of its own.
enum CodePage : uint32_t {
    CodePageAnsi = 0,
    CodePageUtf8 = 65001,
};

// Converts 8-bit text in the code page to UTF-16 units, as the Win32 conversion does: a
// sourceLength of -1 takes the text up to and including its zero; a destinationCapacity of 0
// asks for the number of units needed. Returns the units written (or needed), 0 on failure or
// when the destination is too small. Invalid UTF-8 becomes U+FFFD; flags are always 0.
int MultiByteToWide(CodePage codePage, const char* source, int sourceLength, char16_t* destination,
                    int destinationCapacity);

// Converts UTF-16 units to 8-bit text in the code page, with the same conventions. An unpaired
// surrogate becomes U+FFFD in UTF-8; a character the ANSI code page cannot hold becomes '?'.
int WideToMultiByte(CodePage codePage, const char16_t* source, int sourceLength, char* destination,
                    int destinationCapacity);

// Whole texts between UTF-8 and UTF-16 through the two conversions above. Empty when the text is
// empty, longer than they take, or cannot be converted.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// File names on POSIX systems are bytes, mostly but not always UTF-8. These two carry any name
// through UTF-16 and back unchanged: well-formed UTF-8 converts as usual, and each byte that is
// not part of it becomes the unpaired surrogate U+DC80 + (byte - 0x80), which no UTF-8 text can
// hold (bytes below 0x80 are always well-formed). PathFromUtf16 takes those surrogates back to
// their bytes; it gives an empty name for any other unpaired surrogate, so that such a name
// never opens some other file.
std::u16string PathToUtf16(std::string_view bytes);
std::string PathFromUtf16(std::u16string_view units);

}  // namespace mp4tag::platform
