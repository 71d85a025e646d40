#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mp4tag/mp4tag_plugin.h"

namespace mp4tag::cli {

// Item types of the item table, their four bytes as a big-endian number.
constexpr uint32_t ItemType(const char (&text)[5]) {
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}
inline constexpr uint32_t kItemFreeform = ItemType("----");
inline constexpr uint32_t kItemCover = ItemType("covr");
// QuickTime's keyed items, named by their key (the item table lists them under this type).
inline constexpr uint32_t kItemKeyed = ItemType("mdta");
// The texts of the movie's udta (3GPP asset boxes, QuickTime's © texts), named by their box
// type with their language as the mean.
inline constexpr uint32_t kItemUserData = ItemType("udta");
// The language the module gives a udta text named without one (given empty): none for the
// year (yrrc), which has none, "und" for every other.
inline std::string UserDataLanguage(const std::string& name, const std::string& given) {
    return !given.empty() || name == "yrrc" ? given : "und";
}
// The field of entries that live in the item table only.
inline constexpr FieldId kNoField = static_cast<FieldId>(0xFFFFFFFFu);

// How the tool takes a field's value on the command line and prints it.
enum ValueType {
    ValueTypeText,
    ValueTypeNumber,   // 16-bit unsigned
    ValueTypePicture,  // the cover
    ValueTypeBlob,     // the private byte blobs
    ValueTypeLyrics,   // one half of the lyrics pair, as text
    // Items of the item table, not fields of the host interface:
    ValueTypeItemText,     // UTF-8 text
    ValueTypeItemNumber,   // one half of a number pair (`part` 0 the number, 1 the total)
    ValueTypeItemFlag,     // yes or no, a one-byte integer
    ValueTypeItemInteger,  // a number of `width` bytes
    ValueTypeItemChoice,   // a name of the item's choices (ChoiceName), a one-byte integer
};

// One value of an item as the module passes it: UTF-16 text, a native integer of 4 or 8
// bytes, a number pair, or bytes with their picture kind.
struct ItemValueData {
    uint32_t kind = 0;
    std::vector<uint8_t> bytes;
};

struct FieldInfo {
    std::string_view key;     // JSON key and --remove name
    std::string_view option;  // --option that sets it
    std::string_view label;   // title in the plain listing
    FieldId field;
    ValueType type;
    bool descHalf;      // for the lyrics pair: the description half
    uint32_t item = 0;  // the item type of an item-table entry
    uint8_t part = 0;   // ValueTypeItemNumber: 0 the number, 1 the total
    uint8_t width = 0;  // ValueTypeItemInteger: the bytes of the number (2 or 4)
};

inline bool IsItemEntry(const FieldInfo& info) {
    return info.item != 0;
}

// Every field the tool shows and sets, in the order it prints them.
std::span<const FieldInfo> AllFields();
const FieldInfo* FieldByKey(std::string_view key);
const FieldInfo* FieldByOption(std::string_view option);

// The item type whose data boxes give a text field several values (two artists, several
// keywords): the entry's own, or the type written for a field of the host; 0 for a field that
// keeps one value (year, mood, the lyrics halves).
uint32_t ListItemOf(const FieldInfo& info);

// The largest number an integer entry holds.
inline uint32_t LargestNumber(const FieldInfo& info) {
    return info.width >= 4 ? 0xFFFFFFFFu : 0xFFFFu;
}

// The names of a choice entry's numbers, as iTunes-style writers number them ("audiobook" is
// 2 of the media kind): the name of a number, empty for one without a name; the number of a
// name, false for none; and every name, for messages and help.
std::string_view ChoiceName(uint32_t item, uint32_t number);
bool ChoiceNumber(uint32_t item, std::string_view name, uint32_t& number);
std::string ChoiceNames(uint32_t item);

// The name of a plug-in result without its prefix ("Ok", "NotMp4"); "Unknown" for others.
std::string_view ResultName(int32_t result);
// A short explanation of a plug-in result for messages.
std::string_view ResultMeaning(int32_t result);

}  // namespace mp4tag::cli
