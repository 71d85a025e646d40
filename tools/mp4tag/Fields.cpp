/*
 * Holds the fixed tables behind the tool's fields, named choices and result messages, and the
 * lookups over them. A field is found by its key or by its option, and the FieldInfo row then
 * tells how its value is typed and where it is kept. The choice functions turn the numbers of
 * certain items into names and back, and the result functions put a module answer into words. The
 * tables are constants searched from the front, so the lookups share no changing state and need no
 * order of calls.
 */
#include "Fields.h"

#include <array>

#include "vocabulary/TagResult.h"

namespace mp4tag::cli {
namespace {

// Rows with kNoField are reached through their item type, the others through their field number.
// Two rows may share one place: lyrics and description both use FieldLyrics and differ in the flag
// after the value type, while discNumber and discTotal both use the disk item and differ in the
// number after it, 0 and 1. The array size must equal the number of rows: an extra row does not
// compile, but a missing one leaves an empty row at the end, which AllFields would hand out and an
// empty key would match.
constexpr std::array<FieldInfo, 52> kFields = {{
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
    // Audiobooks, classical music, TV and podcasts, in the types their readers expect.
    {"narrator", "narrator", "Narrator", kNoField, ValueTypeItemText, false,
     ItemType("\xA9"
              "nrt")},
    {"publisher", "publisher", "Publisher", kNoField, ValueTypeItemText, false,
     ItemType("\xA9"
              "pub")},
    {"work", "work", "Work", kNoField, ValueTypeItemText, false,
     ItemType("\xA9"
              "wrk")},
    {"movement", "movement", "Movement", kNoField, ValueTypeItemText, false,
     ItemType("\xA9"
              "mvn")},
    {"movementNumber", "movement-number", "Movement number", kNoField, ValueTypeItemInteger, false,
     ItemType("\xA9"
              "mvi"),
     0, 2},
    {"movementTotal", "movement-total", "Movement total", kNoField, ValueTypeItemInteger, false,
     ItemType("\xA9"
              "mvc"),
     0, 2},
    {"showMovement", "show-movement", "Show movement", kNoField, ValueTypeItemFlag, false,
     ItemType("shwm")},
    {"mediaKind", "media-kind", "Media kind", kNoField, ValueTypeItemChoice, false,
     ItemType("stik")},
    {"show", "show", "Show", kNoField, ValueTypeItemText, false, ItemType("tvsh")},
    {"season", "season", "Season", kNoField, ValueTypeItemInteger, false, ItemType("tvsn"), 0, 4},
    {"episode", "episode", "Episode", kNoField, ValueTypeItemInteger, false, ItemType("tves"), 0,
     4},
    {"episodeId", "episode-id", "Episode id", kNoField, ValueTypeItemText, false, ItemType("tven")},
    {"network", "network", "Network", kNoField, ValueTypeItemText, false, ItemType("tvnn")},
    {"longDescription", "long-description", "Long description", kNoField, ValueTypeItemText, false,
     ItemType("ldes")},
    {"podcast", "podcast", "Podcast", kNoField, ValueTypeItemFlag, false, ItemType("pcst")},
    {"podcastUrl", "podcast-url", "Podcast URL", kNoField, ValueTypeItemText, false,
     ItemType("purl")},
    {"category", "category", "Category", kNoField, ValueTypeItemText, false, ItemType("catg")},
    {"keywords", "keywords", "Keywords", kNoField, ValueTypeItemText, false, ItemType("keyw")},
    {"hd", "hd", "HD video", kNoField, ValueTypeItemFlag, false, ItemType("hdvd")},
    {"gapless", "gapless", "Gapless", kNoField, ValueTypeItemFlag, false, ItemType("pgap")},
    {"advisory", "advisory", "Advisory", kNoField, ValueTypeItemChoice, false, ItemType("rtng")},
    {"purchaseDate", "purchase-date", "Purchase date", kNoField, ValueTypeItemText, false,
     ItemType("purd")},
}};

// A number or name has meaning only together with its item: 1 is "music" for stik but "explicit"
// for rtng. That is why the lookups below compare both.
struct Choice {
    uint32_t item;
    std::string_view name;
    uint32_t number;
};

// The numbers iTunes gives the media kinds and the content advisories.
constexpr Choice kChoices[] = {
    {ItemType("stik"), "music", 1},       {ItemType("stik"), "audiobook", 2},
    {ItemType("stik"), "music-video", 6}, {ItemType("stik"), "movie", 9},
    {ItemType("stik"), "tv-show", 10},    {ItemType("stik"), "booklet", 11},
    {ItemType("stik"), "ringtone", 14},   {ItemType("stik"), "podcast", 21},
    {ItemType("rtng"), "none", 0},        {ItemType("rtng"), "explicit", 1},
    {ItemType("rtng"), "clean", 2},
};

struct ResultText {
    int32_t value;
    std::string_view meaning;
};

// The texts are placed in the middle of a message line, before the result name in parentheses, so
// they start in lower case and have no full stop.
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

// The span views the constant table itself, in the order of its rows, so it and pointers to its
// elements stay valid while the program runs.
std::span<const FieldInfo> AllFields() {
    return kFields;
}

// The match is exact, including case, and the result points into kFields, so the caller must not
// free it. Null means that no row has this key. Keys and options differ for names of several
// words: "albumArtist" is found here, "album-artist" only by FieldByOption.
const FieldInfo* FieldByKey(std::string_view key) {
    for (const FieldInfo& info : kFields)
        if (info.key == key)
            return &info;
    return nullptr;
}

// Searches the option spelling, given without leading dashes since the table holds none; null when
// no row matches.
const FieldInfo* FieldByOption(std::string_view option) {
    for (const FieldInfo& info : kFields)
        if (info.option == option)
            return &info;
    return nullptr;
}

// Gives the item type behind a text field, or 0 when there is none to give. Rows of
// ValueTypeItemText carry it themselves, so comment yields its own item. Rows of ValueTypeText
// have only a field number, which the switch translates. Numbers, flags, pictures and the lyrics
// halves end at the second test with 0.
uint32_t ListItemOf(const FieldInfo& info) {
    if (info.type == ValueTypeItemText)
        return info.item;
    if (info.type != ValueTypeText)
        return 0;
    switch (info.field) {
        case FieldTitle:
            return ItemType(
                "\xA9"
                "nam");
        case FieldArtist:
            // The literal is split because a hex escape takes in every hex digit that follows:
            // written in one piece, the A of ART would become part of the escape and the value
            // would no longer fit a char.
            return ItemType(
                "\xA9"
                "ART");
        case FieldAlbum:
            return ItemType(
                "\xA9"
                "alb");
        case FieldAlbumArtist:
            return ItemType("aART");
        case FieldComposer:
            return ItemType(
                "\xA9"
                "wrt");
        case FieldGenre:
            return ItemType(
                "\xA9"
                "gen");
        // Of the ValueTypeText rows, year and mood arrive here. A new text row with a field number
        // also gets 0 until it has a case above.
        default:
            return 0;
    }
}

// An empty view means the number has no name for this item, as with 3 for stik; no choice in the
// table has an empty name, so the two cannot be confused.
std::string_view ChoiceName(uint32_t item, uint32_t number) {
    for (const Choice& choice : kChoices)
        if (choice.item == item && choice.number == number)
            return choice.name;
    return {};
}

// Success is told by the return value and not by the number, since 0 is a real choice: "none" for
// rtng. On false, `number` keeps what the caller had in it.
bool ChoiceNumber(uint32_t item, std::string_view name, uint32_t& number) {
    for (const Choice& choice : kChoices)
        if (choice.item == item && choice.name == name) {
            number = choice.number;
            return true;
        }
    return false;
}

// Joins the names in table order, with the separator put before every name but the first: rtng
// gives "none, explicit, clean". An item without choices gives an empty string.
std::string ChoiceNames(uint32_t item) {
    std::string names;
    for (const Choice& choice : kChoices)
        if (choice.item == item)
            names += (names.empty() ? "" : ", ") + std::string(choice.name);
    return names;
}

std::string_view ResultName(int32_t result) {
    return TagResultName(result);
}

// A value that kResults does not list gets the general text at the end, so the caller always has
// words to print.
std::string_view ResultMeaning(int32_t result) {
    for (const ResultText& entry : kResults)
        if (entry.value == result)
            return entry.meaning;
    return "unexpected result from the plug-in";
}

}  // namespace mp4tag::cli
