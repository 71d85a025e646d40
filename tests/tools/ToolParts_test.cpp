// The tool's own parts that need no plug-in: SHA-256, picture sniffing, UTF-8 checks, JSON
// text and the reading of the command line.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Fields.h"
#include "ImageKind.h"
#include "ItemValues.h"
#include "Json.h"
#include "JsonInput.h"
#include "Options.h"
#include "OrderedWork.h"
#include "Paths.h"
#include "Report.h"
#include "Sha256.h"
#include "TextCodec.h"
#include "tools/JsonValue.h"

namespace mp4tag::cli {
namespace {

// Hashes in one call. The length goes along with the pointer, so zero bytes in the text would be
// hashed like others.
std::string HexOf(const std::string& text) {
    return Sha256::Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The lengths sit around the padding rule: one byte 0x80 and eight bytes of length follow the
// data, so at most 55 bytes fit into a single 64-byte block. With 56 bytes the length moves to a
// second block, and 64 bytes of data leave a whole block of padding.
TEST(Sha256Test, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the padding needs a second block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // 64 bytes: exactly one block of data.
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HexOf(c.input), c.digest) << c.input.size() << " bytes";
}

// Checks that the bytes Update holds back between calls are joined rightly: the same million bytes
// are hashed in one call and then in uneven pieces, and both must give the reference digest.
TEST(Sha256Test, PiecesOfAnySizeGiveTheSameDigest) {
    // One million 'a': the long reference message.
    const std::string million(1000000, 'a');
    const char* expected = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
    EXPECT_EQ(HexOf(million), expected);
    Sha256 hash;
    size_t pos = 0;
    // The piece sizes run 1, 4, 13, 40, 121, 364, 96 and so on: below and above the 64-byte block
    // and out of step with it. The remainder is at most 996, so a step lies between 1 and 997 and
    // the loop moves on each time.
    for (size_t step = 1; pos < million.size(); step = step * 3 % 997 + 1) {
        // The last piece is cut to what is left, so the pointer never runs past the end of the
        // text.
        const size_t take = std::min(step, million.size() - pos);
        hash.Update(reinterpret_cast<const uint8_t*>(million.data()) + pos, take);
        pos += take;
    }
    std::string hex;
    // Finish gives the digest as bytes. They are spelled here with the high half first and in
    // lower case, 0xCD as "cd", to compare with the reference text.
    for (uint8_t byte : hash.Finish()) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    EXPECT_EQ(hex, expected);
}

// Rows come in pairs around each limit: JPEG is told by three bytes and PNG by all eight, so one
// byte less, or a wrong last byte, gives Unknown. Empty input is Unknown too and must not be read
// from.
TEST(ImageKindTest, TellsPicturesByTheirFirstBytes) {
    struct Case {
        std::vector<uint8_t> bytes;
        ImageKind kind;
    };
    const Case cases[] = {
        {{0xFF, 0xD8, 0xFF, 0xE0, 0x00}, ImageKindJpeg},
        {{0xFF, 0xD8, 0xFF}, ImageKindJpeg},
        {{0xFF, 0xD8}, ImageKindUnknown},  // too short for the signature
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0x00}, ImageKindPng},
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, ImageKindUnknown},
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0B}, ImageKindUnknown},
        {{'B', 'M', 0x36, 0x00}, ImageKindBmp},
        {{'G', 'I', 'F', '8', '9', 'a'}, ImageKindUnknown},
        {{'b', 'm'}, ImageKindUnknown},
        {{}, ImageKindUnknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SniffImage(c.bytes), c.kind) << c.bytes.size() << " bytes";
}

// The rows stand on both sides of the limits of UTF-8. ED A0 80 would decode to 0xD000 + 0x20 * 64
// = 0xD800, a surrogate, and F4 90 80 80 to 0x110000, one above the last code point, which F4 8F
// BF BF still reaches.
TEST(TextCodecTest, AcceptsOnlyWellFormedUtf8) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9", true},           // é
        {"\xE6\xBC\xA2", true},       // a CJK ideograph
        {"\xF0\x9F\x98\x80", true},   // an emoji outside the BMP
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xC3", false},              // cut short
        {"\xE6\xBC", false},          // cut short
        {"\x80", false},              // a lone continuation byte
        {"\xC0\x80", false},          // overlong zero
        {"\xC1\xBF", false},          // overlong
        {"\xE0\x80\x80", false},      // overlong
        {"\xF0\x80\x80\x80", false},  // overlong
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},  // not a lead byte
        {"\xFF", false},
        {"a\xC3(", false},  // a lead byte followed by ASCII
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
}

// A file name of any bytes in a message line and in JSON.
TEST(NamesTest, BytesThatAreNotUtf8AreEscapedInMessagesAndJson) {
    // Well-formed UTF-8 passes unchanged, so names in other scripts stay readable in messages.
    EXPECT_EQ(Printable("caf\xC3\xA9.m4a"), "caf\xC3\xA9.m4a");
    // The literal is split before the b because a \x escape takes in all hex digits that follow,
    // and \x80b would be read as one number.
    EXPECT_EQ(Printable("a\xFF\x80"
                        "b"),
              "a\\xFF\\x80b");
    // Control characters and DEL are escaped although they are valid UTF-8, so a file name cannot
    // break a message into two lines.
    EXPECT_EQ(Printable("line\nbreak\t\x7F"), "line\\x0Abreak\\x09\\x7F");
    EXPECT_EQ(Printable("\xED\xA0\x80"), "\\xED\\xA0\\x80");  // an encoded surrogate
    EXPECT_EQ(JsonName("caf\xC3\xA9 \"q\"\n"), "\"caf\xC3\xA9 \\\"q\\\"\\n\"");
    EXPECT_EQ(JsonName("a-\xFF\xC3"), "\"a-\\udcff\\udcc3\"");
    EXPECT_EQ(JsonName(""), "\"\"");
}

