/*
 * Checks how the lyrics field travels between a host and a TagStore as a LyricsPair: two text
 * pointers, each with a length in bytes. In the store the halves are separate records of one
 * field, told apart by descFlag, 0 for the lyrics and 1 for the desc. GetFieldForHost reads the
 * pair's lengths as room and may overwrite them with its answer, settling the desc half first;
 * SetFieldFromHost replaces both halves in one call. The tests load small built files through
 * LoadedStore and use filler lengths such as 99 or 77 to tell a written length from an untouched
 * one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/HostBuffers.h"
#include "tags/StoreSupport.h"
#include "tags/TagStore.h"

namespace mp4tag::test {
namespace {

// With 4-byte pointers the two pointers and two lengths must fill exactly 16 bytes, with no
// padding; builds with another pointer size skip the check.
static_assert(sizeof(void*) != 4 || sizeof(LyricsPair) == 16);

// desc holds "About" (10 bytes), the lyrics item "Sing along" (20 bytes).
const Bytes kBothHalves = FileWithItems({
    Item(Copyright("lyr"), 1, Str("Sing along")),
    Item("desc", 1, Str("About")),
});
// A title but no lyrics or desc item, so both halves are absent while the record list already has
// one entry.
const Bytes kNoLyrics = FileWithItems({Item(Copyright("nam"), 1, Str("Song"))});

// Room for 32 UTF-16 units a half, which is the 64 bytes most tests give as length. The zero fill
// matters: lengths count no terminator ("About" is 5 units, 10 bytes), so the zeros behind the
// copied text end the string when a test reads it back, and an untouched buffer reads as empty.
struct PairBuffers {
    char16_t desc[32] = {};
    char16_t lyrics[32] = {};
};

TEST(TagStoreLyrics, SizeQueryGivesBothLengths) {
    LoadedStore loaded(kBothHalves);
    // Two null pointers make this a size query. The 99 bytes claimed would hold both texts, yet
    // the answer is still TagResultBufferTooSmall, with 99 replaced by the real lengths.
    LyricsPair pair = {nullptr, 99, nullptr, 99};
    uint32_t kind = 0;
    uint32_t length = sizeof(pair);
    EXPECT_EQ(GetFieldForHost(*loaded.store, FieldLyrics, &kind, &pair, &length),
              TagResultBufferTooSmall);
    EXPECT_EQ(kind, DataKindText);
    EXPECT_EQ(pair.descLength, 10u);
    EXPECT_EQ(pair.lyricsLength, 20u);
    EXPECT_EQ(length, sizeof(pair));
}

TEST(TagStoreLyrics, CopiesBothHalvesAndKeepsTheGivenLengths) {
    LoadedStore loaded(kBothHalves);
    PairBuffers buffers;
    // 64 bytes exceed both texts, and a copied half does not report its size: the lengths stay 64
    // instead of becoming 10 and 20.
    LyricsPair pair = {buffers.desc, 64, buffers.lyrics, 64};
    uint32_t kind = 0;
    uint32_t length = sizeof(pair);
    EXPECT_EQ(GetFieldForHost(*loaded.store, FieldLyrics, &kind, &pair, &length), TagResultOk);
    EXPECT_EQ(std::u16string(buffers.desc), u"About");
    EXPECT_EQ(std::u16string(buffers.lyrics), u"Sing along");
    EXPECT_EQ(pair.descLength, 64u);
    EXPECT_EQ(pair.lyricsLength, 64u);
}

TEST(TagStoreLyrics, ShortHalvesAskForMore) {
    LoadedStore loaded(kBothHalves);
    uint32_t kind = 0;
    uint32_t length = sizeof(LyricsPair);
    {
        PairBuffers buffers;
        // One byte short for desc (9 against 10). The call stops there, so the lyrics are not
        // copied either although 64 bytes would hold them, but both lengths are still filled in
        // for a retry.
        LyricsPair pair = {buffers.desc, 9, buffers.lyrics, 64};
        EXPECT_EQ(GetFieldForHost(*loaded.store, FieldLyrics, &kind, &pair, &length),
                  TagResultBufferTooSmall);
        EXPECT_EQ(pair.descLength, 10u);
        EXPECT_EQ(pair.lyricsLength, 20u);
        EXPECT_EQ(buffers.desc[0], 0);
        EXPECT_EQ(buffers.lyrics[0], 0);
    }
    {
        // The desc half fits and is copied before the lyrics half is found too short.
        PairBuffers buffers;
        LyricsPair pair = {buffers.desc, 10, buffers.lyrics, 19};
        EXPECT_EQ(GetFieldForHost(*loaded.store, FieldLyrics, &kind, &pair, &length),
                  TagResultBufferTooSmall);
        EXPECT_EQ(pair.descLength, 10u);
        EXPECT_EQ(pair.lyricsLength, 20u);
        EXPECT_EQ(std::u16string(buffers.desc), u"About");
        EXPECT_EQ(buffers.lyrics[0], 0);
    }
}

// The length argument must cover the whole pair before anything in it is touched. Both 8 and one
// byte under the full size are refused, the 77s survive, and the needed size is not written back
// to length. A null pair is refused even when the length is right.
TEST(TagStoreLyrics, RefusesAMissingOrShortPairWithoutWriting) {
    LoadedStore loaded(kBothHalves);
    uint32_t kind = 0;
    uint32_t length = 8;
    LyricsPair pair = {nullptr, 77, nullptr, 77};
    EXPECT_EQ(GetFieldForHost(*loaded.store, FieldLyrics, &kind, &pair, &length),
              TagResultBufferTooSmall);
    EXPECT_EQ(pair.descLength, 77u);
    EXPECT_EQ(pair.lyricsLength, 77u);
    EXPECT_EQ(length, 8u);
    length = sizeof(LyricsPair) - 1;
    EXPECT_EQ(GetFieldForHost(*loaded.store, FieldLyrics, &kind, &pair, &length),
              TagResultBufferTooSmall);
    EXPECT_EQ(pair.descLength, 77u);
    length = sizeof(LyricsPair);
    EXPECT_EQ(GetFieldForHost(*loaded.store, FieldLyrics, &kind, nullptr, &length),
              TagResultBufferTooSmall);
}

TEST(TagStoreLyrics, FileWithoutLyricsAnswersEmptyHalves) {
    LoadedStore loaded(kNoLyrics);
    uint32_t kind = 0;
    uint32_t length = sizeof(LyricsPair);
    // Absent halves need 0 bytes, but two null pointers still count as a query, so the result is
    // TagResultBufferTooSmall with both lengths 0. With buffers given, the same file answers
    // TagResultOk.
    LyricsPair query = {nullptr, 5, nullptr, 5};
    EXPECT_EQ(GetFieldForHost(*loaded.store, FieldLyrics, &kind, &query, &length),
              TagResultBufferTooSmall);
    EXPECT_EQ(query.descLength, 0u);
    EXPECT_EQ(query.lyricsLength, 0u);
    PairBuffers buffers;
    LyricsPair pair = {buffers.desc, 64, buffers.lyrics, 64};
    EXPECT_EQ(GetFieldForHost(*loaded.store, FieldLyrics, &kind, &pair, &length), TagResultOk);
    EXPECT_EQ(pair.descLength, 0u);
    EXPECT_EQ(pair.lyricsLength, 0u);
}

TEST(TagStoreLyrics, SettingWithoutDescAddsAnEmptyDescRecord) {
    LoadedStore loaded(kNoLyrics);
    TagStore& store = *loaded.store;
    const std::u16string words = u"Words ♪";
    // The const_cast is needed because the pair's text pointers are writable, the same struct
    // serving as output when reading.
    LyricsPair pair = {nullptr, 0, const_cast<char16_t*>(words.data()), ByteLength(words)};
    EXPECT_EQ(SetFieldFromHost(store, FieldLyrics, DataKindText, &pair, sizeof(pair)), TagResultOk);
    // The title keeps index 0; the new lyrics record follows at 1 and the desc record at 2. The
    // desc record is added even though its text is null, and holds no value.
    ASSERT_EQ(store.Records().size(), 3u);
    const TagItem& lyrics = *store.Records()[1].value;
    const TagItem& desc = *store.Records()[2].value;
    EXPECT_EQ(lyrics.field, FieldLyrics);
    EXPECT_EQ(lyrics.descFlag, 0);
    EXPECT_EQ(Bytes(lyrics.data.get(), lyrics.data.get() + lyrics.length), BytesOf(words));
    EXPECT_EQ(desc.field, FieldLyrics);
    EXPECT_EQ(desc.descFlag, 1);
    EXPECT_FALSE(desc.HasValue());
}

TEST(TagStoreLyrics, SettingReplacesBothHalves) {
    LoadedStore loaded(kBothHalves);
    TagStore& store = *loaded.store;
    const std::u16string desc = u"New about";
    // A null text empties its half whatever its length says, so the 40 here counts for nothing.
    LyricsPair pair = {const_cast<char16_t*>(desc.data()), ByteLength(desc), nullptr, 40};
    EXPECT_EQ(SetFieldFromHost(store, FieldLyrics, DataKindText, &pair, sizeof(pair)), TagResultOk);
    // Still two records: the existing ones are reused, and the emptied lyrics half keeps its
    // record.
    EXPECT_EQ(store.Records().size(), 2u);
    PairBuffers buffers;
    LyricsPair out = {buffers.desc, 64, buffers.lyrics, 64};
    uint32_t kind = 0;
    uint32_t length = sizeof(out);
    EXPECT_EQ(GetFieldForHost(store, FieldLyrics, &kind, &out, &length), TagResultOk);
    EXPECT_EQ(std::u16string(buffers.desc), desc);
    EXPECT_EQ(out.lyricsLength, 0u);
}

// Setting answers a short or null pair with TagResultInvalidData, where reading answers
// TagResultBufferTooSmall. One byte under the full size is the boundary for this build.
TEST(TagStoreLyrics, RefusesAShortOrMissingPairWhenSetting) {
    LoadedStore loaded(kBothHalves);
    LyricsPair pair = {nullptr, 0, nullptr, 0};
    EXPECT_EQ(SetFieldFromHost(*loaded.store, FieldLyrics, DataKindText, &pair, 15),
              TagResultInvalidData);
    EXPECT_EQ(SetFieldFromHost(*loaded.store, FieldLyrics, DataKindText, &pair, sizeof(pair) - 1),
              TagResultInvalidData);
    EXPECT_EQ(SetFieldFromHost(*loaded.store, FieldLyrics, DataKindText, nullptr, sizeof(pair)),
              TagResultInvalidData);
    // After the three refusals both stored halves must be intact. The second argument picks the
    // half by its descFlag: 0 gives the lyrics' 20 bytes, 1 the desc's 10.
    ValueView half;
    ASSERT_EQ(loaded.store->FieldValue(FieldLyrics, 0, half), TagResultOk);
    EXPECT_EQ(half.length, 20u);
    ASSERT_EQ(loaded.store->FieldValue(FieldLyrics, 1, half), TagResultOk);
    EXPECT_EQ(half.length, 10u);
}

TEST(TagStoreLyrics, PairOfNativePointersIsReadFromAnUnalignedBuffer) {
    LoadedStore loaded(kBothHalves);
    PairBuffers buffers;
    LyricsPair pair = {buffers.desc, 64, buffers.lyrics, 64};
    // The array is aligned to 16 and one byte longer than the pair, so raw + 1 is certain to be
    // misaligned. The pair is placed there with memcpy because accessing a LyricsPair at that
    // address directly would be undefined.
    alignas(16) uint8_t raw[sizeof(LyricsPair) + 1];
    std::memcpy(raw + 1, &pair, sizeof(pair));
    uint32_t kind = 0;
    uint32_t length = sizeof(pair);
    EXPECT_EQ(GetFieldForHost(*loaded.store, FieldLyrics, &kind, raw + 1, &length), TagResultOk);
    EXPECT_EQ(std::u16string(buffers.lyrics), u"Sing along");
}

// The lyrics pair answered step by step: which half is copied, which length is set, and that
// the length argument is never written.

// Only the lyrics item.
const Bytes kLyricsOnly = FileWithItems({Item(Copyright("lyr"), 1, Str("Sing along"))});

// Larger than the pair, so the size check passes, and distinctive enough that any write to the
// length would show.
constexpr uint32_t kUntouchedLength = 0xABCD;

// One row: the pair handed in, then the result, lengths and buffer contents expected. Lengths are
// in bytes, copied texts in UTF-16 units.
struct LyricsCase {
    const char* name;
    const Bytes* file;
    bool descBuffer;  // whether the pair points at a desc buffer
    uint32_t descLength;
    bool lyricsBuffer;
    uint32_t lyricsLength;
    TagResult result;
    uint32_t descLengthOut;
    uint32_t lyricsLengthOut;
    std::u16string descCopied;  // what the desc buffer holds afterwards
    std::u16string lyricsCopied;
};

// The rows fix the order of decisions. With a null desc text and 0 bytes of room, 0 is less than
// 10, so the call ends with lengths 10 and 20 and the lyrics stay uncopied despite their 64 bytes.
// Without a desc item the same 0 is enough, and the lyrics go on to fit exactly in 20.
TEST(TagStoreLyrics, EachHalfIsAnsweredByTheSteps) {
    const LyricsCase cases[] = {
        // A copied half keeps the length the caller gave.
        {"both copied", &kBothHalves, true, 64, true, 64, TagResultOk, 64, 64, u"About",
         u"Sing along"},
        {"exact lengths", &kBothHalves, true, 10, true, 20, TagResultOk, 10, 20, u"About",
         u"Sing along"},
        // Too short a lyrics half sets both lengths to the values, after desc was copied.
        {"lyrics half short", &kBothHalves, true, 64, true, 19, TagResultBufferTooSmall, 10, 20,
         u"About", u""},
        {"desc half short", &kBothHalves, true, 9, true, 64, TagResultBufferTooSmall, 10, 20, u"",
         u""},
        // A null text with room is not copied and keeps its length.
        {"desc text null", &kBothHalves, false, 64, true, 64, TagResultOk, 64, 64, u"",
         u"Sing along"},
        {"lyrics text null", &kBothHalves, true, 64, false, 30, TagResultOk, 64, 30, u"About", u""},
        // A null text without room still asks for more.
        {"desc text null without room", &kBothHalves, false, 0, true, 64, TagResultBufferTooSmall,
         10, 20, u"", u""},
        // A missing half gets length 0; the other keeps the given one.
        {"no desc item", &kLyricsOnly, true, 64, true, 64, TagResultOk, 0, 64, u"", u"Sing along"},
        {"no desc item, no desc room", &kLyricsOnly, true, 0, true, 20, TagResultOk, 0, 20, u"",
         u"Sing along"},
        {"size query", &kLyricsOnly, false, 3, false, 4, TagResultBufferTooSmall, 0, 20, u"", u""},
    };
    for (const LyricsCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedStore loaded(*c.file);
        ASSERT_EQ(loaded.result, TagResultOk);
        // 40 units are 80 bytes, more than the largest length in the table, so a zero always
        // remains behind the copied text.
        char16_t desc[40] = {};
        char16_t lyrics[40] = {};
        LyricsPair pair = {c.descBuffer ? desc : nullptr, c.descLength,
                           c.lyricsBuffer ? lyrics : nullptr, c.lyricsLength};
        uint32_t kind = 0;
        // The length given is larger than the pair; it is never written.
        uint32_t length = kUntouchedLength;
        EXPECT_EQ(GetFieldForHost(*loaded.store, FieldLyrics, &kind, &pair, &length), c.result);
        EXPECT_EQ(kind, DataKindText);
        EXPECT_EQ(length, kUntouchedLength);
        EXPECT_EQ(pair.descLength, c.descLengthOut);
        EXPECT_EQ(pair.lyricsLength, c.lyricsLengthOut);
        // The lengths may be rewritten, but the caller's pointers must come back unchanged.
        EXPECT_EQ(pair.descText, c.descBuffer ? desc : nullptr);
        EXPECT_EQ(pair.lyricsText, c.lyricsBuffer ? lyrics : nullptr);
        EXPECT_EQ(std::u16string(desc), c.descCopied);
        EXPECT_EQ(std::u16string(lyrics), c.lyricsCopied);
    }
}

TEST(TagStoreLyrics, HalvesEmptiedBySetFieldAnswerLengthZero) {
    LoadedStore loaded(kBothHalves);
    TagStore& store = *loaded.store;
    // A zero length with text present empties the desc half; a null text the lyrics half.
    char16_t unused[] = u"ignored";
    const LyricsPair emptied = {unused, 0, nullptr, 12};
    ASSERT_EQ(SetFieldFromHost(store, FieldLyrics, DataKindText, &emptied, sizeof(emptied)),
              TagResultOk);
    EXPECT_EQ(store.Records().size(), 2u);
    // A marker instead of zeros, because a stray terminator written into a zeroed buffer would go
    // unnoticed.
    char16_t desc[8] = {u'#'};
    char16_t lyrics[8] = {u'#'};
    LyricsPair pair = {desc, 16, lyrics, 16};
    uint32_t kind = 0;
    uint32_t length = sizeof(pair);
    EXPECT_EQ(GetFieldForHost(store, FieldLyrics, &kind, &pair, &length), TagResultOk);
    EXPECT_EQ(pair.descLength, 0u);
    EXPECT_EQ(pair.lyricsLength, 0u);
    EXPECT_EQ(desc[0], u'#');
    EXPECT_EQ(lyrics[0], u'#');
}

// A half's kind is fixed when its record is created. The empty desc record takes the given kind
// too, and the later set with DataKindJpeg changes neither record.
TEST(TagStoreLyrics, NewHalvesTakeTheKindGiven) {
    LoadedStore loaded(FileWithItems({}));
    TagStore& store = *loaded.store;
    const std::u16string words = u"Words";
    const LyricsPair pair = {nullptr, 0, const_cast<char16_t*>(words.data()), ByteLength(words)};
    ASSERT_EQ(SetFieldFromHost(store, FieldLyrics, DataKindBinary, &pair, sizeof(pair)),
              TagResultOk);
    // The lyrics half is added first, then the desc half.
    ASSERT_EQ(store.Records().size(), 2u);
    EXPECT_EQ(store.Records()[0].value->descFlag, 0);
    EXPECT_EQ(store.Records()[0].value->kind, DataKindBinary);
    EXPECT_EQ(store.Records()[1].value->descFlag, 1);
    EXPECT_EQ(store.Records()[1].value->kind, DataKindBinary);
    // The halves now exist; a second set keeps their kind.
    ASSERT_EQ(SetFieldFromHost(store, FieldLyrics, DataKindJpeg, &pair, sizeof(pair)), TagResultOk);
    EXPECT_EQ(store.Records()[0].value->kind, DataKindBinary);
    EXPECT_EQ(store.Records()[1].value->kind, DataKindBinary);
}

}  // namespace
}  // namespace mp4tag::test
