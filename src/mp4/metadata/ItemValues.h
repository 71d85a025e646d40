#pragma once

// Values of the item table as the host passes them (kinds of the host interface, numbers in
// the machine's byte order, texts as UTF-16) and as data boxes store them.

#include <cstdint>
#include <string>
#include <vector>

#include "mp4/metadata/StoredItems.h"

namespace mp4tag {

// Two numbers passed for a pair item (disc, track): number, then total; 0 for none.
struct NumberPair {
    uint32_t number = 0;
    uint32_t total = 0;
};

// The data box for a value given for an item of the type. TagResultInvalidData for a kind the
// type's form does not take, a number out of its range, or text that is not UTF-16.
TagResult EncodeItemValue(BoxType type, uint32_t kind, const void* data, uint32_t length,
                          ItemValue& value);

// The value of a data box as the host takes it: its kind and bytes. Text becomes UTF-16,
// integers native numbers of 4 or 8 bytes, pairs a NumberPair.
TagResult DecodeItemValue(BoxType type, const ItemValue& value, uint32_t& kind,
                          std::vector<uint8_t>& bytes);

// UTF-16 units to UTF-8 and back; false for text that does not convert.
bool Utf16ToUtf8(const char16_t* text, uint32_t units, std::string& out);
bool Utf8ToUtf16(const std::string& text, std::u16string& out);

}  // namespace mp4tag