TEST(ReportTest, TextsLoseTrailingZerosAndUnpairedSurrogatesBecomeReplacements) {
    // The zero is appended on its own because a string built from a literal ends at the first
    // zero. genre.size() is then 5, and the zero really reaches the function.
    const std::u16string genre = std::u16string(u"Rock") + u'\0';
    EXPECT_EQ(TextFromUnits(genre.data(), genre.size()), "Rock");
    const std::u16string zeros = std::u16string(u"ab") + u'\0' + u'\0';
    EXPECT_EQ(TextFromUnits(zeros.data(), zeros.size()), "ab");
    // A zero between other characters is kept; just the run at the end is cut. The expected string
    // needs its length of 3, or it would end after the a.
    const std::u16string inner = std::u16string(u"a") + u'\0' + u"b";
    EXPECT_EQ(TextFromUnits(inner.data(), inner.size()), std::string("a\0b", 3));
    // A high half followed by y and a low half with nothing before it: each becomes U+FFFD, the
    // bytes EF BF BD, and the characters around them survive.
    const std::u16string lone = {u'x', char16_t(0xD800), u'y', char16_t(0xDC00)};
    EXPECT_EQ(TextFromUnits(lone.data(), lone.size()), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
    // Text made of zeros alone shrinks to the empty string, so the cutting has to stop at the
    // start of the text.
    const std::u16string onlyZero(1, u'\0');
    EXPECT_EQ(TextFromUnits(onlyZero.data(), onlyZero.size()), "");
}

// The play time as minutes, seconds and thousandths, the minutes unbounded; the milliseconds
// behind it.
TEST(ReportTest, PlayTimeLineGivesMinutesSecondsAndThousandths) {
    // The last row by hand: 362439871 ms are 6040 minutes (362400000 ms) and 39871 ms, so 39.871
    // seconds. Seconds are padded to two digits and thousandths to three, while minutes have no
    // padding and no hours are split off.
    const struct {
        int64_t ms;
        const char* line;
    } cases[] = {
        {1, "  Duration:     0:00.001 (1 ms)\n"},
        {3000, "  Duration:     0:03.000 (3000 ms)\n"},
        {59999, "  Duration:     0:59.999 (59999 ms)\n"},
        {65250, "  Duration:     1:05.250 (65250 ms)\n"},
        {600010, "  Duration:     10:00.010 (600010 ms)\n"},
        {362439871, "  Duration:     6040:39.871 (362439871 ms)\n"},
    };
    for (const auto& c : cases) {
        // Just the name and the play time are set, so the report has to end with the line for no
        // tags, and the whole text can be compared.
        FileReport report;
        report.file = "a.m4a";
        report.durationMs = c.ms;
        EXPECT_EQ(ReportText(report), std::string("a.m4a\n") + c.line + "  (no tags)\n") << c.ms;
    }
}

// The one answer copy and set give to "does the file hold these values already".
TEST(ItemValuesTest, SameValuesAreThoseShownAlike) {
    // Text data is UTF-16 with the low byte first, so these two bytes are the one character 5.
    const ItemValueData text{DataKindText, {'5', 0}};
    const ItemValueData pairText{DataKindText, {'3', 0, '/', 0, '0', 0}};
    // The same 3/0 as in pairText, but as binary numbers. The two differ in kind and in bytes and
    // still count as the same.
    const ItemValueData pair{DataKindNumberPair, {3, 0, 0, 0, 0, 0, 0, 0}};
    // One byte against the four bytes of the next value, both holding 5: a comparison of the raw
    // bytes would call them different.
    const ItemValueData one{DataKindInteger, {5}};
    const ItemValueData four{DataKindInteger, {5, 0, 0, 0}};
    const ItemValueData six{DataKindInteger, {6, 0, 0, 0}};
    const ItemValueData jpeg{DataKindJpeg, {0xFF, 0xD8, 0xFF}};
    // The very bytes of jpeg under another kind. For these two the kind decides, since equal bytes
    // alone do not make them the same.
    const ItemValueData bytes{DataKindBinary, {0xFF, 0xD8, 0xFF}};
    struct Case {
        std::vector<ItemValueData> a, b;
        bool same;
    };
    const Case cases[] = {
        {{text}, {text}, true},
        {{one}, {four}, true},  // the number, whatever its width
        {{four}, {six}, false},
        {{text}, {one}, false},      // "5" is no 5
        {{pairText}, {pair}, true},  // as set --from-json gives a pair
        {{jpeg}, {bytes}, false},
        {{jpeg}, {ItemValueData{DataKindJpeg, {0xFF, 0xD8, 0xFE}}}, false},
        {{text, four}, {text, one}, true},
        {{text, four}, {four, text}, false},  // order counts
        {{text}, {text, text}, false},
        {{}, {}, true},
    };
    for (const Case& c : cases) {
        // The row's index names a failing case, as the values themselves would print badly. The
        // second check swaps the sides: the answer must not depend on which list comes first.
        EXPECT_EQ(SameValues(c.a, c.b), c.same) << &c - cases;
        EXPECT_EQ(SameValues(c.b, c.a), c.same) << &c - cases;
    }
}

TEST(JsonTest, EscapesQuotesBackslashesAndControlCharacters) {
    struct Case {
        // Rows with a zero byte give their length, as the string would otherwise end there: "nul",
        // the zero and "!" make 5 bytes.
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
        {"\b\f", "\"\\b\\f\""},
        {std::string("\x01\x1F\x7F", 3), "\"\\u0001\\u001f\\u007f\""},
        {std::string("nul\0!", 5), "\"nul\\u0000!\""},
        {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
        {"/", "\"/\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JsonString(c.text), c.json);
}

TEST(JsonTest, ObjectsReadBackWithTheirMembersInOrder) {
    // Eight bytes: q, a quote, a backslash, a line feed, the byte 1 and a three-byte character.
    // Each needs its own treatment when written and must come back unchanged.
    const std::string nasty = std::string("q\"\\\n\x01\xE6\xBC\xA2", 8);
    // Raw puts finished JSON in as it stands, so the inner object has to be closed with Finish
    // first. Text would have quoted it into a string.
    const std::string text = JsonObject()
                                 .Text("file", nasty)
                                 .Number("durationMs", 2000)
                                 .Raw("cover", JsonObject().Number("bytes", 7).Finish())
                                 .Finish();
    // Read with the tests' own reader and not with ParseJson, so a mistake shared by the tool's
    // writer and reader would not hide.
    test::JsonValue value;
    ASSERT_TRUE(test::JsonReader::Parse(text, value)) << text;
    EXPECT_EQ(value.Keys(), (std::vector<std::string>{"file", "durationMs", "cover"}));
    EXPECT_EQ(value["file"].text, nasty);
    EXPECT_EQ(value["durationMs"].number, 2000);
    EXPECT_EQ(value["cover"]["bytes"].number, 7);
    // An object without members still gets both braces.
    EXPECT_EQ(JsonObject().Finish(), "{}");
}

TEST(JsonInputTest, ReadsWhatTheToolWritesBack) {
    const std::string text =
        "[\n  {\"file\": \"a-\\udcff.m4a\", \"title\": \"t\\u00e9 \\ud83d\\ude00\\n\\\"q\\\"\",\n"
        "   \"trackNumber\": 12, \"mood\": null, \"cover\": {\"sha256\": \"ab\"}, "
        "\"x\": [true, false, -1.5e3]}\n]";
    JsonNode root;
    std::string error;
    ASSERT_TRUE(ParseJson(text, root, error)) << error;
    ASSERT_EQ(root.type, JsonNode::TypeArray);
    // An assertion and not an expectation, because the first item is used right after it.
    ASSERT_EQ(root.items.size(), 1u);
    const JsonNode& object = root.items[0];
    EXPECT_EQ(object.line, 2u);
    EXPECT_EQ(object.Member("file")->text, "a-\xFF.m4a");  // the escaped byte, back
    // The flag marks a text that holds bytes restored from lone surrogates and so need not be
    // valid UTF-8. The title below has a proper surrogate pair, which makes one character and
    // leaves the flag unset.
    EXPECT_TRUE(object.Member("file")->escapedBytes);
    EXPECT_EQ(object.Member("title")->text, "t\xC3\xA9 \xF0\x9F\x98\x80\n\"q\"");
    EXPECT_FALSE(object.Member("title")->escapedBytes);
    // integral tells that integer can be used as a whole number.
    EXPECT_TRUE(object.Member("trackNumber")->integral);
    EXPECT_EQ(object.Member("trackNumber")->integer, 12);
    EXPECT_EQ(object.Member("trackNumber")->line, 3u);
    EXPECT_EQ(object.Member("mood")->type, JsonNode::TypeNull);
    EXPECT_EQ(object.Member("cover")->Member("sha256")->text, "ab");
    const JsonNode& list = *object.Member("x");
    ASSERT_EQ(list.items.size(), 3u);
    EXPECT_TRUE(list.items[0].boolean);
    EXPECT_FALSE(list.items[1].boolean);
    // -1.5e3 is the whole number -1500, yet it is not integral: a number written with a fraction
    // and an exponent does not count as one.
    EXPECT_FALSE(list.items[2].integral);
    // An absent member gives nullptr, while mood, given as null, is a node of TypeNull. Callers
    // can so tell "not mentioned" from "given as null".
    EXPECT_EQ(object.Member("absent"), nullptr);
}

TEST(JsonInputTest, RefusesWhatIsNotJsonAndSaysWhere) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "line 1: a value is missing"},
        {"[1,]", "line 1: expected a value"},
        {"[1\n 2]", "line 2: expected ',' or ']'"},
        {"{\"a\" 1}", "expected ':'"},
        {"{\"a\": 1, \"a\": 2}", "given twice"},
        {"\"open", "ends inside a string"},
        {"\"tab\there\"", "control character"},
        {"\"\\x\"", "unknown escape \\x"},
        {"\"\\u12\"", "four hex digits"},
        {"\"\\udc00\"", "unpaired surrogate"},
        {"\"\\ud800\\u0041\"", "unpaired surrogate"},
        {"\"\xFF\"", "not valid UTF-8"},
        {"1 2", "unexpected text after the value"},
        {"nul", "expected a value"},
        {std::string(65, '[') + std::string(65, ']'), "nested too deeply"},
    };
    for (const auto& [text, message] : cases) {
        JsonNode root;
        std::string error;
        EXPECT_FALSE(ParseJson(text, root, error)) << text;
        EXPECT_NE(error.find(message), std::string::npos) << text << " gave: " << error;
    }
    // The other side of the depth limit: 64 nested arrays are read, the 65 in the last row above
    // are not.
    JsonNode root;
    std::string error;
    EXPECT_TRUE(ParseJson(std::string(64, '[') + std::string(64, ']'), root, error)) << error;
}

// --- the command line ---

ParseOutcome Parse(const std::vector<std::string>& args, Invocation& invocation) {
    return ParseCommandLine(args, invocation);
}

// Looks an edit up by its JSON key, such as albumArtist, not by the option name album-artist. The
// pointer leads into invocation.edits and holds as long as that list is unchanged; nullptr means
// no such edit.
const Edit* EditFor(const Invocation& invocation, std::string_view key) {
    for (const Edit& edit : invocation.edits)
        if (edit.info->key == key)
            return &edit;
    return nullptr;
}

TEST(OptionsTest, EveryOptionOfSetReachesItsField) {
    Invocation invocation;
    // Values differ from option to option, so an edit that lands on the wrong field shows up.
    const ParseOutcome outcome =
        Parse({"set",         "song.m4a", "--title",        "T",     "--artist",    "Ar",
               "--album",     "Al",       "--album-artist", "AA",    "--composer",  "C",
               "--year",      "1999",     "--genre",        "Rock",  "--mood",      "Happy",
               "--track",     "7",        "--tempo",        "120",   "--rating",    "65535",
               "--lyrics",    "L",        "--description",  "D",     "--cover",     "c.jpg",
               "--private-a", "a.bin",    "--private-b",    "b.bin", "--private-c", "c.bin"},
              invocation);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(invocation.command, CommandSet);
    EXPECT_EQ(invocation.files, std::vector<std::string>{"song.m4a"});
    struct Expected {
        const char* key;
        FieldId field;
        const char* value;
        // The parsed number for the numeric options, which keep their text in value as well:
        // --track 7 gives "7" and 7. The year counts as text, so its number stays 0.
        uint16_t number;
    };
    const Expected expected[] = {
        {"title", FieldTitle, "T", 0},
        {"artist", FieldArtist, "Ar", 0},
        {"album", FieldAlbum, "Al", 0},
        {"albumArtist", FieldAlbumArtist, "AA", 0},
        {"composer", FieldComposer, "C", 0},
        {"year", FieldYear, "1999", 0},
        {"genre", FieldGenre, "Rock", 0},
        {"mood", FieldMood, "Happy", 0},
        {"trackNumber", FieldTrackNumber, "7", 7},
        {"tempo", FieldTempo, "120", 120},
        {"rating", FieldRating, "65535", 65535},
        {"lyrics", FieldLyrics, "L", 0},
        {"description", FieldLyrics, "D", 0},
        {"cover", FieldCoverArt, "c.jpg", 0},
        {"privateA", FieldPrivateA, "a.bin", 0},
        {"privateB", FieldPrivateB, "b.bin", 0},
        {"privateC", FieldPrivateC, "c.bin", 0},
    };
    // Equal counts, together with each key being found below, prove that no further edit has
    // slipped in.
    ASSERT_EQ(invocation.edits.size(), std::size(expected));
    for (const Expected& e : expected) {
        const Edit* edit = EditFor(invocation, e.key);
        ASSERT_NE(edit, nullptr) << e.key;
        EXPECT_EQ(edit->info->field, e.field) << e.key;
        EXPECT_EQ(edit->value, e.value) << e.key;
        EXPECT_EQ(edit->number, e.number) << e.key;
        EXPECT_FALSE(edit->remove) << e.key;
    }
    // Lyrics and description share FieldLyrics, so field alone cannot tell them apart; descHalf
    // says which half of it is meant.
    EXPECT_TRUE(EditFor(invocation, "description")->info->descHalf);
    EXPECT_FALSE(EditFor(invocation, "lyrics")->info->descHalf);
}

// An inline value starts after the first equals sign, so --title=a=b gives "a=b", and --album=
// gives an empty value, not a missing one. An option that needs a value takes the next argument
// even if it starts with dashes. After -- all that follows is a file.
TEST(OptionsTest, ValuesInlineAfterDashesAndBeforeTheFile) {
    Invocation invocation;
    const ParseOutcome outcome =
        Parse({"set", "--title=a=b", "--artist", "--not-an-option", "--album=", "--", "--odd.m4a"},
              invocation);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(invocation.files, std::vector<std::string>{"--odd.m4a"});
    EXPECT_EQ(EditFor(invocation, "title")->value, "a=b");
    EXPECT_EQ(EditFor(invocation, "artist")->value, "--not-an-option");
    EXPECT_EQ(EditFor(invocation, "album")->value, "");
}

TEST(OptionsTest, RemoveTakesEveryOptionNameAndJsonKeyButThePrivateBlobs) {
    for (const FieldInfo& info : AllFields()) {
        // Both spellings are tried, such as albumArtist and album-artist, each with its own
        // invocation, since two edits of one field in the same run are refused.
        for (const std::string_view name : {info.key, info.option}) {
            Invocation invocation;
            const ParseOutcome outcome =
                Parse({"set", "f.m4a", "--remove", std::string(name)}, invocation);
            // Private blobs are refused under both names, and the loop goes on to the next name
            // without looking for an edit.
            if (info.type == ValueTypeBlob) {
                EXPECT_FALSE(outcome.ok) << name;
                EXPECT_NE(outcome.message.find("cannot remove a private blob"), std::string::npos);
                continue;
            }
            ASSERT_TRUE(outcome.ok) << name << ": " << outcome.message;
            ASSERT_EQ(invocation.edits.size(), 1u);
            // Compares addresses: an edit points into the table that AllFields gives. A table
            // copied for each call would break this.
            EXPECT_EQ(invocation.edits[0].info, &info) << name;
            EXPECT_TRUE(invocation.edits[0].remove);
        }
    }
}

TEST(OptionsTest, FlagsOfTheBatchCommands) {
    Invocation show;
    // Short flags can share one dash, so -rq sets two. A single dash is a file, and the -h after
    // -- is a file as well, which is why help must stay false.
    ASSERT_TRUE(Parse({"show", "-rq", "--json", "dir", "-", "--", "-h"}, show).ok);
    EXPECT_TRUE(show.recursive);
    EXPECT_TRUE(show.quiet);
    EXPECT_FALSE(show.help);
    EXPECT_EQ(show.files, (std::vector<std::string>{"dir", "-", "-h"}));

    // -j N and --jobs N in every spelling; none given: 0, the default.
    EXPECT_EQ(show.jobs, 0u);
    // The number may follow as its own argument, stand right behind -j or come after an equals
    // sign. In -qj 2 the j is last in its group, so it takes the next argument.
    const std::pair<std::vector<std::string>, uint32_t> jobs[] = {
        {{"show", "-j", "3", "a.m4a"}, 3},  {{"show", "-j12", "a.m4a"}, 12},
        {{"show", "-qj", "2", "a.m4a"}, 2}, {{"show", "--jobs", "64", "a.m4a"}, 64},
        {{"show", "--jobs=1", "a.m4a"}, 1},
    };
    for (const auto& [args, count] : jobs) {
        Invocation parallel;
        ASSERT_TRUE(Parse(args, parallel).ok) << args[1];
        EXPECT_EQ(parallel.jobs, count) << args[1];
        EXPECT_EQ(parallel.files, std::vector<std::string>{"a.m4a"}) << args[1];
    }
    // Just the bounds are checked, so the test expects no particular number of jobs from the
    // machine it runs on.
    EXPECT_GE(DefaultJobs(), 1u);
    EXPECT_LE(DefaultJobs(), kMostDefaultJobs);

    Invocation set;
    // With --from-json the command is complete without a file and without a field option, both of
    // which set needs otherwise.
    const ParseOutcome outcome =
        Parse({"set", "--dry-run", "--no-sync", "--quiet", "--recursive", "--from-json", "-"}, set);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_TRUE(set.dryRun && set.noSync && set.quiet && set.recursive && set.fromJson);
    EXPECT_EQ(set.jsonSource, "-");
    EXPECT_TRUE(set.files.empty());

    // A field read from a file keeps the path in value and sets fromFile; parsing does not put the
    // file's contents there. A dash is kept as it is given.
    Invocation files;
    ASSERT_TRUE(
        Parse({"set", "a.m4a", "--lyrics-file", "l.txt", "--description-file=-", "--mood", "hAPPY"},
              files)
            .ok);
    EXPECT_TRUE(EditFor(files, "lyrics")->fromFile);
    EXPECT_EQ(EditFor(files, "lyrics")->value, "l.txt");
    EXPECT_EQ(EditFor(files, "description")->value, "-");
    EXPECT_EQ(EditFor(files, "mood")->value, "Happy");  // the table's spelling
    EXPECT_FALSE(EditFor(files, "mood")->fromFile);

    // Three ways to ask for the same help; each must set the topic to cover, with no file needed.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"help", "cover"}, {"cover", "-h"}, {"cover", "--help"}}) {
        Invocation help;
        ASSERT_TRUE(Parse(args, help).ok) << args[0];
        EXPECT_TRUE(help.help);
        EXPECT_EQ(help.helpTopic, CommandCover);
    }
}

