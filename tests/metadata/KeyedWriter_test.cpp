// QuickTime's keyed meta written by a commit: keys set, added and removed (the later ones
// renumbered, the untouched items kept), a key held twice, a file that gets its first keyed meta,
// the keyed twins of the list's fields, and the layouts that are refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "WriterSupport.h"
#include "mp4/metadata/StoredItems.h"

namespace mp4tag::test {
namespace {

using KeyedItems = std::vector<std::pair<uint32_t, std::string>>;  // index, UTF-8 text

// A keyed meta: handler "mdta", the keys in order, and the items by their index, each a text
// data box. quickTime: no version and flags in front of the children, as in a movie box.
Box KeyedMeta(const std::vector<std::string>& keys, const KeyedItems& items,
              bool quickTime = false) {
    Bytes entries = U32(uint32_t(keys.size()));  // entry count
    for (const std::string& key : keys)
        entries = Cat({entries, U32(8 + uint32_t(key.size())), Str("mdta"), Str(key)});
    std::vector<Box> list;
    for (const auto& [index, text] : items) {
        const Bytes type = U32(index);  // an item's type is its key's index
        list.push_back(Box(std::string(type.begin(), type.end()), {},
                           {Box("data", Cat({U32(1), U32(0), Str(text)}))}));  // text, locale 0
    }
    return Box("meta", quickTime ? Bytes() : FullHeader(),
               {Box("hdlr", Cat({FullHeader(), U32(0), Str("mdta"), Zeros(12), U8(0)})),
                Box("keys", Cat({FullHeader(), entries})), Box("ilst", {}, list)});
}

std::unique_ptr<StoredItem> KeyedSet(const std::string& key, const std::string& text) {
    auto item = std::make_unique<StoredItem>();
    item->key = ItemKey{kItemKeyed, {}, key};
    item->changed = true;
    item->SetValues({ItemValue{0, 1, 0, Str(text)}});  // text, locale 0
    return item;
}

std::unique_ptr<StoredItem> KeyedRemoval(const std::string& key) {
    auto item = KeyedSet(key, "");
    item->removed = true;
    return item;
}

TagResult Commit(Bytes& file, const TagItemList& records, const StoredItemList& stored) {
    MemoryStream stream(file);
    Failure failure;
    const TagResult result = CommitItems(stream, ItemChanges{records, &stored}, {}, failure);
    file = stream.Bytes();
    return result;
}

// The bytes of the file's keyed meta (whose handler is "mdta"), in the movie box or its udta.
Bytes KeyedMetaOf(const Bytes& file) {
    const auto moov = FindBox(file, "moov");
    std::vector<Found> metas;
    for (const Found& child : Children(file, moov->offset + 8, moov->End())) {
        if (child.type == "meta")
            metas.push_back(child);
        if (child.type == "udta")
            for (const Found& inner : Children(file, child.offset + 8, child.End()))
                if (inner.type == "meta")
                    metas.push_back(inner);
    }
    for (const Found& meta : metas) {
        const Bytes bytes(file.begin() + meta.offset, file.begin() + meta.End());
        const std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 40));
        if (head.find("hdlr") != std::string::npos && head.find("mdta") != std::string::npos)
            return bytes;
    }
    return {};
}

const std::string kTitle = "com.apple.quicktime.title";
const std::string kMake = "com.apple.quicktime.make";
const std::string kModel = "com.apple.quicktime.model";
const std::string kCustom = "com.example.custom";

