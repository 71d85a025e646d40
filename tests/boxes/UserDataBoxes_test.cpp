// The layouts of the udta's text boxes: the 3GPP asset boxes (AssetBox) and QuickTime's
// © text lists (UserTextBox), read from bodies as writers store them and built back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mp4/boxes/AssetBox.h"
#include "mp4/boxes/UserTextBox.h"
#include "support/BoxBuilder.h"
#include "support/MemoryStream.h"

namespace mp4tag {
namespace {

using test::Build;
using test::Bytes;
using test::Cat;
using test::FullHeader;
using test::Str;
using test::U16;
using test::U32;
using test::U8;

// "eng", "fra" and "und" packed in three 5-bit letters.
constexpr uint16_t kEng = 0x15C7;
constexpr uint16_t kFra = 0x1A41;

Bytes Text(const std::string& text) {
    return Cat({Str(text), U8(0)});
}

std::string TextOf(const AssetField& field) {
    return std::string(field.bytes.begin(), field.bytes.end());
}

struct AssetCase {
    const char* name;
    const char* type;
    Bytes body;  // behind the 8-byte header
    bool hasLanguage;
    uint16_t language;
    std::vector<std::string> texts;  // each value: a text, a number in decimal, a code
};

std::string ValueOf(const AssetField& field) {
    switch (field.kind) {
        case AssetFieldText:
        case AssetFieldCode:
            return TextOf(field);
        default:
            return std::to_string(field.number);
    }
}

const std::vector<AssetCase>& AssetCases() {
    static const std::vector<AssetCase> cases = {
        {"title as ffmpeg writes it",
         "titl",
         Cat({FullHeader(), U16(kEng), Text("Title")}),
         true,
         kEng,
         {"Title"}},
        {"album with its track number",
         "albm",
         Cat({FullHeader(), U16(kFra), Text("Album"), U8(7)}),
         true,
         kFra,
         {"Album", "7"}},
        {"album without one",
         "albm",
         Cat({FullHeader(), U16(kEng), Text("Album")}),
         true,
         kEng,
         {"Album"}},
        {"recording year", "yrrc", Cat({FullHeader(), U16(2021)}), false, 0, {"2021"}},
        {"counted keywords",
         "kywd",
         Cat({FullHeader(), U16(kEng), U8(2),  // two keywords
              U8(4), Text("one"), U8(4), Text("two")}),
         true,
         kEng,
         {"one", "two"}},
        {"location",
         "loci",
         Cat({FullHeader(), U16(kFra), Text("Paris"), U8(1),  // role: a real place
              U32(0x00025A2A), U32(0x0030DB4A), U32(0),       // longitude, latitude, altitude
              Text("earth"), Text("notes")}),
         true,
         kFra,
         {"Paris", "1", "154154", "3201866", "0", "earth", "notes"}},
        {"rating: its text first, then entity and criteria",
         "rtng",
         Cat({FullHeader(), Str("MPAA"), Str("PG13"), U16(kEng), Text("Teens")}),
         true,
         kEng,
         {"Teens", "MPAA", "PG13"}},
        {"classification: text, entity, table",
         "clsf",
         Cat({FullHeader(), Str("NONE"), U16(3), U16(kEng), Text("Drama")}),
         true,
         kEng,
         {"Drama", "NONE", "3"}},
    };
    return cases;
}

TEST(AssetBox, ReadsEachLayoutAndBuildsTheSameBytesBack) {
    for (const AssetCase& c : AssetCases()) {
        SCOPED_TRACE(c.name);
        const BoxType type = FourCC({c.type[0], c.type[1], c.type[2], c.type[3], 0});
        AssetFields fields;
        ASSERT_EQ(AssetBox::Parse(type, c.body, fields), TagResultOk);
        EXPECT_EQ(fields.hasLanguage, c.hasLanguage);
        EXPECT_EQ(fields.language, c.language);
        std::vector<std::string> values;
        for (const AssetField& field : fields.values)
            values.push_back(ValueOf(field));
        EXPECT_EQ(values, c.texts);
        std::vector<uint8_t> box;
        ASSERT_EQ(AssetBox::Build(type, fields, box), TagResultOk);
        EXPECT_EQ(box, Build(test::Box(c.type, c.body)));
    }
}

// A string may be UTF-16 behind its mark, in either byte order, and the last one may lack
// its terminator; the encoding is kept for the rebuild.
TEST(AssetBox, TakesUtf16AndAnUnterminatedLastString) {
    const Bytes utf16 =
        Cat({FullHeader(), U16(kEng), Bytes{0xFE, 0xFF, 0x00, 'A', 0x00, 'b'}, Bytes{0, 0}});
    AssetFields fields;
    ASSERT_EQ(AssetBox::Parse(FourCC("titl"), utf16, fields), TagResultOk);
    ASSERT_EQ(fields.values.size(), 1u);
    EXPECT_EQ(fields.values[0].encoding, AssetEncodingUtf16Big);
    EXPECT_EQ(fields.values[0].bytes, (Bytes{0x00, 'A', 0x00, 'b'}));
    std::vector<uint8_t> box;
    ASSERT_EQ(AssetBox::Build(FourCC("titl"), fields, box), TagResultOk);
    EXPECT_EQ(box, Build(test::Box("titl", utf16)));

    const Bytes little = Cat({FullHeader(), U16(kEng), Bytes{0xFF, 0xFE, 'A', 0x00}});
    ASSERT_EQ(AssetBox::Parse(FourCC("cprt"), little, fields), TagResultOk);
    EXPECT_EQ(fields.values[0].encoding, AssetEncodingUtf16Little);
    EXPECT_EQ(fields.values[0].bytes, (Bytes{'A', 0x00}));

    const Bytes open = Cat({FullHeader(), U16(kEng), Str("No end")});
    ASSERT_EQ(AssetBox::Parse(FourCC("perf"), open, fields), TagResultOk);
    EXPECT_EQ(TextOf(fields.values[0]), "No end");
}

// Every cut of every layout, and counts and sizes that promise more than the body holds, end
// in a refusal or a shorter read, never a read past the body.
TEST(AssetBox, EveryCutBodyIsReadWithinItsBounds) {
    for (const AssetCase& c : AssetCases()) {
        SCOPED_TRACE(c.name);
        const BoxType type = FourCC({c.type[0], c.type[1], c.type[2], c.type[3], 0});
        for (size_t cut = 0; cut < c.body.size(); ++cut) {
            // Each cut body in a buffer of its own, so that a read past it is caught.
            const std::vector<uint8_t> body(c.body.begin(), c.body.begin() + cut);
            AssetFields fields;
            const TagResult result = AssetBox::Parse(type, body, fields);
            EXPECT_TRUE(result == TagResultOk || result == TagResultInvalidData) << cut;
        }
    }
    AssetFields fields;
    const Bytes tooMany = Cat({FullHeader(), U16(kEng), U8(200), U8(4), Text("one")});
    EXPECT_EQ(AssetBox::Parse(FourCC("kywd"), tooMany, fields), TagResultInvalidData);
    const Bytes tooLong = Cat({FullHeader(), U16(kEng), U8(1), U8(250), Text("one")});
    EXPECT_EQ(AssetBox::Parse(FourCC("kywd"), tooLong, fields), TagResultInvalidData);
    const Bytes laterVersion = Cat({FullHeader(1), U16(kEng), Text("Title")});
    EXPECT_EQ(AssetBox::Parse(FourCC("titl"), laterVersion, fields), TagResultInvalidData);
    EXPECT_EQ(AssetBox::Parse(FourCC("free"), Cat({FullHeader(), U16(kEng)}), fields),
              TagResultInvalidData);
}

TEST(AssetBox, BuildRefusesValuesTheLayoutCannotHold) {
    AssetFields fields;
    fields.hasLanguage = true;
    fields.language = kEng;
    std::vector<uint8_t> box;
    // A title is one string.
    fields.values = {AssetField{AssetFieldText, Str("a"), AssetEncodingUtf8, 0},
                     AssetField{AssetFieldText, Str("b"), AssetEncodingUtf8, 0}};
    EXPECT_EQ(AssetBox::Build(FourCC("titl"), fields, box), TagResultInvalidData);
    // A track number is one byte.
    fields.values = {AssetField{AssetFieldText, Str("a"), AssetEncodingUtf8, 0},
                     AssetField{AssetFieldNumber, {}, AssetEncodingUtf8, 256}};
    EXPECT_EQ(AssetBox::Build(FourCC("albm"), fields, box), TagResultInvalidData);
    // A code is four bytes.
    fields.values = {AssetField{AssetFieldText, Str("a"), AssetEncodingUtf8, 0},
                     AssetField{AssetFieldCode, Str("MPA"), AssetEncodingUtf8, 0},
                     AssetField{AssetFieldCode, Str("PG13"), AssetEncodingUtf8, 0}};
    EXPECT_EQ(AssetBox::Build(FourCC("rtng"), fields, box), TagResultInvalidData);
    // A keyword is at most 255 bytes with its terminator.
    fields.values = {AssetField{AssetFieldText, Bytes(255, 'k'), AssetEncodingUtf8, 0}};
    EXPECT_EQ(AssetBox::Build(FourCC("kywd"), fields, box), TagResultInvalidData);
    fields.values = {AssetField{AssetFieldText, Bytes(254, 'k'), AssetEncodingUtf8, 0}};
    EXPECT_EQ(AssetBox::Build(FourCC("kywd"), fields, box), TagResultOk);
}

// The QuickTime list as ffmpeg writes it (no terminator) and with two languages.
TEST(UserTextBox, ReadsEveryEntryAndBuildsTheSameBytesBack) {
    const Bytes body = Cat({U16(5), U16(0x55C4), Str("Title"),  // "und"
                            U16(5), U16(0), Str("Titel")});     // Macintosh English
    std::vector<UserTextEntry> entries;
    ASSERT_EQ(UserTextBox::Parse(body, entries), TagResultOk);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].language, 0x55C4);
    EXPECT_EQ(entries[0].text, Str("Title"));
    EXPECT_EQ(entries[1].language, 0);
    EXPECT_EQ(entries[1].text, Str("Titel"));
    std::vector<uint8_t> box;
    ASSERT_EQ(UserTextBox::Build(FourCC("\xA9nam"), entries, box), TagResultOk);
    EXPECT_EQ(box, Build(test::Box("\xA9nam", body)));

    test::MemoryStream stream(Build(test::Box("\xA9nam", body)));
    BoxHeader header{0, 8 + body.size(), uint32_t(8 + body.size()), FourCC("\xA9nam")};
    ASSERT_EQ(UserTextBox::Read(stream, header, entries), TagResultOk);
    EXPECT_EQ(entries.size(), 2u);
}

// A body that is no list of whole entries (an iTunes-style item with a data box, a cut entry,
// nothing at all) is no text list.
TEST(UserTextBox, RefusesWhatIsNoListOfEntries) {
    const Bytes itemStyle = Build(test::Item("\xA9nam", 1, Str("Title")));
    const std::vector<Bytes> bodies = {
        Bytes(itemStyle.begin() + 8, itemStyle.end()),
        Cat({U16(9), U16(0x55C4), Str("Title")}),
        Cat({U16(5), U16(0x55C4), Str("Title"), U8(0)}),
        {},
    };
    for (const Bytes& body : bodies) {
        std::vector<UserTextEntry> entries;
        EXPECT_EQ(UserTextBox::Parse(body, entries), TagResultInvalidData);
    }
}

}  // namespace
}  // namespace mp4tag
