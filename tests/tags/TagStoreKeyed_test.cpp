// QuickTime's keyed items in the item table when a value is larger than the table reads at Open
// (a camera's thumbnail, a long description): listed, read when asked for, changed and removed,
// and left whole by every commit of something else.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mp4/metadata/StoredItems.h"
#include "mp4/metadata/UserDataItems.h"
#include "tags/StoreSupport.h"
#include "tags/TagStore.h"

namespace mp4tag::test {
namespace {

const Bytes kMedia = Str("media bytes that must not move out from under their offsets");
const std::string kTitle = "com.apple.quicktime.title";
const std::string kMake = "com.apple.quicktime.make";
const std::string kLarge = "com.example.large";
// Larger than what the table reads of an item at Open.
const std::string kLargeText = std::string(size_t(kReadAtOnce) + 4000, 'L') + "end";

// A keyed meta in the movie box (no version and flags, as QuickTime lays it out there): the keys
// in order, and an item of a text data box for each, by its 1-based index.
Box KeyedMeta(const std::vector<std::pair<std::string, std::string>>& items) {
    Bytes entries = U32(uint32_t(items.size()));  // entry count
    std::vector<Box> list;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& [key, text] = items[i];
        entries = Cat({entries, U32(8 + uint32_t(key.size())), Str("mdta"), Str(key)});
        const Bytes type = U32(uint32_t(i + 1));  // an item's type is its key's index
        list.push_back(Box(std::string(type.begin(), type.end()), {},
                           {Box("data", Cat({U32(1), U32(0), Str(text)}))}));  // text, locale 0
    }
    return Box("meta", Bytes(),
               {Box("hdlr", Cat({FullHeader(), U32(0), Str("mdta"), Zeros(12), U8(0)})),
                Box("keys", Cat({FullHeader(), entries})), Box("ilst", {}, list)});
}

// ftyp, a movie whose sound track's one chunk is the media behind it, the keyed meta last in
// the movie (where ffmpeg and exiftool put it), then the media.
Bytes Movie() {
    auto build = [](uint32_t offset) {
        return Build({Box("ftyp", Str("qt  ")),
                      Box("moov", {},
                          {Mvhd(1000, 5000), Trak("soun", {offset}),
                           KeyedMeta({{kTitle, "Clip"}, {kLarge, kLargeText}, {kMake, "Apple"}})}),
                      Box("mdat", kMedia)});
    };
    const Bytes first = build(0);
    return build(uint32_t(first.size() - kMedia.size()));
}

ItemKey Keyed(const std::string& key) {
    return ItemKey{kItemKeyed, {}, key};
}

std::string Text(TagStore& store, const std::string& key) {
    uint32_t kind = 0;
    Bytes bytes;
    if (store.GetItem(Keyed(key), kind, bytes) != TagResultOk || kind != DataKindText)
        return "(none)";
    std::string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += char(bytes[i] | bytes[i + 1] << 8);  // the fixture's texts are ASCII
    return text;
}

TagResult SetKeyed(TagStore& store, const std::string& key, const std::string& text) {
    const std::u16string units(text.begin(), text.end());
    return store.SetItem(Keyed(key), DataKindText, BytesOf(units));
}

// Whether the file holds the large key's data box as the fixture wrote it.
bool HoldsLargeDataBox(const Bytes& file) {
    const Bytes data = Build(Box("data", Cat({U32(1), U32(0), Str(kLargeText)})));
    return std::search(file.begin(), file.end(), data.begin(), data.end()) != file.end();
}

std::unique_ptr<TagStore> Reopened(const TempFile& file) {
    std::unique_ptr<TagStore> store;
    EXPECT_EQ(TagStore::Open(file.Path16().c_str(), store), TagResultOk);
    return store;
}

TEST(TagStoreKeyed, ALargeValueIsReadChangedAndRemoved) {
    LoadedStore loaded(Movie());
    ASSERT_EQ(loaded.result, TagResultOk);
    EXPECT_EQ(Text(*loaded.store, kLarge), kLargeText);
    ASSERT_EQ(SetKeyed(*loaded.store, kLarge, "Small now"), TagResultOk);
    ASSERT_EQ(loaded.store->Save(), TagResultOk);
    {
        const std::unique_ptr<TagStore> again = Reopened(loaded.file);
        EXPECT_EQ(Text(*again, kLarge), "Small now");
        EXPECT_EQ(Text(*again, kTitle), "Clip");
        EXPECT_EQ(Text(*again, kMake), "Apple");
        // And large again, then gone.
        ASSERT_EQ(SetKeyed(*again, kLarge, kLargeText + "!"), TagResultOk);
        ASSERT_EQ(again->Save(), TagResultOk);
    }
    {
        const std::unique_ptr<TagStore> again = Reopened(loaded.file);
        EXPECT_EQ(Text(*again, kLarge), kLargeText + "!");
        ASSERT_EQ(again->RemoveItem(Keyed(kLarge)), TagResultOk);
        ASSERT_EQ(again->Save(), TagResultOk);
    }
    const std::unique_ptr<TagStore> again = Reopened(loaded.file);
    EXPECT_EQ(Text(*again, kLarge), "(none)");
    EXPECT_EQ(Text(*again, kMake), "Apple");
    EXPECT_EQ(ChunkOf(loaded.file.Read(), kMedia), kMedia);
}

// Every other kind of change leaves the large value's data box as it was and readable; the
// media follows the movie's growth.
TEST(TagStoreKeyed, ACommitOfSomethingElseKeepsALargeValueWhole) {
    struct Case {
        const char* name;
        TagResult (*change)(TagStore&);
    };
    const Case cases[] = {
        {"the list's title (and its keyed twin)",
         [](TagStore& store) { return SetText(store, FieldTitle, u"A new title"); }},
        {"another key's value",
         [](TagStore& store) { return SetKeyed(store, kMake, "Another make"); }},
        {"the key in front removed: the large item is renumbered",
         [](TagStore& store) { return store.RemoveItem(Keyed(kTitle)); }},
        {"a key added", [](TagStore& store) { return SetKeyed(store, "com.example.new", "New"); }},
        {"a udta text added",
         [](TagStore& store) {
             ItemKey key;
             EXPECT_EQ(TagStore::MakeKey(kItemUserData, u"eng", u"titl", key), TagResultOk);
             return store.SetItem(key, DataKindText, BytesOf(u"Asset title"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedStore loaded(Movie());
        ASSERT_EQ(loaded.result, TagResultOk);
        ASSERT_TRUE(HoldsLargeDataBox(loaded.file.Read()));
        ASSERT_EQ(c.change(*loaded.store), TagResultOk);
        ASSERT_EQ(loaded.store->Save(), TagResultOk);
        const Bytes after = loaded.file.Read();
        EXPECT_TRUE(HoldsLargeDataBox(after)) << "the large value's data box is gone or changed";
        EXPECT_EQ(ChunkOf(after, kMedia), kMedia);
        const std::unique_ptr<TagStore> again = Reopened(loaded.file);
        EXPECT_EQ(Text(*again, kLarge), kLargeText);
    }
}

}  // namespace
}  // namespace mp4tag::test
