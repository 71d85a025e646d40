/*
 * Holds the fixed table of fields and the wording of plug-in results. One row of kFields joins a
 * field's JSON key, option name, label, value type and place of storage, and the lookups hand out
 * pointers into that table, which stay valid for the whole run. A row names its storage either by
 * a FieldId or, with kNoField, by an item type. Both tables are constant, so the lookups need no
 * set-up and share no changing state.
 */
#include "Fields.h"

#include <array>

#include "vocabulary/TagResult.h"

namespace mp4tag::cli {
namespace {

// The count must match the rows: a larger one would add entries with empty keys. Lyrics and
// description share one field and differ there only in descHalf, while trackTotal and discTotal
// take part 1 of their item. ItemType("trkn") gives 0x74726B6E. The types that begin with \xA9 are
// split into two literals because a hex escape takes in all hex digits after it, as it would the c
// of cmt.
constexpr std::array<FieldInfo, 30> kFields = {{
    {"title", "title", "Title", FieldTitle, ValueTypeText, false},
    {"artist", "artist", "Artist", FieldArtist, ValueTypeText, false},
    {"album", "album", "Album", FieldAlbum, ValueTypeText, false},
    {"albumArtist", "album-artist", "Album artist", FieldAlbumArtist, ValueTypeText, false},
    {"composer", "composer", "Composer", FieldComposer, ValueTypeText, false},
    {"year", "year", "Year", FieldYear, ValueTypeText, false},
    {"genre", "genre", "Genre", FieldGenre, ValueTypeText, false},
    {"mood", "mood", "Mood", FieldMood, ValueTypeText, false},
    {"trackNumber", "track", "Track number", FieldTrackNumber, ValueTypeNumber, false},
    {"trackTotal", "track-total", "Track total", kNoField, ValueTypeItemNumber, false,
     ItemType("trkn"), 1},
    {"discNumber", "disc", "Disc number", kNoField, ValueTypeItemNumber, false, ItemType("disk"),
     0},
    {"discTotal", "disc-total", "Disc total", kNoField, ValueTypeItemNumber, false,
     ItemType("disk"), 1},
    {"tempo", "tempo", "Tempo", FieldTempo, ValueTypeNumber, false},
    {"rating", "rating", "Rating", FieldRating, ValueTypeNumber, false},
    {"lyrics", "lyrics", "Lyrics", FieldLyrics, ValueTypeLyrics, false},
    {"description", "description", "Description", FieldLyrics, ValueTypeLyrics, true},
    {"cover", "cover", "Cover", FieldCoverArt, ValueTypePicture, false},
    {"privateA", "private-a", "Private A", FieldPrivateA, ValueTypeBlob, false},
    {"privateB", "private-b", "Private B", FieldPrivateB, ValueTypeBlob, false},
    {"privateC", "private-c", "Private C", FieldPrivateC, ValueTypeBlob, false},
    {"comment", "comment", "Comment", kNoField, ValueTypeItemText, false,
     ItemType("\xA9"
              "cmt")},
    {"grouping", "grouping", "Grouping", kNoField, ValueTypeItemText, false,
     ItemType("\xA9"
              "grp")},
    {"copyright", "copyright", "Copyright", kNoField, ValueTypeItemText, false, ItemType("cprt")},
    {"compilation", "compilation", "Compilation", kNoField, ValueTypeItemFlag, false,
     ItemType("cpil")},
    {"sortTitle", "sort-title", "Sort title", kNoField, ValueTypeItemText, false, ItemType("sonm")},
    {"sortArtist", "sort-artist", "Sort artist", kNoField, ValueTypeItemText, false,
     ItemType("soar")},
    {"sortAlbum", "sort-album", "Sort album", kNoField, ValueTypeItemText, false, ItemType("soal")},
    {"sortAlbumArtist", "sort-album-artist", "Sort album artist", kNoField, ValueTypeItemText,
     false, ItemType("soaa")},
    {"sortComposer", "sort-composer", "Sort composer", kNoField, ValueTypeItemText, false,
     ItemType("soco")},
    {"encoder", "encoder", "Encoder", kNoField, ValueTypeItemText, false,
     ItemType("\xA9"
              "too")},
}};

struct ResultText {
    int32_t value;
    std::string_view meaning;
};

// A result without a row here still gets a message, from the last line of ResultMeaning.
constexpr std::array<ResultText, 9> kResults = {{
    {TagResultOk, "done"},
    {TagResultNotImplemented, "the plug-in does not implement this"},
    {TagResultUnsupportedField, "the plug-in does not know this field"},
    {TagResultNotFound, "no such value"},
    {TagResultInvalidData, "the plug-in refused the value or the file's layout"},
    {TagResultBufferTooSmall, "the value did not fit"},
    {TagResultIoError, "the file could not be opened, read or written"},
    {TagResultOutOfMemory, "out of memory"},
    {TagResultNotMp4, "not an MPEG-4 file: no moov box"},
}};

}  // namespace

std::span<const FieldInfo> AllFields() {
    return kFields;
}

// Exact match, letter case included; null for an unknown key, which the JSON reader turns into an
// error.
const FieldInfo* FieldByKey(std::string_view key) {
    for (const FieldInfo& info : kFields)
        if (info.key == key)
            return &info;
    return nullptr;
}

// The option is matched without its leading dashes: "album-artist" finds the row whose key is
// albumArtist.
const FieldInfo* FieldByOption(std::string_view option) {
    for (const FieldInfo& info : kFields)
        if (info.option == option)
            return &info;
    return nullptr;
}

std::string_view ResultName(int32_t result) {
    return TagResultName(result);
}

std::string_view ResultMeaning(int32_t result) {
    for (const ResultText& entry : kResults)
        if (entry.value == result)
            return entry.meaning;
    return "unexpected result from the plug-in";
}

}  // namespace mp4tag::cli
