// The chapter table of the built module: found beside ITagPlugin, each form's list as Open read
// it, titles passed as GetField passes a text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/PluginHost.h"
#include "support/BoxBuilder.h"

namespace mp4tag::test {
namespace {

struct ReleaseChapters {
    void operator()(ITagPluginChapters* chapters) const { chapters->Release(); }
};
using ChaptersPtr = std::unique_ptr<ITagPluginChapters, ReleaseChapters>;

// A movie whose udta holds a chpl of two chapters: "Intro" at 0 and "Zwölf" at 12.5 s.
TempFile NeroBook() {
    const Bytes chpl = Cat({FullHeader(1), U32(0),  // version 1, flags, reserved word
                            U8(2),                  // chapter count
                            U64(0), U8(5), Str("Intro"),
                            // 12.5 s in 100-nanosecond units, then "Zwölf" in UTF-8
                            U64(125'000'000), U8(6), Str("Zw\xC3\xB6lf")});
    return TempFile(Build(
        {Ftyp(), Box("moov", {}, {Mvhd(1000, 60000), Box("udta", {}, {Box("chpl", chpl)})})}));
}

// A movie of 60 s with one sound track, its media in the mdat behind the movie box.
TempFile SoundBook() {
    auto movie = [](uint32_t mediaAt) {
        // version 0, flags, creation and modification times, the track id 1, then the rest
        const Box tkhd("tkhd", Cat({FullHeader(0, 1), U32(0), U32(0), U32(1), Zeros(68)}));
        const Box hdlr("hdlr", Cat({FullHeader(), U32(0), Str("soun"), Zeros(12), U8(0)}));
        const Box stbl("stbl", {}, {ChunkTable("stco", {mediaAt})});
        return Box("moov", {},
                   {Mvhd(1000, 60000),
                    Box("trak", {}, {tkhd, Box("mdia", {}, {hdlr, Box("minf", {}, {stbl})})})});
    };
    const size_t front = Build(Ftyp()).size() + Build(movie(0)).size() + 8;
    return TempFile(Build({Ftyp(), movie(uint32_t(front)), Box("mdat", Str("SOUND"))}));
}

// The chapters as UTF-16 records for SetChapters; the titles live as long as the list.
struct HostChapters {
    std::vector<std::u16string> titles;
    std::vector<TagChapter> list;
    HostChapters(std::initializer_list<std::pair<uint32_t, std::u16string>> chapters) {
        titles.reserve(chapters.size());
        for (const auto& [start, title] : chapters) {
            titles.push_back(title);
            list.push_back({start, uint32_t(titles.back().size() * 2),
                            reinterpret_cast<const TagChar*>(titles.back().data())});
        }
    }
};

class TagPluginChapters : public PluginTest {
  protected:
    ChaptersPtr Chapters() {
        void* found = nullptr;
        EXPECT_EQ(plugin->QueryInterface(kIidITagPluginChapters, &found), S_OK);
        return ChaptersPtr(static_cast<ITagPluginChapters*>(found));
    }
};

TEST_F(TagPluginChapters, IsATableOfTheSameObject) {
    ChaptersPtr chapters = Chapters();
    ASSERT_NE(chapters, nullptr);
    void* back = nullptr;
    ASSERT_EQ(chapters->QueryInterface(kIidITagPlugin, &back), S_OK);
    EXPECT_EQ(back, plugin.get());
    static_cast<ITagPlugin*>(back)->Release();
    uint32_t forms = 7;
    EXPECT_EQ(chapters->GetChapterForms(&forms), TagResultNotFound);  // nothing open
}

TEST(TagPluginChaptersAggregated, CountsAndAsksOnTheOuterObject) {
    CountingOuter outer;
    IUnknown* inner = CreateAggregated(&outer);
    ASSERT_NE(inner, nullptr);
    auto* chapters = TableOnOuter<ITagPluginChapters>(inner, kIidITagPluginChapters, outer);
    ASSERT_NE(chapters, nullptr);
    outer.Release();
    EXPECT_EQ(chapters->Release(), 1u);
    uint32_t forms = 7;
    EXPECT_EQ(chapters->GetChapterForms(&forms), TagResultNotFound);
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_F(TagPluginChapters, GivesEachFormsListAndTitlesAsTexts) {
    const TempFile book = NeroBook();
    ASSERT_EQ(Open(book), TagResultOk);
    ChaptersPtr chapters = Chapters();
    uint32_t forms = 0;
    ASSERT_EQ(chapters->GetChapterForms(&forms), TagResultOk);
    EXPECT_EQ(forms, uint32_t{TagChapterFormNero});
    uint32_t count = 9;
    ASSERT_EQ(chapters->GetChapterCount(TagChapterFormQuickTime, &count), TagResultOk);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(chapters->GetChapterCount(TagChapterFormNero, &count), TagResultOk);
    EXPECT_EQ(count, 2u);

    uint64_t start = 0;
    uint32_t length = 0;
    ASSERT_EQ(chapters->GetChapter(TagChapterFormNero, 1, &start, nullptr, &length), TagResultOk);
    EXPECT_EQ(start, 12500u);
    EXPECT_EQ(length, 10u);  // five UTF-16 units
    std::u16string title(2, u'\0');
    length = 4;
    EXPECT_EQ(chapters->GetChapter(TagChapterFormNero, 1, &start, HostBuffer(title), &length),
              TagResultBufferTooSmall);
    EXPECT_EQ(length, 10u);
    title.assign(5, u'\0');
    ASSERT_EQ(chapters->GetChapter(TagChapterFormNero, 1, &start, HostBuffer(title), &length),
              TagResultOk);
    EXPECT_EQ(title, u"Zwölf");
}

TEST_F(TagPluginChapters, RefusesWhatNamesNoChapter) {
    const TempFile book = NeroBook();
    ASSERT_EQ(Open(book), TagResultOk);
    ChaptersPtr chapters = Chapters();
    uint32_t count = 0;
    uint64_t start = 0;
    uint32_t length = 0;
    for (const uint32_t form : {0u, 3u, 4u})
        EXPECT_EQ(chapters->GetChapterCount(form, &count), TagResultInvalidData) << form;
    EXPECT_EQ(chapters->GetChapterCount(TagChapterFormNero, nullptr), TagResultInvalidData);
    EXPECT_EQ(chapters->GetChapterForms(nullptr), TagResultInvalidData);
    EXPECT_EQ(chapters->GetChapter(TagChapterFormNero, 2, &start, nullptr, &length),
              TagResultNotFound);
    EXPECT_EQ(chapters->GetChapter(TagChapterFormQuickTime, 0, &start, nullptr, &length),
              TagResultNotFound);
    EXPECT_EQ(chapters->GetChapter(TagChapterFormNero, 0, nullptr, nullptr, &length),
              TagResultInvalidData);
    EXPECT_EQ(chapters->GetChapter(TagChapterFormNero, 0, &start, nullptr, nullptr),
              TagResultInvalidData);
}

// A count above what the chpl box holds is refused before anything of the host's array is
// read or room is taken for it: a count far past the array's end too.
TEST_F(TagPluginChapters, RefusesMoreChaptersThanTheFormHoldsFromTheCount) {
    const TempFile book = SoundBook();
    ASSERT_EQ(Open(book), TagResultOk);
    ChaptersPtr chapters = Chapters();
    std::vector<std::u16string> titles(TagMostNeroChapters + 1, u"t");
    std::vector<TagChapter> list;
    for (uint32_t i = 0; i < titles.size(); ++i)
        list.push_back({i * 100, 2, reinterpret_cast<const TagChar*>(titles[i].data())});
    for (const uint32_t form : {uint32_t{TagChapterFormNero}, uint32_t{TagChapterFormQuickTime}}) {
        EXPECT_EQ(chapters->SetChapters(form, list.data(), TagMostNeroChapters + 1),
                  TagResultInvalidData);
        EXPECT_EQ(chapters->SetChapters(form, list.data(), UINT32_MAX), TagResultInvalidData);
        EXPECT_EQ(chapters->SetChapters(form, list.data(), TagMostNeroChapters), TagResultOk);
    }
}

// Both forms set in one commit and read back after a new Open; then the QuickTime form alone
// removed, the Nero list kept.
TEST_F(TagPluginChapters, SetsAndRemovesEachFormInTheCommit) {
    const TempFile book = SoundBook();
    ASSERT_EQ(Open(book), TagResultOk);
    ChaptersPtr chapters = Chapters();
    HostChapters given({{0, u"Intro"}, {30000, u"Zwölf"}});
    ASSERT_EQ(
        chapters->SetChapters(TagChapterFormNero | TagChapterFormQuickTime, given.list.data(), 2),
        TagResultOk);
    ASSERT_EQ(plugin->Commit(), TagResultOk);
    ASSERT_EQ(Open(book), TagResultOk);
    uint32_t forms = 0;
    ASSERT_EQ(chapters->GetChapterForms(&forms), TagResultOk);
    EXPECT_EQ(forms, uint32_t{TagChapterFormNero | TagChapterFormQuickTime});
    for (const uint32_t form : {uint32_t{TagChapterFormNero}, uint32_t{TagChapterFormQuickTime}}) {
        uint32_t count = 0;
        ASSERT_EQ(chapters->GetChapterCount(form, &count), TagResultOk);
        EXPECT_EQ(count, 2u) << form;
        uint64_t start = 0;
        std::u16string title(5, u'\0');
        uint32_t length = 10;
        ASSERT_EQ(chapters->GetChapter(form, 1, &start, HostBuffer(title), &length), TagResultOk);
        EXPECT_EQ(start, 30000u);
        EXPECT_EQ(title, u"Zwölf");
    }
    ASSERT_EQ(chapters->RemoveChapters(TagChapterFormQuickTime), TagResultOk);
    ASSERT_EQ(plugin->Commit(), TagResultOk);
    ASSERT_EQ(Open(book), TagResultOk);
    ASSERT_EQ(chapters->GetChapterForms(&forms), TagResultOk);
    EXPECT_EQ(forms, uint32_t{TagChapterFormNero});
}

}  // namespace
}  // namespace mp4tag::test