TEST(OptionsTest, ShowCoverAndGlobalOptions) {
    Invocation show;
    // The global option stands before the command, and its value must not be mistaken for the
    // command.
    ASSERT_TRUE(Parse({"--plugin", "/x/p.so", "show", "--json", "a.m4a", "b.m4a"}, show).ok);
    EXPECT_EQ(show.command, CommandShow);
    EXPECT_TRUE(show.json);
    EXPECT_EQ(show.pluginPath, "/x/p.so");
    EXPECT_EQ(show.files, (std::vector<std::string>{"a.m4a", "b.m4a"}));

    Invocation plain;
    ASSERT_TRUE(Parse({"--plugin=/y.so", "show", "a.m4a"}, plain).ok);
    EXPECT_FALSE(plain.json);
    EXPECT_EQ(plain.pluginPath, "/y.so");

    Invocation cover;
    ASSERT_TRUE(Parse({"cover", "a.m4a", "out.jpg"}, cover).ok);
    EXPECT_EQ(cover.command, CommandCover);
    // The output file is no field of its own: it is the second entry of files, so the order of the
    // two matters to the code that uses them.
    EXPECT_EQ(cover.files, (std::vector<std::string>{"a.m4a", "out.jpg"}));

    Invocation version;
    ASSERT_TRUE(Parse({"--version"}, version).ok);
    EXPECT_TRUE(version.version);

    // Help lifts the need for a file: show alone is refused with "no file given", but show --help
    // is fine.
    for (const char* command : {"show", "set", "cover"}) {
        Invocation help;
        ASSERT_TRUE(Parse({command, "--help"}, help).ok) << command;
        EXPECT_TRUE(help.help);
        EXPECT_NE(help.command, CommandNone);
    }
    Invocation help;
    ASSERT_TRUE(Parse({"--help"}, help).ok);
    EXPECT_TRUE(help.help);
    // CommandNone together with help stands for the general help, as no command was named.
    EXPECT_EQ(help.command, CommandNone);
}

