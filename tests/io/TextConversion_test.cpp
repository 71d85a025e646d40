// The UTF-8 and Windows-1252 conversions with the Win32 conventions.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Text.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace mp4tag::platform {
namespace {

// On Windows the conversions are the system's own. Wine replaces ill-formed UTF-8 with a
// different number of U+FFFD than Windows, and fills a too-small buffer partly; those cases are
// compared only elsewhere.
bool UnderWine() {
#if defined(_WIN32)
    // ntdll is loaded in every Windows process, so the handle is found without loading anything.
    // Wine's ntdll exports this name and the one of Windows does not, so a null address means real
    // Windows.
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// The system's ANSI conversion maps characters outside the code page by its best-fit table
// (U+0100 becomes 'A'), so only the POSIX layer promises '?' for them.
bool SystemBestFit() {
#if defined(_WIN32)
    return true;
#else
    return false;
#endif
}

// Converts the whole of `bytes` (explicit length) through a size query and a conversion.
std::u16string ToWide(CodePage codePage, const std::string& bytes) {
    const int length = static_cast<int>(bytes.size());
    // The null destination with size 0 asks only for the length. The explicit source length keeps
    // zeros inside the text and adds no terminating one.
    const int needed = MultiByteToWide(codePage, bytes.data(), length, nullptr, 0);
    std::u16string out(static_cast<size_t>(needed), u'\0');
    // The buffer has exactly the queried size, with no unit to spare, so a query that counts
    // differently from the conversion shows up as a return value other than `needed`.
    const int written = MultiByteToWide(codePage, bytes.data(), length, out.data(), needed);
    EXPECT_EQ(written, needed);
    return out;
}

// The other direction by the same two steps. The result is in bytes, so one UTF-16 unit can need
// up to three of them in UTF-8.
std::string ToMulti(CodePage codePage, const std::u16string& text) {
    const int length = static_cast<int>(text.size());
    const int needed = WideToMultiByte(codePage, text.data(), length, nullptr, 0);
    std::string out(static_cast<size_t>(needed), '\0');
    const int written = WideToMultiByte(codePage, text.data(), length, out.data(), needed);
    EXPECT_EQ(written, needed);
    return out;
}

// One row serves both directions, and the Windows-1252 table too, where `utf8` holds code page
// bytes instead. The texts are string objects because a plain pointer would lose everything behind
// a zero inside.
struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

TEST(Utf8ToUtf16, WellFormedAndIllFormedSequences) {
    // Each U+FFFD stands for the longest start of a valid sequence, or for a single byte if there
    // is none. E2 82 before 'z' is a valid start and gives one. In E0 80 AF the 80 may not follow
    // E0, so all three bytes are replaced one by one. The literals in the last row are split
    // because a hex escape would take the following 'c', 'd' or 'e' as further digits.
    const std::vector<Utf8Case> cases = {
        {"Ascii", "Abc", u"Abc"},
        {"EmbeddedZeroKept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"TwoByte", "\xC3\xA9", u"\u00E9"},
        {"ThreeByte", "\xE2\x82\xAC", u"\u20AC"},
        {"FourByteIsAPair", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
        {"LargestCodePoint", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"LoneContinuation", "a\x80z", u"a\uFFFDz"},
        {"TwoContinuations", "\x80\xBF", u"\uFFFD\uFFFD"},
        {"ForbiddenLeads", "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"OverlongTwoByte", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"OverlongThreeByte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"OverlongFourByte", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"EncodedHighSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"EncodedLowSurrogate", "\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
        {"LastBeforeSurrogates", "\xED\x9F\xBF", u"\uD7FF"},
        {"AboveMaximum", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"TruncatedTwoByteAtEnd", "a\xC3", u"a\uFFFD"},
        {"TruncatedThreeByteIsOneSubpart", "\xE2\x82z", u"\uFFFDz"},
        {"TruncatedFourByteAtEnd", "\xF0\x9F\x8E", u"\uFFFD"},
        {"TruncatedThenNewLead", "\xF0\x9F\xC3\xA9", u"\uFFFD\u00E9"},
        {"LeadThenAscii", "\xE2z", u"\uFFFDz"},
        {"AsciiRunsAroundSequences",
         "ab\xC3\xA9"
         "cd\xE2\x82\xAC"
         "ef\x80",
         u"ab\u00E9cd\u20ACef\uFFFD"},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected text decides what is skipped, so the well-formed rows are still compared
        // under Wine.
        if (UnderWine() && c.utf16.find(u'\uFFFD') != std::u16string::npos)
            continue;
        EXPECT_EQ(ToWide(CodePageUtf8, c.utf8), c.utf16);
    }
}

TEST(Utf16ToUtf8, PairsAndUnpairedSurrogates) {
    // A surrogate without its partner becomes EF BF BD, which is U+FFFD in UTF-8. In D83C D83C
    // DFB5 the first high surrogate is replaced alone and the second still pairs with the low one,
    // so a replacement must not consume the unit behind it.
    const std::vector<Utf8Case> cases = {
        {"Ascii", "Abc", u"Abc"},
        {"TwoAndThreeByte", "\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
        {"Pair", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
        {"LoneHigh", "a\xEF\xBF\xBDz", u"a\xD83Cz"},
        {"LoneLow", "\xEF\xBF\xBD", u"\xDFB5"},
        {"HighAtEnd", "a\xEF\xBF\xBD", u"a\xD83C"},
        {"ReversedPair", "\xEF\xBF\xBD\xEF\xBF\xBD", u"\xDFB5\xD83C"},
        {"TwoHighsThenLow", "\xEF\xBF\xBD\xF0\x9F\x8E\xB5", u"\xD83C\xD83C\xDFB5"},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToMulti(CodePageUtf8, c.utf16), c.utf8);
    }
}

TEST(Windows1252, BytesToUtf16) {
    // Zero is left out, so byte b stands at index b - 1, which the lambda below undoes.
    std::string all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::u16string wide = ToWide(CodePageAnsi, all);
    // Fatal on a mismatch, since the lookups below index without a check of their own.
    ASSERT_EQ(wide.size(), 255u);
    auto at = [&wide](int byte) { return wide[static_cast<size_t>(byte - 1)]; };
    EXPECT_EQ(at('A'), u'A');
    EXPECT_EQ(at(0x7F), u'\u007F');
    EXPECT_EQ(at(0x80), u'\u20AC');
    EXPECT_EQ(at(0x82), u'\u201A');
    EXPECT_EQ(at(0x8A), u'\u0160');
    EXPECT_EQ(at(0x92), u'\u2019');
    EXPECT_EQ(at(0x99), u'\u2122');
    EXPECT_EQ(at(0x9F), u'\u0178');
    EXPECT_EQ(at(0xA0), u'\u00A0');
    EXPECT_EQ(at(0xE9), u'\u00E9');
    EXPECT_EQ(at(0xFF), u'\u00FF');
    // Windows-1252 assigns no character to these five bytes. They become the control characters of
    // the same value, which lets them survive a round trip.
    for (int undefined : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
        EXPECT_EQ(at(undefined), static_cast<char16_t>(undefined));
    }
}

TEST(Windows1252, EveryByteRoundTrips) {
    std::string all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    // This holds with the best-fit table as well: every unit here came from a byte, so none lies
    // outside the code page.
    EXPECT_EQ(ToMulti(CodePageAnsi, ToWide(CodePageAnsi, all)), all);
}

TEST(Windows1252, Utf16ToBytes) {
    // A character without a byte becomes one '?', and a surrogate pair counts as one character:
    // D83C DFB5 DFB5 gives two, one for the pair and one for the low surrogate left over. U+0080
    // has no byte because 0x80 is the euro sign.
    const std::vector<Utf8Case> cases = {
        {"Direct", "Rock \xE9\xFF", u"Rock \u00E9\u00FF"},
        {"Specials", "\x80\x85\x9C\x9F", u"\u20AC\u2026\u0153\u0178"},
        {"UndefinedBytesBack", "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},
        {"C1WithoutByteIsUnmappable", "?", u"\u0080"},
        {"Unmappable", "a?b", u"a\u0100b"},
        {"Cjk", "??", u"\u65E5\u672C"},
        {"PairIsOneQuestionMark", "x?y", u"x\U0001F3B5y"},
        {"UnpairedSurrogate", "??", u"\xD83C\xDFB5\xDFB5"},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (SystemBestFit() && c.utf8.find('?') != std::string::npos)
            continue;
        EXPECT_EQ(ToMulti(CodePageAnsi, c.utf16), c.utf8);
    }
}

TEST(TextConventions, MinusOneIncludesTheTerminatingZero) {
    char16_t wide[8] = {};
    // The bytes C3 A9 are one unit, 'z' is the second and the terminating zero the third.
    EXPECT_EQ(MultiByteToWide(CodePageUtf8, "\xC3\xA9z", -1, nullptr, 0), 3);
    EXPECT_EQ(MultiByteToWide(CodePageUtf8, "\xC3\xA9z", -1, wide, 8), 3);
    EXPECT_EQ(std::u16string(wide, 3), std::u16string(u"\u00E9z\0", 3));
    // With -1 even an empty text gives 1, for its zero, so a result of 0 remains a sign of
    // failure.
    EXPECT_EQ(MultiByteToWide(CodePageAnsi, "", -1, wide, 8), 1);
    EXPECT_EQ(wide[0], u'\0');

    // Filled with 'x' so that the zero compared below must have been written by the call and
    // cannot be left from the initialization.
    char narrow[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(WideToMultiByte(CodePageUtf8, u"\u00E9z", -1, nullptr, 0), 4);
    EXPECT_EQ(WideToMultiByte(CodePageUtf8, u"\u00E9z", -1, narrow, 8), 4);
    EXPECT_EQ(std::string(narrow, 4), std::string("\xC3\xA9z\0", 4));
    EXPECT_EQ(WideToMultiByte(CodePageAnsi, u"\u20AC", -1, narrow, 8), 2);
    EXPECT_EQ(std::string(narrow, 2), std::string("\x80\0", 2));
}

TEST(TextConventions, SizeQueryCountsUnitsAndBytes) {
    // A pair is two units; U+20AC is three UTF-8 bytes but one 1252 byte.
    EXPECT_EQ(MultiByteToWide(CodePageUtf8, "\xF0\x9F\x8E\xB5", 4, nullptr, 0), 2);
    // Three bytes for U+20AC and four for the pair.
    EXPECT_EQ(WideToMultiByte(CodePageUtf8, u"\u20AC\U0001F3B5", 3, nullptr, 0), 7);
    if (!SystemBestFit()) {
        // One byte for U+20AC and a single '?' for the whole pair.
        EXPECT_EQ(WideToMultiByte(CodePageAnsi, u"\u20AC\U0001F3B5", 3, nullptr, 0), 2);
    }
    // Only part of the source is taken when the length says so.
    EXPECT_EQ(MultiByteToWide(CodePageUtf8, "abcdef", 2, nullptr, 0), 2);
}

TEST(TextConventions, TooSmallDestinationGivesZero) {
    char16_t wide[4] = {};
    EXPECT_EQ(MultiByteToWide(CodePageUtf8, "abcd", 4, wide, 3), 0);
    if (!UnderWine()) {
        // The pair needs two units. With room for one, the call fails and does not report half a
        // character.
        EXPECT_EQ(MultiByteToWide(CodePageUtf8, "\xF0\x9F\x8E\xB5", 4, wide, 1), 0);
    }
    // Three letters would fit, but -1 adds the terminating zero as a fourth unit.
    EXPECT_EQ(MultiByteToWide(CodePageAnsi, "abc", -1, wide, 3), 0);
    EXPECT_EQ(MultiByteToWide(CodePageUtf8, "abcd", 4, wide, 4), 4);
    // Nothing is written past the destination's end, whatever the text holds there.
    for (const char* text : {"abcdef",
                             "ab\xC3\xA9"
                             "def"}) {
        SCOPED_TRACE(text);
        char16_t guarded[8];
        // The call is told of three units out of eight, so the last five must keep their 'x'. The
        // first three are not compared, as a failed call may have filled them partly.
        std::fill(std::begin(guarded), std::end(guarded), u'x');
        EXPECT_EQ(MultiByteToWide(CodePageUtf8, text, -1, guarded, 3), 0);
        EXPECT_EQ(std::u16string(guarded + 3, 5), u"xxxxx");
    }

    char narrow[4] = {};
    // U+20AC takes three UTF-8 bytes: two are too few, three are exactly enough.
    EXPECT_EQ(WideToMultiByte(CodePageUtf8, u"\u20AC", 1, narrow, 2), 0);
    EXPECT_EQ(WideToMultiByte(CodePageUtf8, u"\u20AC", 1, narrow, 3), 3);
    EXPECT_EQ(WideToMultiByte(CodePageAnsi, u"abcd", -1, narrow, 4), 0);
}

TEST(TextConventions, InvalidArgumentsGiveZero) {
    char16_t wide[4] = {};
    char narrow[4] = {};
    // A length of 0 is an error and not an empty text, and -1 is the only negative length with a
    // meaning.
    EXPECT_EQ(MultiByteToWide(CodePageUtf8, "abc", 0, wide, 4), 0);
    EXPECT_EQ(MultiByteToWide(CodePageUtf8, "abc", -2, wide, 4), 0);
    EXPECT_EQ(MultiByteToWide(CodePageUtf8, nullptr, 3, wide, 4), 0);
    // A null destination is a size query only together with size 0. With a size of 4 it is an
    // invalid argument.
    EXPECT_EQ(MultiByteToWide(CodePageUtf8, "abc", 3, nullptr, 4), 0);
    EXPECT_EQ(MultiByteToWide(CodePageUtf8, "abc", 3, wide, -1), 0);
    EXPECT_EQ(MultiByteToWide(static_cast<CodePage>(1200), "abc", 3, wide, 4), 0);
    EXPECT_EQ(WideToMultiByte(CodePageUtf8, u"abc", 0, narrow, 4), 0);
    EXPECT_EQ(WideToMultiByte(CodePageAnsi, nullptr, 3, narrow, 4), 0);
    EXPECT_EQ(WideToMultiByte(static_cast<CodePage>(437), u"abc", 3, narrow, 4), 0);
}

// The whole-text conversions: every unit converted, a zero inside kept, empty for empty.
TEST(WholeText, ConvertsBothWays) {
    const std::string text = "A\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80";
    const std::u16string units = Utf8ToUtf16(text);
    // Ten bytes, in sequences of one, two, three and four, become five units, the last two being a
    // surrogate pair.
    EXPECT_EQ(units, (std::u16string{u'A', 0x00E9, 0x6F22, 0xD83D, 0xDE00}));
    EXPECT_EQ(Utf16ToUtf8(units), text);
    EXPECT_EQ(Utf8ToUtf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
    EXPECT_EQ(Utf16ToUtf8(std::u16string(u"a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(Utf16ToUtf8(u"zero-terminated \u00E9"), "zero-terminated \xC3\xA9");
    EXPECT_EQ(Utf8ToUtf16(""), u"");
    EXPECT_EQ(Utf16ToUtf8({}), "");
}

// File names of any bytes: each byte outside well-formed UTF-8 as U+DC80 + (byte - 0x80).
TEST(PathText, AnyNameGoesThroughUtf16AndBackUnchanged) {
    struct Case {
        std::string bytes;
        std::u16string units;
    };
    // The byte FF becomes DC80 + 7F = DCFF. These units are low surrogates, which well-formed
    // UTF-8 never yields on their own, so the way back can tell them from real characters. Unlike
    // the U+FFFD replacement, a cut-short E2 82 gives two units, one for each byte, since no byte
    // may be lost.
    const Case cases[] = {
        {"plain.m4a", u"plain.m4a"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", u"caf\u00E9 \U0001F600"},
        {"a\xFF", u"a\xDCFF"},
        {"\x80\xC3", u"\xDC80\xDCC3"},                    // a lone continuation, a cut-short lead
        {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},          // an encoded surrogate
        {"\xC0\xAF", u"\xDCC0\xDCAF"},                    // an overlong slash
        {"\xE2\x82\xAC\xE2\x82", u"\u20AC\xDCE2\xDC82"},  // whole, then cut short
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathToUtf16(c.bytes), c.units) << c.bytes;
        EXPECT_EQ(PathFromUtf16(c.units), c.bytes) << c.bytes;
    }
    // Every byte alone, and every pair of bytes, comes back.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; b += 15) {
            // The second byte runs over 0, 15, 30 and so on up to 255, which includes continuation
            // bytes such as 0x87. The 'x' behind it leaves longer sequences cut short. The list of
            // characters keeps a zero byte as part of the name.
            const std::string bytes = {static_cast<char>(a), static_cast<char>(b), 'x'};
            ASSERT_EQ(PathFromUtf16(PathToUtf16(bytes)), bytes) << a << " " << b;
        }
}

TEST(PathText, OtherUnpairedSurrogatesGiveNoName) {
    // DC7F and DD00 lie one below and one above the range DC80 to DCFF that stands for raw bytes.
    // The other two are high surrogates, one at the end and one before a letter. No bytes
    // correspond to any of these, and the empty result says so.
    for (const std::u16string& units : {std::u16string(u"a\xD800"), std::u16string(u"\xDC7F"),
                                        std::u16string(u"\xDD00"
                                                       u"b"),
                                        std::u16string(u"\xD83D"
                                                       u"x")})
        EXPECT_EQ(PathFromUtf16(units), "");
    EXPECT_EQ(PathFromUtf16(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");  // a pair is a character
}

}  // namespace
}  // namespace mp4tag::platform
