#pragma once

#include <string>
#include <string_view>

namespace mp4tag::cli {

// True when the bytes are well-formed UTF-8: shortest forms only, no surrogate code points,
// nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// The label padded with blanks to `column` characters (not UTF-8 bytes), or followed by one
// blank when it is that long already.
std::string PadToColumn(std::string label, size_t column);

}  // namespace mp4tag::cli