TEST(OptionsTest, MistakesAreRefusedWithTheReason) {
    struct Case {
        std::vector<std::string> args;
        const char* message;  // a part of the message
        // A file is named if exactly one was found. The word after an unknown option counts as a
        // file, since the parser cannot know it is a value: --titel x beside a.m4a makes two files
        // and names none, whereas --titel=x leaves one.
        const char* file;     // the file the message names, "" for none
    };
    // One row for each way a line can be wrong. Messages for values out of range or unknown to a
    // table also offer the closest ones: 65536 leads to 65535, -1 to 0.
    const Case cases[] = {
        {{}, "no command", ""},
        {{"list", "a.m4a"}, "unknown command 'list'", ""},
        {{"--verbose", "show", "a.m4a"}, "unknown option --verbose", ""},
        {{"--plugin"}, "--plugin needs a path", ""},
        {{"show"}, "no file given", ""},
        {{"show", "--recurse", "a.m4a"}, "unknown option --recurse", "a.m4a"},
        {{"show", "-x", "a.m4a"}, "unknown option -x", "a.m4a"},
        // Two files: the message names none of them.
        {{"show", "--title", "x", "a.m4a"}, "unknown option --title", ""},
        {{"set", "a.m4a", "--json"}, "unknown option --json", "a.m4a"},
        {{"set", "a.m4a", "--titel", "x"}, "unknown option --titel", ""},
        {{"set", "a.m4a", "--titel=x"}, "unknown option --titel", "a.m4a"},
        {{"set", "a.m4a", "--title"}, "--title needs a value", "a.m4a"},
        {{"set", "a.m4a"}, "nothing to change", "a.m4a"},
        {{"set", "--title", "x"}, "no file given", ""},
        {{"set", "a.m4a", "--remove", "titel"},
         "unknown field 'titel'; it takes title, artist, album, album-artist (albumArtist),",
         "a.m4a"},
        {{"set", "a.m4a", "--remove", "durationMs"}, "unknown field", "a.m4a"},
        {{"set", "a.m4a", "--remove", "album-artist", "--album-artist", "x"},
         "albumArtist is given twice",
         "a.m4a"},
        {{"set", "a.m4a", "--lyrics", "x", "--lyrics-file", "f"}, "given twice", "a.m4a"},
        {{"set", "a.m4a", "--year", "1999", "--year", "2000"}, "year is given twice", "a.m4a"},
        {{"set", "a.m4a", "--title", "x", "--remove", "title"}, "given twice", "a.m4a"},
        {{"set", "a.m4a", "--track", "65536"},
         "not a number from 0 to 65535; the closest is 65535",
         "a.m4a"},
        {{"set", "a.m4a", "--tempo", "-1"},
         "not a number from 0 to 65535; the closest is 0",
         "a.m4a"},
        {{"set", "a.m4a", "--mood", "Grumpy"},
         "--mood: 'Grumpy' is not a mood of the table; the closest are Happy, Moody, Warm",
         "a.m4a"},
        {{"set", "a.m4a", "--lyrics-file", "-", "--description-file", "-"},
         "standard input (-) can be read for one value only",
         "a.m4a"},
        {{"set", "--from-json", "t.json", "a.m4a"}, "give no FILE", "a.m4a"},
        {{"set", "--from-json", "t.json", "--title", "x"}, "give no field options", ""},
        {{"set", "--from-json", "-", "--lyrics-file", "-"}, "one value only", ""},
        {{"set", "a.m4a", "--rating", "1x"}, "not a number", "a.m4a"},
        {{"set", "a.m4a", "--track", ""}, "not a number", "a.m4a"},
        {{"set", "a.m4a", "--track", "+5"}, "not a number", "a.m4a"},
        {{"set", "a.m4a", "--track", "99999999999"}, "not a number", "a.m4a"},
        {{"set", "a.m4a", "--title", "bad\xFF"}, "--title: the text is not valid UTF-8", "a.m4a"},
        {{"set", "a.m4a", "--lyrics", "\xC0\x80"},
         "--lyrics: the text is not valid UTF-8",
         "a.m4a"},
        {{"show", "-j", "0", "a.m4a"}, "-j: '0' is not a number from 1 to 64", "a.m4a"},
        {{"show", "--jobs=65", "a.m4a"}, "--jobs: '65' is not a number from 1 to 64", "a.m4a"},
        {{"show", "a.m4a", "-j"}, "-j needs a value", "a.m4a"},
        {{"set", "a.m4a", "-j", "2", "--title", "x"}, "unknown option -j", ""},
        {{"cover", "a.m4a"}, "the media file and the output file", "a.m4a"},
        {{"genres", "a.m4a"}, "takes no file", "a.m4a"},
        {{"moods", "-r"}, "unknown option -r", ""},
        {{"help", "tag"}, "help: unknown command 'tag'", ""},
    };
    for (const Case& c : cases) {
        Invocation invocation;
        const ParseOutcome outcome = Parse(c.args, invocation);
        // The arguments are printed with each failure, since many rows share the same message or
        // file.
        const std::string shown = testing::PrintToString(c.args);
        EXPECT_FALSE(outcome.ok) << shown;
        EXPECT_NE(outcome.message.find(c.message), std::string::npos)
            << shown << " gave: " << outcome.message;
        EXPECT_EQ(outcome.file, c.file) << shown;
    }
}

