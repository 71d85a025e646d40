/*
 * Pins down the two-way lookup between names and numeric indices that IndexForName and
 * NameForIndex provide for the genre and mood fields. Record and Text build the stored bytes of a
 * field, as raw bytes or as UTF-16, and IndexOf passes them to the lookup. The cases cover exact
 * spelling, terminators, odd lengths, empty values and the bounds of both tables. One test walks
 * both tables from index to name and back, and the last holds particular genre spellings in place.
 */
#include "vocabulary/FieldCatalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace mp4tag {
namespace {

// A value of a field as a record holds it.
struct Value {
    FieldId field;
    DataKind kind;
    std::vector<uint8_t> bytes;
};

Value Record(FieldId field, DataKind kind, const void* bytes, uint32_t length) {
    Value value{field, kind, {}};
    // A null pointer is fine with length 0, because memcpy must not be given null even for zero
    // bytes; the value then stays empty.
    if (length != 0) {
        value.bytes.resize(length);
        std::memcpy(value.bytes.data(), bytes, length);
    }
    return value;
}

uint16_t IndexOf(const Value& value) {
    return IndexForName(value.field, value.kind, value.bytes);
}

// UTF-16 text; withZero counts the terminating zero in the length.
Value Text(FieldId field, const std::u16string& text, bool withZero = false) {
    // Lengths count bytes, two per unit: "Blues" gives 10, or 12 with its zero. Reading that extra
    // unit stays in bounds because c_str() ends in a zero.
    const uint32_t units = static_cast<uint32_t>(text.size()) + (withZero ? 1 : 0);
    return Record(field, DataKindText, text.c_str(), units * 2);
}

TEST(IndexForName, FindsExactNamesOnly) {
    struct Case {
        FieldId field;
        std::u16string text;
        bool withZero;
        uint16_t expected;
    };
    // An expected 0 means no match: case, spaces and shortened or lengthened names all count as
    // differences. "Meditative" is 46 as a genre and 7 as a mood, so the field picks the table,
    // and a title has no index even when its text is a genre.
    const Case cases[] = {
        {FieldGenre, u"Blues", false, 1},
        {FieldGenre, u"Blues", true, 1},
        {FieldGenre, u"SynthPop", false, 148},
        {FieldGenre, u"Rock", false, 18},
        {FieldGenre, u"Contemporary C", false, 141},
        {FieldGenre, u"synthpop", false, 0},
        {FieldGenre, u"blues", false, 0},
        {FieldGenre, u"Contemporary Christian", false, 0},
        {FieldGenre, u" Blues", false, 0},
        {FieldGenre, u"Blues ", false, 0},
        {FieldGenre, u"Blue", false, 0},
        {FieldGenre, u"Meditative", false, 46},
        {FieldMood, u"Meditative", false, 7},
        {FieldMood, u"Aggressive", false, 1},
        {FieldMood, u"Warm", false, 17},
        {FieldMood, u"Blues", false, 0},
        {FieldGenre, u"Warm", false, 0},
        {FieldTitle, u"Blues", false, 0},
        {FieldGenre, u"", false, 0},
    };
    for (const Case& c : cases) {
        Value record = Text(c.field, c.text, c.withZero);
        EXPECT_EQ(IndexOf(record), c.expected)
            << "field " << c.field << " text of " << c.text.size() << " units";
    }
}

TEST(IndexForName, TextEndsAtItsFirstZero) {
    // The explicit count of 9 (4 + 1 + 4) keeps the embedded zero and "Funk" in the string; built
    // from the pointer alone it would stop at "Jazz" and test nothing.
    Value record = Text(FieldGenre, std::u16string(u"Jazz\0Funk", 9));
    EXPECT_EQ(IndexOf(record), 9);
}

TEST(IndexForName, DropsAnOddByteOfText) {
    // "Pop" as UTF-16 followed by one stray byte.
    const char16_t units[] = u"Pop";
    // Three units make 6 bytes, so the copy leaves out the literal's own terminator and the
    // seventh byte is half a unit.
    uint8_t bytes[7];
    std::memcpy(bytes, units, 6);
    bytes[6] = 'X';
    Value record = Record(FieldGenre, DataKindText, bytes, sizeof(bytes));
    EXPECT_EQ(IndexOf(record), 14);
}

TEST(IndexForName, TakesOtherKindsAsAnsiBytes) {
    Value plain = Record(FieldGenre, DataKindBinary, "Funk", 4);
    EXPECT_EQ(IndexOf(plain), 6);
    // The kind says integer, yet the 8 bytes are matched as characters up to the first zero, which
    // leaves "Sad".
    Value terminated = Record(FieldMood, DataKindInteger, "Sad\0junk", 8);
    EXPECT_EQ(IndexOf(terminated), 13);
}

TEST(IndexForName, NoValueGivesZero) {
    Value empty = Record(FieldGenre, DataKindText, nullptr, 0);
    EXPECT_EQ(IndexOf(empty), 0);
    Value emptyBinary = Record(FieldGenre, DataKindBinary, nullptr, 0);
    EXPECT_EQ(IndexOf(emptyBinary), 0);
}

TEST(NameForIndex, AnswersInsideEachTableOnly) {
    struct Case {
        uint16_t index;
        FieldId field;
        const char* expected;
    };
    // Both edges of each table are probed: genres run from 1 to 148 and moods from 1 to 17, so 18
    // is "Rock" for one field and null for the other. Fields without a table give null even for
    // index 1.
    const Case cases[] = {
        {0, FieldGenre, nullptr},
        {1, FieldGenre, "Blues"},
        {18, FieldGenre, "Rock"},
        {68, FieldGenre, "Psychadelic"},
        {141, FieldGenre, "Contemporary C"},
        {148, FieldGenre, "SynthPop"},
        {149, FieldGenre, nullptr},
        {0xFFFF, FieldGenre, nullptr},
        {0, FieldMood, nullptr},
        {1, FieldMood, "Aggressive"},
        {17, FieldMood, "Warm"},
        {18, FieldMood, nullptr},
        {1, FieldYear, nullptr},
        {1, FieldTitle, nullptr},
    };
    for (const Case& c : cases) {
        const char* name = NameForIndex(c.index, c.field);
        if (c.expected == nullptr) {
            EXPECT_EQ(name, nullptr) << c.index << " of field " << c.field;
        } else {
            ASSERT_NE(name, nullptr) << c.index << " of field " << c.field;
            EXPECT_STREQ(name, c.expected);
        }
    }
}

TEST(NameForIndex, EveryNameFindsItsOwnIndex) {
    for (FieldId field : {FieldGenre, FieldMood}) {
        const uint16_t count = field == FieldGenre ? kGenreCount : kMoodCount;
        for (uint16_t index = 1; index <= count; ++index) {
            const char* name = NameForIndex(index, field);
            ASSERT_NE(name, nullptr);
            // The name goes in as single-byte characters, hence the binary kind. The assertion
            // before it matters, since strlen must not see null.
            Value record = Record(field, DataKindBinary, name, uint32_t(std::strlen(name)));
            // Two equal names in one table would fail here, as the lookup could return just one
            // index for both.
            const uint16_t found = IndexOf(record);
            // "Meditative" is a genre and a mood; each table finds its own first match.
            EXPECT_EQ(found, index) << name;
        }
    }
}

// Names of the genre table whose spelling differs from what one might expect; a corrected
// spelling would change which index a stored text maps to.
TEST(FieldCatalogue, UnusualGenreSpellingsStayAsTheyAre) {
    struct Case {
        uint16_t index;
        const char* name;
    };
    const Case cases[] = {
        {30, "Jazz+Funk"},
        {41, "AlternRock"},
        {61, "Top 40"},
        {63, "Pop/Funk"},
        {68, "Psychadelic"},
        {72, "Lo-Fi"},
        {79, "Rock & Roll"},
        {82, "Folk/Rock"},
        {86, "Bebob"},
        {91, "Avantgarde"},
        {94, "Psychedelic Rock"},
        {101, "Humour"},
        {124, "A capella"},
        {125, "Euro-House"},
        {126, "Dance Hall"},
        {128, "Drum & Bass"},
        {129, "Club House"},
        {133, "BritPop"},
        {134, "NegerPunk"},
        {135, "Polsk Punk"},
        {137, "Christian Gangsta"},
        {141, "Contemporary C"},
        {147, "JPop"},
    };
    for (const Case& c : cases) {
        // Only index to name is checked here; the walk over both tables covers the way back.
        const char* name = NameForIndex(c.index, FieldGenre);
        ASSERT_NE(name, nullptr) << c.index;
        EXPECT_STREQ(name, c.name) << c.index;
    }
}

}  // namespace
}  // namespace mp4tag
