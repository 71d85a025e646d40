// A commit writes only the fields whose kind or value differ from what the file held when it
// was opened: every other item keeps its boxes byte for byte, whatever shape another tagger
// gave them, and a change another writer made in the meantime stays in the file.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tags/StoreSupport.h"
#include "tags/TagStore.h"

namespace mp4tag::test {
namespace {

Box Artist(const std::string& name) {
    return Item(Copyright("ART"), 1, Str(name));
}

std::filesystem::file_time_type SetOldTime(const TempFile& file) {
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    std::filesystem::last_write_time(file.Path(), old);
    return std::filesystem::last_write_time(file.Path());
}

TEST(TagStoreChanges, ItemsThatDidNotChangeKeepTheirBytes) {
    // Each untouched item would come out different if it were written again.
    const Box data("data", Cat({FullHeader(0, 1), U32(0), Str("Rock")}));
    const Box second("data", Cat({FullHeader(0, 1), U32(0), Str("Pop")}));
    struct Case {
        const char* name;
        Box untouched;
    };
    const Case cases[] = {
        // a genre name of the table would become a gnre index, and the second value would go
        {"text genre with two values", Box(Copyright("gen"), {}, {data, second})},
        // the other letter case of the title's type would be renamed to the usual one
        {"title under its alternative type", Item(Copyright("NAM"), 1, Str("Old"))},
        // text that is not UTF-8 would be read with U+FFFD and written back as such
        {"album that is not UTF-8", Item(Copyright("alb"), 1, Str("\xFF\xFE bad \xC3"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedStore loaded(FileWithItems({c.untouched, Artist("abc")}));
        ASSERT_EQ(loaded.result, TagResultOk);
        ASSERT_EQ(SetText(*loaded.store, FieldArtist, u"xyz"), TagResultOk);
        ASSERT_EQ(loaded.store->Save(), TagResultOk);
        EXPECT_EQ(loaded.file.Read(), FileWithItems({c.untouched, Artist("xyz")}));
    }
}

TEST(TagStoreChanges, AValueSetBackToWhatTheFileHoldsWritesNothing) {
    struct Case {
        const char* name;
        std::vector<std::u16string> values;  // set one after the other
    };
    const Case cases[] = {
        {"the stored value", {u"abc"}},
        {"another value, then the stored one", {u"other", u"abc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes original = FileWithItems({Artist("abc")});
        LoadedStore loaded(original);
        ASSERT_EQ(loaded.result, TagResultOk);
        const auto stamp = SetOldTime(loaded.file);
        for (const std::u16string& value : c.values)
            ASSERT_EQ(SetText(*loaded.store, FieldArtist, value), TagResultOk);
        EXPECT_EQ(loaded.store->Save(), TagResultOk);
        EXPECT_EQ(loaded.file.Read(), original);
        EXPECT_EQ(std::filesystem::last_write_time(loaded.file.Path()), stamp);
    }
}

TEST(TagStoreChanges, AnotherWritersChangeMadeMeanwhileStays) {
    const TempFile file(FileWithItems({Artist("abc"), Item(Copyright("nam"), 1, Str("Old"))}));
    const std::u16string path = file.Path16();
    std::unique_ptr<TagStore> first;
    ASSERT_EQ(TagStore::Open(path.c_str(), first), TagResultOk);
    std::unique_ptr<TagStore> second;
    ASSERT_EQ(TagStore::Open(path.c_str(), second), TagResultOk);
    ASSERT_EQ(SetText(*second, FieldArtist, u"Second"), TagResultOk);
    ASSERT_EQ(second->Save(), TagResultOk);
    ASSERT_EQ(SetText(*first, FieldTitle, u"First"), TagResultOk);
    ASSERT_EQ(first->Save(), TagResultOk);
    std::unique_ptr<TagStore> reread;
    ASSERT_EQ(TagStore::Open(path.c_str(), reread), TagResultOk);
    EXPECT_EQ(TextOf(Get(*reread, FieldArtist)), u"Second");
    EXPECT_EQ(TextOf(Get(*reread, FieldTitle)), u"First");
}

TEST(TagStoreChanges, ASecondCommitWritesOnlyWhatChangedSinceTheFirst) {
    LoadedStore loaded(FileWithItems({Artist("abc")}));
    ASSERT_EQ(loaded.result, TagResultOk);
    ASSERT_EQ(SetText(*loaded.store, FieldArtist, u"xyz"), TagResultOk);
    ASSERT_EQ(loaded.store->Save(), TagResultOk);
    const Bytes afterFirst = loaded.file.Read();
    const auto stamp = SetOldTime(loaded.file);
    EXPECT_EQ(loaded.store->Save(), TagResultOk);
    EXPECT_EQ(loaded.file.Read(), afterFirst);
    EXPECT_EQ(std::filesystem::last_write_time(loaded.file.Path()), stamp);
}

}  // namespace
}  // namespace mp4tag::test