// Just decimal digits are taken: no sign, not even in -0, no spaces and no 0x. Leading zeros do
// not mean octal, so 00007 is 7. 65536 has to be refused, as cut to 16 bits it would become 0.
TEST(OptionsTest, NumbersFromZeroTo65535) {
    struct Case {
        const char* text;
        bool ok;
        uint16_t number;
    };
    const Case cases[] = {{"0", true, 0},      {"00007", true, 7},   {"65535", true, 65535},
                          {"65536", false, 0}, {"100000", false, 0}, {"", false, 0},
                          {" 1", false, 0},    {"1 ", false, 0},     {"0x10", false, 0},
                          {"-0", false, 0}};
    for (const Case& c : cases) {
        uint16_t number = 0;
        EXPECT_EQ(ParseNumber(c.text, number), c.ok) << c.text;
        // After a refusal the content of number is not checked, so callers should look at the
        // result before they use it.
        if (c.ok) {
            EXPECT_EQ(number, c.number) << c.text;
        }
    }
}

TEST(FieldsTest, ResultNamesWithoutPrefix) {
    EXPECT_EQ(ResultName(0), "Ok");
    EXPECT_EQ(ResultName(8), "NotFound");
    EXPECT_EQ(ResultName(9), "InvalidData");
    EXPECT_EQ(ResultName(13), "IoError");
    EXPECT_EQ(ResultName(15), "NotMp4");
    // A number without a name gives a word of its own instead of an error, so messages can be
    // built for unexpected results too.
    EXPECT_EQ(ResultName(42), "Unknown");
}

