#include "Fields.h"

#include <array>

namespace mp4tag::cli {
namespace {

constexpr std::array<FieldInfo, 17> kFields = {{
    {"title", "title", "Title", FieldTitle, ValueTypeText, false},
    {"artist", "artist", "Artist", FieldArtist, ValueTypeText, false},
    {"album", "album", "Album", FieldAlbum, ValueTypeText, false},
    {"albumArtist", "album-artist", "Album artist", FieldAlbumArtist, ValueTypeText, false},
    {"composer", "composer", "Composer", FieldComposer, ValueTypeText, false},
    {"year", "year", "Year", FieldYear, ValueTypeText, false},
    {"genre", "genre", "Genre", FieldGenre, ValueTypeText, false},
    {"mood", "mood", "Mood", FieldMood, ValueTypeText, false},
    {"trackNumber", "track", "Track number", FieldTrackNumber, ValueTypeNumber, false},
    {"tempo", "tempo", "Tempo", FieldTempo, ValueTypeNumber, false},
    {"rating", "rating", "Rating", FieldRating, ValueTypeNumber, false},
    {"lyrics", "lyrics", "Lyrics", FieldLyrics, ValueTypeLyrics, false},
    {"description", "description", "Description", FieldLyrics, ValueTypeLyrics, true},
    {"cover", "cover", "Cover", FieldCoverArt, ValueTypePicture, false},
    {"privateA", "private-a", "Private A", FieldPrivateA, ValueTypeBlob, false},
    {"privateB", "private-b", "Private B", FieldPrivateB, ValueTypeBlob, false},
    {"privateC", "private-c", "Private C", FieldPrivateC, ValueTypeBlob, false},
}};

struct ResultText {
    int32_t value;
    std::string_view name;
    std::string_view meaning;
};

constexpr std::array<ResultText, 9> kResults = {{
    {0, "Ok", "done"},
    {3, "NotImplemented", "the plug-in does not implement this"},
    {5, "UnsupportedField", "the plug-in does not know this field"},
    {8, "NotFound", "no such value"},
    {9, "InvalidData", "the plug-in refused the value or the file's layout"},
    {10, "BufferTooSmall", "the value did not fit"},
    {13, "IoError", "the file could not be opened, read or written"},
    {14, "OutOfMemory", "out of memory"},
    {15, "NotMp4", "not an MPEG-4 file: no moov box"},
}};

}  // namespace

std::span<const FieldInfo> AllFields() {
    return kFields;
}

const FieldInfo* FieldByKey(std::string_view key) {
    for (const FieldInfo& info : kFields)
        if (info.key == key)
            return &info;
    return nullptr;
}

const FieldInfo* FieldByOption(std::string_view option) {
    for (const FieldInfo& info : kFields)
        if (info.option == option)
            return &info;
    return nullptr;
}

std::string_view ResultName(int32_t result) {
    for (const ResultText& entry : kResults)
        if (entry.value == result)
            return entry.name;
    return "Unknown";
}

std::string_view ResultMeaning(int32_t result) {
    for (const ResultText& entry : kResults)
        if (entry.value == result)
            return entry.meaning;
    return "unexpected result from the plug-in";
}

}  // namespace mp4tag::cli
