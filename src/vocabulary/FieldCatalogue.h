#pragma once

#include <cstdint>
#include <span>

#include "vocabulary/TagResult.h"

namespace mp4tag {

// True for the numbers the host interface names as fields; GetField and SetField refuse any
// other number (TagResultUnsupportedField).
bool IsHostField(uint32_t field);

constexpr uint16_t kGenreCount = 148;
constexpr uint16_t kMoodCount = 17;

// The zero-terminated name for a 1-based index of the genre (FieldGenre) or mood (FieldMood)
// table; none for index 0, an index beyond the table, or any other field.
const char* NameForIndex(uint16_t index, FieldId field);

// The 1-based index of a value of the field in the field's table (genre or mood); 0 when the
// field has no table or the value is not a name of the table. A text (DataKindText, UTF-16) is
// compared in the ANSI code page; a value of any other kind is taken as ANSI bytes. Either ends
// at its first zero.
uint16_t IndexForName(FieldId field, DataKind kind, std::span<const uint8_t> value);

}  // namespace mp4tag