// Work done side by side is taken in order, never more than the window (jobs x ahead) ahead of
// the one taken, every i exactly once, and nothing more is started once the taker stops.
TEST(OrderedWorkTest, ResultsComeInOrderWithBoundedLookAhead) {
    // Twelve combinations: one, few and many jobs, a small and a large look-ahead, and a run to
    // the end or one stopped after 10. A stopAt of 1000 lies above the 60 pieces and so never
    // stops.
    for (const unsigned jobs : {1u, 3u, 8u}) {
        for (const size_t ahead : {size_t{4}, size_t{16}}) {
            for (const size_t stopAt : {size_t{1000}, size_t{10}}) {
                constexpr size_t kCount = 60;
                std::atomic<size_t> taken{0};
                std::atomic<size_t> furthestAhead{0};
                std::atomic<size_t> started{0};
                std::vector<std::atomic<int>> runs(kCount);
                // A plain vector without a lock: the function that takes results must be called by
                // one thread at a time. The counters above are atomic because the workers use them
                // as well.
                std::vector<size_t> order;
                WorkPlan plan;
                plan.jobs = jobs;
                plan.ahead = ahead;
                RunInOrder<size_t>(
                    kCount, plan,
                    [&](size_t i) {
                        ++started;
                        ++runs[i];
                        // How far this piece is ahead of the taken ones; the name hides the plan's
                        // ahead. The subtraction cannot go below zero, because piece i is not
                        // taken before it is done, so at most i pieces have been taken by now.
                        const size_t ahead = i - taken.load();
                        size_t seen = furthestAhead.load();
                        // Raises the maximum without a lock. If another thread changed it
                        // meanwhile, the exchange fails and puts the new value into seen, so the
                        // loop ends once the stored value is at least as large.
                        while (ahead > seen && !furthestAhead.compare_exchange_weak(seen, ahead)) {
                        }
                        // Later files finish first now and then.
                        std::this_thread::sleep_for(
                            std::chrono::microseconds((kCount - i) % 7 * 50));
                        // A value that differs from i, so a result handed over with the wrong
                        // piece is noticed.
                        return i * 10;
                    },
                    [&](size_t i, size_t result) {
                        EXPECT_EQ(result, i * 10);
                        order.push_back(i);
                        ++taken;
                        // False stops the run. With stopAt 10 the tenth result makes the size 10
                        // and ends it, so ten results are taken in all.
                        return order.size() < stopAt;
                    });
                const std::string what =
                    std::to_string(jobs) + " jobs, " + std::to_string(ahead) + " ahead";
                const size_t expected = std::min(kCount, stopAt);
                ASSERT_EQ(order.size(), expected) << what;
                for (size_t i = 0; i < order.size(); ++i)
                    EXPECT_EQ(order[i], i) << what;
                // At most once, not exactly once: after an early stop the later pieces may never
                // have run. That the taken ones did run is shown by their results.
                for (size_t i = 0; i < kCount; ++i)
                    EXPECT_LE(runs[i].load(), 1) << what << ", i " << i;
                const size_t window = jobs * ahead;
                // Strictly below the window, as the oldest piece not yet taken fills a place
                // itself. With 3 jobs and 4 ahead the window is 12 and the distances go from 0 to
                // 11.
                EXPECT_LT(furthestAhead.load(), window) << what;
                // Pieces already begun when the run stops are allowed for: with a stop at 10 and a
                // window of 12, at most 22 may have started.
                EXPECT_LE(started.load(), expected + window) << what;
            }
        }
    }
}

