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
};

// How the tool takes a field's value on the command line and prints it.
enum ValueType {
    ValueTypeText,
    ValueTypeNumber,   // 16-bit unsigned
    ValueTypePicture,  // the cover
    ValueTypeBlob,     // the private byte blobs
    ValueTypeLyrics,   // one half of the lyrics pair, as text
};

struct FieldInfo {
    std::string_view key;     // JSON key and --remove name
    std::string_view option;  // --option that sets it
    std::string_view label;   // title in the plain listing
    FieldId field;
    ValueType type;
    bool descHalf;  // for the lyrics pair: the description half
};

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
