#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mp4tag::cli {

// True when the bytes are well-formed UTF-8: shortest forms only, no surrogate code points,
// nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// The text itself when it is valid UTF-8, else with every ill-formed sequence as U+FFFD.
std::string ValidUtf8(std::string_view text);

// UTF-8 (already checked with IsValidUtf8) to UTF-16 units.
std::u16string Utf8ToUtf16(std::string_view text);

// UTF-16 units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const char16_t* units, size_t count);

}  // namespace mp4tag::cli