// Many tiny pieces of work on many threads: the hand-over between the taker and the workers
// loses nothing and takes every result in order, also when the taker is slower than the
// workers (who then wait for room) and when one piece keeps its thread long while the others
// go on.
TEST(OrderedWorkTest, ManyQuickPiecesAllArriveInOrder) {
    enum Shape { Even, SlowTaker, OneSlowPiece };
    for (const Shape shape : {Even, SlowTaker, OneSlowPiece}) {
        constexpr size_t kCount = 5000;
        // Needs no atomic, as it is touched just when results are taken, one after the other.
        size_t next = 0;
        std::atomic<size_t> doneWhileSlow{0};
        std::atomic<bool> slowRuns{false};
        WorkPlan plan;
        plan.jobs = 8;
        plan.ahead = 16;
        // 8 * 16 = 128 pieces, far below the 5000, so the limit really comes into play.
        const size_t window = plan.jobs * plan.ahead;
        RunInOrder<size_t>(
            kCount, plan,
            [&](size_t i) {
                // The slow piece holds its thread until the others have done half the
                // window behind it (or for ten seconds, which fails the test).
                if (shape == OneSlowPiece && i == 10) {
                    // From here on the other pieces count themselves. The flag is cleared again
                    // before this piece ends, so what runs later is not counted.
                    slowRuns = true;
                    // The deadline keeps a broken hand-over from hanging the test: the wait ends,
                    // the count is below 64, and the check after the run fails.
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (doneWhileSlow.load() < window / 2 &&
                           std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    slowRuns = false;
                } else if (slowRuns) {
                    ++doneWhileSlow;
                }
                return i;
            },
            [&](size_t i, size_t result) {
                EXPECT_EQ(i, next);
                EXPECT_EQ(result, i);
                ++next;
                // A pause at every 500th piece, ten in all, is enough for the workers to fill the
                // window and wait.
                if (shape == SlowTaker && i % 500 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return true;
            });
        EXPECT_EQ(next, kCount) << shape;
        // The other threads went on behind the slow piece, but no further than the window.
        if (shape == OneSlowPiece) {
            EXPECT_GE(doneWhileSlow.load(), window / 2);
            // Piece 10 cannot be taken while it runs, so the others reach piece 137 at most, 127
            // pieces behind it and one less than the window.
            EXPECT_LT(doneWhileSlow.load(), window);
        }
    }
}

// Threads are started once 2 ms of work on the calling thread show that the rest would take at
// least 10 ms, as many as the rest keeps busy for 5 ms each, at least 2, at most those allowed.
TEST(OrderedWorkTest, ThreadsWorthStartingFollowTheWorkLeft) {
    using std::chrono::microseconds;
    struct Case {
        // Time spent on the done pieces. Divided by done it gives the cost of one piece, from
        // which the cost of the rest is estimated.
        int64_t spentUs;
        // count includes the pieces already done, so the rest is count - done.
        size_t done, count;
        unsigned most, threads;
    };
    // Worked through for 34 pieces: 2000 us for 4 are 500 us each, 30 are left, so 15000 us, and
    // at 5000 us a thread that makes 3. The last row has 960 pieces of 100 us left, worth 19
    // threads, and is held to 8. With one thread allowed the least of two cannot be met, so none
    // is started.
    const Case cases[] = {
        {1999, 3, 100000, 8, 0},  // the trial is not over
        {2000, 4, 23, 8, 0},      // the rest: 19 x 500 us, under 10 ms
        {2000, 4, 24, 8, 2},      // 10 ms: two threads
        {2000, 4, 33, 8, 2},      // 14.5 ms
        {2000, 4, 34, 8, 3},      // 15 ms
        {2000, 4, 200, 8, 8},     // 98 ms: all allowed
        {2000, 4, 200, 4, 4},     // all allowed
        {2000, 4, 200, 1, 0},     // no threads allowed
        {2000, 0, 200, 8, 0},     // nothing done says nothing
        {2000, 200, 200, 8, 0},   // nothing left
        {4000, 40, 1000, 8, 8},   // quick pieces, many of them
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            ordered_work::ThreadsWorthStarting(microseconds(c.spentUs), c.done, c.count, c.most),
            c.threads)
            << c.spentUs << " us for " << c.done << " of " << c.count;
    }
}

// Without a number of jobs given, the work starts on the calling thread: work whose rest would
// take less than 10 ms stays there, more is shared out once 2 ms of it have shown what it
// costs. The clock is the work's own (each piece moves it on by its cost), so the load of the
// machine changes nothing. Once the work is shared, the calling thread's next piece waits for
// another thread to do one, which only started threads can (ten seconds fail the test).
TEST(OrderedWorkTest, MeasuredPlanStartsThreadsOnlyForWorkThatIsWorthThem) {
    struct Case {
        size_t count;
        int64_t eachUs;
        size_t here;  // the first pieces, done on the calling thread alone
    };
    // Pieces of 500 us end the trial after 4. Of 23 pieces 19 are left, 9.5 ms, and all stay here;
    // of 24 there are 20 left, 10 ms, and threads start. Pieces of 50 us need 40 for the 2 ms.
    // Pieces that cost nothing never end the trial.
    const Case cases[] = {{10, 0, 10}, {23, 500, 23}, {24, 500, 4}, {1000, 50, 40}};
    for (const Case& c : cases) {
        const std::thread::id caller = std::this_thread::get_id();
        // Atomic because pieces on all threads move the clock on while the plan may be reading it.
        std::atomic<int64_t> clockUs{0};
        // Guards the set of thread ids, which several workers may fill at once.
        std::mutex seenMutex;
        std::set<std::thread::id> threads;
        std::atomic<size_t> elsewhere{0};
        // Written just by the calling thread and read after the run, so it needs no lock.
        std::vector<int> onCaller(c.count, 0);
        size_t next = 0;
        WorkPlan plan;
        plan.jobs = 4;
        plan.measured = true;
        // Replaces the clock with which the plan measures. It refers to clockUs, which therefore
        // has to live until the run is over.
        plan.now = [&] {
            return WorkPlan::Clock::time_point(std::chrono::microseconds(clockUs.load()));
        };
        RunInOrder<size_t>(
            c.count, plan,
            [&](size_t i) {
                if (std::this_thread::get_id() == caller) {
                    onCaller[i] = 1;
                    // This deadline uses the real clock, as the work's own clock may stand still
                    // while this thread waits.
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    // The first c.here pieces never wait, since no other thread may exist yet.
                    // Without this wait the calling thread could finish everything before the
                    // started threads get a turn, and the count of pieces done elsewhere would
                    // depend on luck.
                    while (i >= c.here && elsewhere.load() == 0 &&
                           std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                } else {
                    ++elsewhere;
                    std::lock_guard<std::mutex> lock(seenMutex);
                    threads.insert(std::this_thread::get_id());
                }
                // Moved on at the end of the piece, so the plan sees its cost once it is done:
                // four pieces of 500 us put the clock at 2000.
                clockUs += c.eachUs;
                return i;
            },
            [&](size_t i, size_t result) {
                EXPECT_EQ(i, next);
                EXPECT_EQ(result, i);
                ++next;
                return true;
            });
        const std::string what =
            std::to_string(c.count) + " pieces of " + std::to_string(c.eachUs) + " us";
        EXPECT_EQ(next, c.count) << what;
        // Checks that threads did not start too early: the whole trial has to run on the calling
        // thread.
        for (size_t i = 0; i < c.here; ++i)
            EXPECT_EQ(onCaller[i], 1) << what << ", piece " << i;
        // Both directions at once: pieces ran elsewhere if, and only if, the row expects fewer
        // pieces here than there are. This fails for threads started without need as well as for
        // threads that never came.
        EXPECT_EQ(elsewhere.load() > 0, c.here < c.count) << what;
        // Beside the calling thread, at most the plan's jobs less one.
        EXPECT_LT(threads.size(), plan.jobs) << what;
    }
}

}  // namespace
}  // namespace mp4tag::cli