TEST(KeyedWriter, KeysAreSetAddedAndRemovedAndTheOthersKept) {
    struct Case {
        const char* name;
        Box before;
        std::vector<std::pair<std::string, const char*>> changes;  // null text: removed
        Box after;
    };
    const Case cases[] = {
        {"a value replaced: the other keys keep their bytes",
         KeyedMeta({kTitle, kMake}, {{1, "Clip"}, {2, "Apple"}}),
         {{kTitle, "A longer clip"}},
         KeyedMeta({kTitle, kMake}, {{1, "A longer clip"}, {2, "Apple"}})},
        {"a key removed: the keys behind it move up and their items follow",
         KeyedMeta({kTitle, kMake, kModel}, {{3, "Phone"}, {1, "Clip"}, {2, "Apple"}}),
         {{kMake, nullptr}},
         KeyedMeta({kTitle, kModel}, {{2, "Phone"}, {1, "Clip"}})},
        {"a new key goes behind the others",
         KeyedMeta({kTitle}, {{1, "Clip"}}),
         {{kCustom, "Custom"}},
         KeyedMeta({kTitle, kCustom}, {{1, "Clip"}, {2, "Custom"}})},
        {"a key held twice: written at its first entry, the second goes",
         KeyedMeta({kTitle, kMake, kTitle}, {{1, "One"}, {2, "Apple"}, {3, "Two"}}),
         {{kTitle, "Both"}},
         KeyedMeta({kTitle, kMake}, {{1, "Both"}, {2, "Apple"}})},
        {"the QuickTime layout of a movie's own meta is kept",
         KeyedMeta({kTitle}, {{1, "Clip"}}, true),
         {{kTitle, nullptr}, {kCustom, "Custom"}},
         KeyedMeta({kCustom}, {{1, "Custom"}}, true)},
        {"a removed key the file lacks changes nothing",
         KeyedMeta({kTitle}, {{1, "Clip"}}),
         {{kCustom, nullptr}},
         KeyedMeta({kTitle}, {{1, "Clip"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool inUdta : {false, true}) {
            SCOPED_TRACE(inUdta ? "in a udta" : "in the movie box");
            Bytes file = MovieFile({inUdta ? Box("udta", {}, {c.before}) : c.before});
            StoredItemList stored;
            for (const auto& [key, text] : c.changes)
                stored.push_back(text != nullptr ? KeyedSet(key, text) : KeyedRemoval(key));
            ASSERT_EQ(Commit(file, {}, stored), TagResultOk);
            EXPECT_EQ(KeyedMetaOf(file), Build({c.after}));
            // The media moved with the grown or shrunk movie, and the chunk offset with it.
            EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
        }
    }
}

TEST(KeyedWriter, AFileWithoutKeysGetsAKeyedMetaInItsMovieBox) {
    for (const bool moovFirst : {true, false}) {
        SCOPED_TRACE(moovFirst ? "moov in front of the media" : "moov behind the media");
        Bytes file = moovFirst ? MovieFile({}) : MovieFileMoovLast({});
        StoredItemList stored;
        stored.push_back(KeyedSet(kCustom, "Custom"));
        ASSERT_EQ(Commit(file, {}, stored), TagResultOk);
        const auto meta = FindBox(file, "moov.meta");
        ASSERT_TRUE(meta);
        EXPECT_EQ(Bytes(file.begin() + meta->offset, file.begin() + meta->End()),
                  Build({KeyedMeta({kCustom}, {{1, "Custom"}}, true)}));
        EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
    }
    // Nothing to add makes no meta.
    Bytes file = MovieFile({});
    StoredItemList stored;
    stored.push_back(KeyedRemoval(kCustom));
    ASSERT_EQ(Commit(file, {}, stored), TagResultOk);
    EXPECT_FALSE(FindBox(file, "moov.meta"));
}

// On a moov-first file with free room beside the keyed meta, a grown, a new and a shrunk meta
// take their room from the free box and give it back: the media stays where it is. A meta that
// grows past the room moves the media, its chunk offset with it.
TEST(KeyedWriter, ChangesTakeTheRoomOfAFreeBoxBeside) {
    const Bytes original =
        MovieFile({KeyedMeta({kTitle}, {{1, "Clip"}}, true), Box("free", Zeros(92))});
    const uint32_t chunk = FirstChunkOffset(original);
    const uint64_t metaSize = SizeOf(original, "moov.meta");
    Bytes file = original;
    StoredItemList grown;
    grown.push_back(KeyedSet(kTitle, "A clip of some length"));  // 17 bytes more
    ASSERT_EQ(Commit(file, {}, grown), TagResultOk);
    EXPECT_EQ(KeyedMetaOf(file),
              Build({KeyedMeta({kTitle}, {{1, "A clip of some length"}}, true)}));
    EXPECT_EQ(FirstChunkOffset(file), chunk);
    EXPECT_EQ(file.size(), original.size());
    EXPECT_EQ(SizeOf(file, "moov.free"), 100u - 17u);
    StoredItemList back;
    back.push_back(KeyedSet(kTitle, "Clip"));
    ASSERT_EQ(Commit(file, {}, back), TagResultOk);
    EXPECT_EQ(file, original);
    StoredItemList tooLarge;
    tooLarge.push_back(KeyedSet(kTitle, std::string(200, 'x')));
    ASSERT_EQ(Commit(file, {}, tooLarge), TagResultOk);
    EXPECT_EQ(SizeOf(file, "moov.meta"), metaSize + 196);
    EXPECT_GT(FirstChunkOffset(file), chunk);
    EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");

    // A first keyed meta takes the room of the list's free box in front of it.
    Bytes listed = MovieFile({Udta({Item(C("nam"), 1, Str("abc"))}, 2048)});
    const uint32_t listedChunk = FirstChunkOffset(listed);
    StoredItemList added;
    added.push_back(KeyedSet(kCustom, "Custom"));
    ASSERT_EQ(Commit(listed, {}, added), TagResultOk);
    const Bytes meta = Build({KeyedMeta({kCustom}, {{1, "Custom"}}, true)});
    EXPECT_EQ(KeyedMetaOf(listed), meta);
    EXPECT_EQ(FirstChunkOffset(listed), listedChunk);
    EXPECT_EQ(SizeOf(listed, "moov.udta.meta.free"), 2048u - meta.size());
    EXPECT_EQ(MediaAtChunk(listed), "MEDIA-BYTES");
}

TEST(KeyedWriter, AFieldWrittenToTheListGoesToItsKeyedTwin) {
    struct Case {
        const char* name;
        TagItemList records;
        Box after;
    };
    const Box before = KeyedMeta({kTitle, "com.apple.quicktime.genre", kMake},
                                 {{1, "Clip"}, {2, "Old genre"}, {3, "Apple"}});
    Case cases[] = {
        {"a title the file has a key for", List(Text(FieldTitle, u"New title")),
         KeyedMeta({kTitle, "com.apple.quicktime.genre", kMake},
                   {{1, "New title"}, {2, "Old genre"}, {3, "Apple"}})},
        {"a title removed takes its key with it", List(Cleared(FieldTitle)),
         KeyedMeta({"com.apple.quicktime.genre", kMake}, {{1, "Old genre"}, {2, "Apple"}})},
        // The list stores a genre of the standard table by its index: the key takes its name.
        {"a genre stored by its index", List(Text(FieldGenre, u"Rock")),
         KeyedMeta({kTitle, "com.apple.quicktime.genre", kMake},
                   {{1, "Clip"}, {2, "Rock"}, {3, "Apple"}})},
        {"an artist the file has no key for adds none", List(Text(FieldArtist, u"Artist")), before},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = MovieFile({Box("udta", {}, {before})});
        ASSERT_EQ(Commit(file, c.records, {}), TagResultOk);
        EXPECT_EQ(KeyedMetaOf(file), Build({c.after}));
        EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
    }
    // ffmpeg names its keys as its own tags: "title", "date"; its other keys are left alone.
    const Box ffmpeg =
        KeyedMeta({"title", "date", "encoder"}, {{1, "Clip"}, {2, "2019"}, {3, "Lavf"}});
    Bytes named = MovieFile({Box("udta", {}, {ffmpeg})});
    ASSERT_EQ(Commit(named, List(Text(FieldTitle, u"New title"), Text(FieldYear, u"2024")), {}),
              TagResultOk);
    EXPECT_EQ(KeyedMetaOf(named), Build({KeyedMeta({"title", "date", "encoder"},
                                                   {{1, "New title"}, {2, "2024"}, {3, "Lavf"}})}));
    // A key set by name wins over the field's twin.
    Bytes file = MovieFile({Box("udta", {}, {before})});
    StoredItemList stored;
    stored.push_back(KeyedSet(kTitle, "Keyed"));
    ASSERT_EQ(Commit(file, List(Text(FieldTitle, u"Listed")), stored), TagResultOk);
    EXPECT_EQ(KeyedMetaOf(file),
              Build({KeyedMeta({kTitle, "com.apple.quicktime.genre", kMake},
                               {{1, "Keyed"}, {2, "Old genre"}, {3, "Apple"}})}));
    EXPECT_EQ(TextOf(FirstOf(ReadAll(file), FieldTitle)), u"Listed");
}

// A meta whose items or keys cannot be renumbered safely is left as it is, and so is the file.
TEST(KeyedWriter, LayoutsThatCannotBeRebuiltAreRefused) {
    const Box misshapenKeys("meta", FullHeader(),
                            {Box("hdlr", Cat({FullHeader(), U32(0), Str("mdta"), Zeros(13)})),
                             Box("keys", Cat({FullHeader(), U32(2),  // two keys announced
                                              U32(8 + uint32_t(kTitle.size())), Str("mdta"),
                                              Str(kTitle)})),  // one there
                             Box("ilst", {}, {})});
    const struct {
        const char* name;
        Box meta;
    } cases[] = {
        {"an item whose index names no key", KeyedMeta({kTitle}, {{1, "Clip"}, {2, "Orphan"}})},
        {"an item of index 0", KeyedMeta({kTitle}, {{0, "Zero"}})},
        {"a keys box that announces more keys than it holds", misshapenKeys},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = MovieFile({c.meta});
        const Bytes before = file;
        StoredItemList stored;
        stored.push_back(KeyedSet(kCustom, "Custom"));
        EXPECT_EQ(Commit(file, {}, stored), TagResultInvalidData);
        EXPECT_EQ(file, before);
    }
}

}  // namespace
}  // namespace mp4tag::test
