/*
 * Translates between the numbers and the names of two fixed lists, genres and moods, and tells
 * which numbers are fields of the host. Both lists lie in one array; TableFor picks the part that
 * belongs to a field, and both lookups go through it, so a field without a table ends there.
 * NameForIndex goes from number to name, IndexForName from a stored value to number after
 * AnsiTextOf has made it plain bytes. Indices are 1-based on the outside, which leaves 0 free to
 * mean "no match". Nothing here keeps state between calls.
 */
#include "vocabulary/FieldCatalogue.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/Text.h"

namespace mp4tag {

namespace {

// Genres 1 to 148, then moods 1 to 17.
constexpr const char* kNames[kGenreCount + kMoodCount] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk",
    "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave",
    "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy",
    "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American",
    "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal",
    "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
    "Folk/Rock", "National Folk", "Swing", "Fast-Fusion", "Bebob", "Latin", "Revival", "Celtic",
    "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour",
    "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad",
    "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella",
    "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club House", "Hardcore", "Terror", "Indie",
    "BritPop", "NegerPunk", "Polsk Punk", "Beat", "Christian Gangsta", "Heavy Metal", "Black Metal",
    "Crossover", "Contemporary C", "Christian Rock", "Merengue", "Salsa", "Thrash Metal", "Anime",
    "JPop", "SynthPop",
    // Moods.
    "Aggressive", "Cool", "Driving", "Energetic", "Happy", "Hypnotic", "Meditative", "Melancholic",
    "Mellow", "Moody", "Playful", "Romantic", "Sad", "Soothing", "Tranquil", "Upbeat", "Warm"};

// Pins 148 + 17 = 165, so a changed count is noticed here. The list has to supply every entry: a
// missing initialiser would become a null pointer at the end, which IndexForName would pass to
// strlen.
static_assert(sizeof(kNames) / sizeof(kNames[0]) == 165);

// The first name and the size of the field's table; false for a field without one.
bool TableFor(uint32_t field, const char* const*& names, uint16_t& count) {
    // The tables are kept apart because a name may stand in both: "Meditative" is genre 46 and
    // mood 7.
    if (field == FieldGenre) {
        names = kNames;
        count = kGenreCount;
        return true;
    }
    if (field == FieldMood) {
        // Moods start right behind the genres, so mood 1 is kNames[148], "Aggressive". Inserting a
        // genre without raising kGenreCount would shift every mood.
        names = kNames + kGenreCount;
        count = kMoodCount;
        return true;
    }
    return false;
}

// The value as ANSI bytes, ending at the first zero or at the last byte. False when text cannot
// be converted.
bool AnsiTextOf(DataKind kind, std::span<const uint8_t> value, std::unique_ptr<char[]>& owned,
                const char*& text, size_t& textLength) {
    // A value that is not text is used in place, so the result points into the caller's bytes and
    // owned stays empty.
    const char* bytes = reinterpret_cast<const char*>(value.data());
    size_t count = value.size();
    if (kind == DataKindText) {
        // The conversion takes its length as an int, so a longer text is refused before the cast.
        // Halving drops an odd last byte: 7 bytes give 3 units.
        if (count / 2 > static_cast<size_t>(INT32_MAX))
            return false;
        const auto units = static_cast<uint32_t>(count / 2);
        const char16_t* wide = reinterpret_cast<const char16_t*>(value.data());
        // The first call only asks for the size needed. An empty text skips it and fails just
        // below, which IndexForName turns into 0.
        const int needed = units == 0
                               ? 0
                               : platform::WideToMultiByte(platform::CodePageAnsi, wide,
                                                           static_cast<int>(units), nullptr, 0);
        if (needed <= 0)
            return false;
        owned.reset(new (std::nothrow) char[static_cast<size_t>(needed)]);
        if (!owned)
            return false;
        const int written = platform::WideToMultiByte(platform::CodePageAnsi, wide,
                                                      static_cast<int>(units), owned.get(), needed);
        if (written <= 0)
            return false;
        bytes = owned.get();
        count = static_cast<size_t>(written);
    }
    text = bytes;
    // Zeros inside the value end it early: "Pop", a zero and two more bytes give length 3. An
    // empty value skips memchr, since its pointer may be null.
    const void* zero = count != 0 ? std::memchr(bytes, 0, count) : nullptr;
    textLength = zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : count;
    return true;
}

}  // namespace

const char* NameForIndex(uint16_t index, FieldId field) {
    const char* const* names = nullptr;
    uint16_t count = 0;
    // The order matters: count is 0 until TableFor has filled it, so the range check has to come
    // last.
    if (index == 0 || !TableFor(field, names, count) || index > count)
        return nullptr;
    // Points at a string literal, so the caller neither frees it nor has to copy it.
    return names[index - 1];
}

uint16_t IndexForName(FieldId field, DataKind kind, std::span<const uint8_t> value) {
    const char* const* names = nullptr;
    uint16_t count = 0;
    if (!TableFor(field, names, count))
        return 0;
    // Has to outlive the loop below, because text may point into this buffer.
    std::unique_ptr<char[]> owned;
    const char* text = nullptr;
    size_t textLength = 0;
    if (!AnsiTextOf(kind, value, owned, text, textLength))
        return 0;
    for (uint16_t i = 0; i < count; ++i) {
        // Equal length is required first, so "Rock" does not match "Rock & Roll" and memcmp stays
        // inside both strings. The comparison is exact: "rock" finds nothing.
        if (std::strlen(names[i]) == textLength && std::memcmp(names[i], text, textLength) == 0) {
            return static_cast<uint16_t>(i + 1);
        }
    }
    return 0;
}

// A switch over the enumeration without a default: a field added to the host interface and
// not here is a compiler warning.
bool IsHostField(uint32_t field) {
    // The cast to the enumeration is what lets the compiler compare the cases with the
    // enumerators; a switch on the plain number would lose that warning.
    switch (static_cast<FieldId>(field)) {
        case FieldAlbum:
        case FieldArtist:
        case FieldGenre:
        case FieldTitle:
        case FieldYear:
        case FieldDuration:
        case FieldTrackNumber:
        case FieldCoverArt:
        case FieldLyrics:
        case FieldMood:
        case FieldRating:
        case FieldTempo:
        case FieldPrivateA:
        case FieldPrivateB:
        case FieldPrivateC:
        case FieldAlbumArtist:
        case FieldComposer:
            return true;
    }
    return false;
}

}  // namespace mp4tag
