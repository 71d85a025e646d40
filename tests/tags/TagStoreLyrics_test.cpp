#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tags/StoreSupport.h"
#include "tags/TagStore.h"

namespace mp4tag::test {
namespace {

static_assert(sizeof(void*) != 4 || sizeof(LyricsPair) == 16);

const Bytes kBothHalves = FileWithItems({
    Item(Copyright("lyr"), 1, Str("Sing along")),
    Item("desc", 1, Str("About")),
});
const Bytes kNoLyrics = FileWithItems({Item(Copyright("nam"), 1, Str("Song"))});

struct PairBuffers {
    char16_t desc[32] = {};
    char16_t lyrics[32] = {};
};

TEST(TagStoreLyrics, SizeQueryGivesBothLengths) {
    LoadedStore loaded(kBothHalves);
    LyricsPair pair = {nullptr, 99, nullptr, 99};
    uint32_t kind = 0;
    uint32_t length = sizeof(pair);
    EXPECT_EQ(loaded.store->GetField(FieldLyrics, &kind, &pair, &length), TagResultBufferTooSmall);
    EXPECT_EQ(kind, DataKindText);
    EXPECT_EQ(pair.descLength, 10u);
    EXPECT_EQ(pair.lyricsLength, 20u);
    EXPECT_EQ(length, sizeof(pair));
}

TEST(TagStoreLyrics, CopiesBothHalvesAndKeepsTheGivenLengths) {
    LoadedStore loaded(kBothHalves);
    PairBuffers buffers;
    LyricsPair pair = {buffers.desc, 64, buffers.lyrics, 64};
    uint32_t kind = 0;
    uint32_t length = sizeof(pair);
    EXPECT_EQ(loaded.store->GetField(FieldLyrics, &kind, &pair, &length), TagResultOk);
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
        LyricsPair pair = {buffers.desc, 9, buffers.lyrics, 64};
        EXPECT_EQ(loaded.store->GetField(FieldLyrics, &kind, &pair, &length),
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
        EXPECT_EQ(loaded.store->GetField(FieldLyrics, &kind, &pair, &length),
                  TagResultBufferTooSmall);
        EXPECT_EQ(pair.descLength, 10u);
        EXPECT_EQ(pair.lyricsLength, 20u);
        EXPECT_EQ(std::u16string(buffers.desc), u"About");
        EXPECT_EQ(buffers.lyrics[0], 0);
    }
}

TEST(TagStoreLyrics, RefusesAMissingOrShortPairWithoutWriting) {
    LoadedStore loaded(kBothHalves);
    uint32_t kind = 0;
    uint32_t length = 8;
    LyricsPair pair = {nullptr, 77, nullptr, 77};
    EXPECT_EQ(loaded.store->GetField(FieldLyrics, &kind, &pair, &length), TagResultBufferTooSmall);
    EXPECT_EQ(pair.descLength, 77u);
    EXPECT_EQ(pair.lyricsLength, 77u);
    EXPECT_EQ(length, 8u);
    length = sizeof(LyricsPair) - 1;
    EXPECT_EQ(loaded.store->GetField(FieldLyrics, &kind, &pair, &length), TagResultBufferTooSmall);
    EXPECT_EQ(pair.descLength, 77u);
    length = sizeof(LyricsPair);
    EXPECT_EQ(loaded.store->GetField(FieldLyrics, &kind, nullptr, &length),
              TagResultBufferTooSmall);
}

TEST(TagStoreLyrics, FileWithoutLyricsAnswersEmptyHalves) {
    LoadedStore loaded(kNoLyrics);
    uint32_t kind = 0;
    uint32_t length = sizeof(LyricsPair);
    LyricsPair query = {nullptr, 5, nullptr, 5};
    EXPECT_EQ(loaded.store->GetField(FieldLyrics, &kind, &query, &length), TagResultBufferTooSmall);
    EXPECT_EQ(query.descLength, 0u);
    EXPECT_EQ(query.lyricsLength, 0u);
    PairBuffers buffers;
    LyricsPair pair = {buffers.desc, 64, buffers.lyrics, 64};
    EXPECT_EQ(loaded.store->GetField(FieldLyrics, &kind, &pair, &length), TagResultOk);
    EXPECT_EQ(pair.descLength, 0u);
    EXPECT_EQ(pair.lyricsLength, 0u);
}

TEST(TagStoreLyrics, SettingWithoutDescAddsAnEmptyDescRecord) {
    LoadedStore loaded(kNoLyrics);
    TagStore& store = *loaded.store;
    const std::u16string words = u"Words ♪";
    LyricsPair pair = {nullptr, 0, const_cast<char16_t*>(words.data()), ByteLength(words)};
    EXPECT_EQ(store.SetField(FieldLyrics, DataKindText, &pair, sizeof(pair)), TagResultOk);
    ASSERT_EQ(store.Items().size(), 3u);
    const TagItem& lyrics = *store.Items()[1];
    const TagItem& desc = *store.Items()[2];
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
    LyricsPair pair = {const_cast<char16_t*>(desc.data()), ByteLength(desc), nullptr, 40};
    EXPECT_EQ(store.SetField(FieldLyrics, DataKindText, &pair, sizeof(pair)), TagResultOk);
    EXPECT_EQ(store.Items().size(), 2u);
    PairBuffers buffers;
    LyricsPair out = {buffers.desc, 64, buffers.lyrics, 64};
    uint32_t kind = 0;
    uint32_t length = sizeof(out);
    EXPECT_EQ(store.GetField(FieldLyrics, &kind, &out, &length), TagResultOk);
    EXPECT_EQ(std::u16string(buffers.desc), desc);
    EXPECT_EQ(out.lyricsLength, 0u);
}

TEST(TagStoreLyrics, RefusesAShortOrMissingPairWhenSetting) {
    LoadedStore loaded(kBothHalves);
    LyricsPair pair = {nullptr, 0, nullptr, 0};
    EXPECT_EQ(loaded.store->SetField(FieldLyrics, DataKindText, &pair, 15), TagResultInvalidData);
    EXPECT_EQ(loaded.store->SetField(FieldLyrics, DataKindText, &pair, sizeof(pair) - 1),
              TagResultInvalidData);
    EXPECT_EQ(loaded.store->SetField(FieldLyrics, DataKindText, nullptr, sizeof(pair)),
              TagResultInvalidData);
    EXPECT_EQ(loaded.store->Find(FieldLyrics, 0)->length, 20u);
    EXPECT_EQ(loaded.store->Find(FieldLyrics, 1)->length, 10u);
}

TEST(TagStoreLyrics, PairOfNativePointersIsReadFromAnUnalignedBuffer) {
    LoadedStore loaded(kBothHalves);
    PairBuffers buffers;
    LyricsPair pair = {buffers.desc, 64, buffers.lyrics, 64};
    alignas(16) uint8_t raw[sizeof(LyricsPair) + 1];
    std::memcpy(raw + 1, &pair, sizeof(pair));
    uint32_t kind = 0;
    uint32_t length = sizeof(pair);
    EXPECT_EQ(loaded.store->GetField(FieldLyrics, &kind, raw + 1, &length), TagResultOk);
    EXPECT_EQ(std::u16string(buffers.lyrics), u"Sing along");
}

}  // namespace
}  // namespace mp4tag::test
