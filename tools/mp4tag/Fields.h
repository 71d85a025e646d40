#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace mp4tag::cli {

// Field identifiers and data kinds of the host interface.
enum FieldId : uint32_t {
    FieldAlbum = 0,
    FieldArtist = 1,
    FieldGenre = 3,
    FieldTitle = 4,
    FieldYear = 5,
    FieldDuration = 6,
    FieldTrackNumber = 7,
    FieldCoverArt = 10,
    FieldLyrics = 11,
    FieldMood = 13,
    FieldRating = 15,
    FieldTempo = 16,
    FieldPrivateA = 18,
    FieldPrivateB = 19,
    FieldPrivateC = 20,
    FieldAlbumArtist = 21,
    FieldComposer = 22,
};

enum DataKind : uint32_t {
    DataKindText = 1,
    DataKindInteger = 2,
    DataKindJpeg = 4,
    DataKindPng = 5,
    DataKindBinary = 6,
    DataKindNumberPair = 7,  // item table: number and total, two 32-bit numbers
};

// Item types of the item table, their four bytes as a big-endian number.
constexpr uint32_t ItemType(const char (&text)[5]) {
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}
inline constexpr uint32_t kItemFreeform = ItemType("----");
inline constexpr uint32_t kItemCover = ItemType("covr");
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
    ValueTypeItemText,    // UTF-8 text
    ValueTypeItemNumber,  // one half of a number pair (`part` 0 the number, 1 the total)
    ValueTypeItemFlag,    // yes or no, a one-byte integer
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
};

inline bool IsItemEntry(const FieldInfo& info) {
    return info.item != 0;
}

// Every field the tool shows and sets, in the order it prints them.
std::span<const FieldInfo> AllFields();
const FieldInfo* FieldByKey(std::string_view key);
const FieldInfo* FieldByOption(std::string_view option);

// The name of a plug-in result without its prefix ("Ok", "NotMp4"); "Unknown" for others.
std::string_view ResultName(int32_t result);
// A short explanation of a plug-in result for messages.
std::string_view ResultMeaning(int32_t result);

inline constexpr int32_t kResultOk = 0;
inline constexpr int32_t kResultNotFound = 8;
inline constexpr int32_t kResultInvalidData = 9;
inline constexpr int32_t kResultBufferTooSmall = 10;
inline constexpr int32_t kResultOutOfMemory = 14;

}  // namespace mp4tag::cli
