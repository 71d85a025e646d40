#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vocabulary/TagResult.h"

namespace mp4tag {

// One value of one field. A record has a value when data is present and length is not 0;
// a record without a value asks the writer to remove the field from the file.
struct TagItem {
    int32_t marker = 1;
    FieldId field = FieldAlbum;
    DataKind kind = DataKindText;
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> data;
    uint8_t descFlag = 0;

    bool HasValue() const { return data != nullptr && length != 0; }
};

using TagItemList = std::vector<std::unique_ptr<TagItem>>;

// True for the numbers the host interface names as fields; GetField and SetField refuse any
// other number (TagResultUnsupportedField).
bool IsHostField(uint32_t field);

constexpr uint16_t kGenreCount = 148;
constexpr uint16_t kMoodCount = 17;

// The zero-terminated name for a 1-based index of the genre (FieldGenre) or mood (FieldMood)
// table; none for index 0, an index beyond the table, or any other field.
const char* NameForIndex(uint16_t index, FieldId field);

// The 1-based index of the record's value in the table of its field (genre or mood); 0 when
// there is no record, the field has no table, or the text is not a name of the table.
uint16_t IndexForName(const TagItem* record);

}  // namespace mp4tag
