#pragma once

// QuickTime's texts in a movie's udta: a box whose type starts with 0xA9 (©nam, ©ART, ©day...)
// holding a list of entries, each a 16-bit length, a 16-bit language code and that many bytes
// of text. UserTextBox reads and builds the list and knows nothing of what it means to a tag.

#include <cstdint>
#include <span>
#include <vector>

#include "mp4/io/BoxReader.h"
#include "vocabulary/FourCC.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

struct UserTextEntry {
    // Below 0x400 a Macintosh language code (0 English); from 0x400 on a packed ISO 639-2/T
    // code.
    uint16_t language = 0;
    std::vector<uint8_t> text;
};

class UserTextBox final {
  public:
    static constexpr uint32_t kLargestBody = 64u << 10;

    static bool IsTextType(BoxType type) { return type >> 24 == 0xA9; }

    // The box at header, read whole; TagResultInvalidData for a body that is no list of
    // entries reaching exactly to its end (or larger than kLargestBody).
    static TagResult Read(ByteStream& stream, const BoxHeader& header,
                          std::vector<UserTextEntry>& entries);
    static TagResult Parse(std::span<const uint8_t> body, std::vector<UserTextEntry>& entries);
    // The whole box, header included; TagResultInvalidData for a text longer than an entry
    // holds or a box larger than kLargestBody.
    static TagResult Build(BoxType type, const std::vector<UserTextEntry>& entries,
                           std::vector<uint8_t>& box);
};

}  // namespace mp4tag
