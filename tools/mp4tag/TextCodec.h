#pragma once

#include <string>
#include <string_view>

namespace mp4tag::cli {

// True when the bytes are well-formed UTF-8: shortest forms only, no surrogate code points,
// nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

}  // namespace mp4tag::cli
