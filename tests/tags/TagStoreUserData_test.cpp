// The udta's texts in the item table: 3GPP asset boxes and QuickTime's © text lists, listed
// under the type udta by box type and language, changed and removed by a commit that touches
// no other byte of the udta.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "mp4/metadata/Reader.h"
#include "mp4/metadata/UserDataItems.h"
#include "server/HostBuffers.h"
#include "tags/StoreSupport.h"
#include "tags/TagStore.h"

namespace mp4tag::test {
namespace {

constexpr uint16_t kEng = 0x15C7;
constexpr uint16_t kFra = 0x1A41;
constexpr uint16_t kUnd = 0x55C4;
const Bytes kMedia = Str("media bytes that must not move out from under their offsets");

Box Asset(const std::string& type, uint16_t language, const std::string& text) {
    return Box(type, Cat({FullHeader(), U16(language), Str(text), U8(0)}));
}

// A QuickTime text list: each entry a length, a language and the text.
Box QuickTimeText(const std::string& type,
                  const std::vector<std::pair<uint16_t, std::string>>& entries) {
    Bytes body;
    for (const auto& [language, text] : entries)
        Append(body, Cat({U16(uint16_t(text.size())), U16(language), Str(text)}));
    return Box(type, body);
}

// ftyp, a movie with a sound track whose one chunk is the media behind the movie, the udta
// given, then the media. The chunk offset is found by building the file once. trackUdta: a udta
// of the track's own, behind its mdia.
Bytes Movie(const Box& udta, const std::optional<Box>& trackUdta = std::nullopt) {
    auto build = [&](uint32_t offset) {
        Box track = Trak("soun", {offset});
        if (trackUdta)
            track.children.push_back(*trackUdta);
        return Build({Box("ftyp", Str("3gp4")), Box("moov", {}, {Mvhd(1000, 5000), track, udta}),
                      Box("mdat", kMedia)});
    };
    const Bytes first = build(0);
    return build(uint32_t(first.size() - kMedia.size()));
}

// The offset of the file's one chunk, as its offset table holds it.
uint32_t ChunkOffset(const Bytes& file) {
    const std::string stco = "stco";
    const auto at = std::search(file.begin(), file.end(), stco.begin(), stco.end());
    return U32At(file, size_t(at - file.begin()) + 12);
}

// The boxes of the movie's udta boxes, each whole, in file order.
std::vector<Bytes> UdtaChildren(const Bytes& file) {
    std::vector<Bytes> children;
    auto walk = [&](size_t from, size_t to, auto&& each) {
        for (size_t at = from; at + 8 <= to;) {
            const uint32_t size = U32At(file, at);
            if (size < 8 || size > to - at)
                break;
            each(at, size, std::string(file.begin() + at + 4, file.begin() + at + 8));
            at += size;
        }
    };
    walk(0, file.size(), [&](size_t at, uint32_t size, const std::string& type) {
        if (type != "moov")
            return;
        walk(at + 8, at + size, [&](size_t in, uint32_t inner, const std::string& child) {
            if (child != "udta")
                return;
            walk(in + 8, in + inner, [&](size_t box, uint32_t length, const std::string&) {
                children.emplace_back(file.begin() + box, file.begin() + box + length);
            });
        });
    });
    return children;
}

ItemKey Key(const char16_t* name, const char16_t* language) {
    ItemKey key;
    EXPECT_EQ(TagStore::MakeKey(kItemUserData, language, name, key), TagResultOk);
    return key;
}

std::u16string Text(TagStore& store, const ItemKey& key, uint32_t index = 0) {
    uint32_t kind = 0;
    Bytes bytes;
    if (store.GetItemValue(key, index, kind, bytes) != TagResultOk || kind != DataKindText)
        return u"(none)";
    std::u16string text(bytes.size() / 2, u'\0');
    if (!bytes.empty())
        std::memcpy(text.data(), bytes.data(), bytes.size());
    return text;
}

uint32_t Number(TagStore& store, const ItemKey& key, uint32_t index) {
    uint32_t kind = 0;
    Bytes bytes;
    uint32_t number = 0xFFFFFFFF;
    if (store.GetItemValue(key, index, kind, bytes) == TagResultOk && kind == DataKindInteger &&
        bytes.size() == 4)
        std::memcpy(&number, bytes.data(), 4);
    return number;
}

TagResult SetItemText(TagStore& store, const ItemKey& key, const std::u16string& text) {
    return store.SetItem(key, DataKindText, BytesOf(text));
}

// A .3gp's asset boxes and a .mov's text list beside an item list with its own ©nam.
Bytes Tagged() {
    return Movie(
        Box("udta", {},
            {Asset("titl", kEng, "Asset title"),
             QuickTimeText("\xA9nam", {{kUnd, "QuickTime title"}, {kFra, "Titre"}}),
             Box("yrrc", Cat({FullHeader(), U16(2021)})),
             Box("loci", Cat({FullHeader(), U16(kFra), Str("Paris"), U8(0), U8(1),  // role: real
                              U32(0x00025A2A), U32(0x0030DB4A), U32(0),             // lon, lat, alt
                              Str("earth"), U8(0), U8(0)})),
             Box("meta", FullHeader(),
                 {MetadataHandler(), Box("ilst", {}, {Item("\xA9nam", 1, Str("List title"))})})}));
}

TEST(TagStoreUserData, ListsTheTextsBesideTheListWithoutTakingItsKeys) {
    LoadedStore loaded(Tagged());
    ASSERT_EQ(loaded.result, TagResultOk);
    TagStore& store = *loaded.store;
    uint32_t count = 0;
    ASSERT_EQ(store.ItemCount(count), TagResultOk);
    ASSERT_EQ(count, 6u);  // the list's ©nam, titl, ©nam und and fra, yrrc, loci
    std::vector<std::pair<std::string, std::string>> names;
    for (uint32_t i = 0; i < count; ++i) {
        const StoredItem* item = nullptr;
        ASSERT_EQ(store.ItemAt(i, item), TagResultOk);
        if (item->key.type == kItemUserData)
            names.emplace_back(item->key.name, item->key.mean);
    }
    const std::vector<std::pair<std::string, std::string>> expected = {{"titl", "eng"},
                                                                       {"\xC2\xA9nam", "und"},
                                                                       {"\xC2\xA9nam", "fra"},
                                                                       {"yrrc", ""},
                                                                       {"loci", "fra"}};
    EXPECT_EQ(names, expected);

    EXPECT_EQ(Text(store, Key(u"titl", u"eng")), u"Asset title");
    EXPECT_EQ(Text(store, Key(u"\u00A9nam", nullptr)), u"QuickTime title");
    EXPECT_EQ(Text(store, Key(u"\u00A9nam", u"fra")), u"Titre");
    EXPECT_EQ(Number(store, Key(u"yrrc", nullptr), 0), 2021u);
    const ItemKey place = Key(u"loci", u"fra");
    EXPECT_EQ(Text(store, place, 0), u"Paris");
    EXPECT_EQ(Number(store, place, 1), 1u);
    EXPECT_EQ(Text(store, place, 2), u"2.352203");
    EXPECT_EQ(Text(store, place, 3), u"48.856598");
    EXPECT_EQ(Text(store, place, 4), u"0");
    EXPECT_EQ(Text(store, place, 5), u"earth");
    EXPECT_EQ(Text(store, place, 6), u"");
    // The list's item and the host's title field are the list's own.
    EXPECT_EQ(Text(store, ItemKey{FourCC("\xA9nam"), {}, {}}), u"List title");
    EXPECT_EQ(TextOf(Get(store, FieldTitle)), u"List title");
}

TEST(TagStoreUserData, KeysAreCheckedAndSpeltAsTheTableListsThem) {
    ItemKey key;
    EXPECT_EQ(TagStore::MakeKey(kItemUserData, nullptr, u"titl", key), TagResultOk);
    EXPECT_EQ(key.mean, "und");
    EXPECT_EQ(TagStore::MakeKey(kItemUserData, u"00", u"\u00A9day", key), TagResultOk);
    EXPECT_EQ(key.mean, "0");  // Macintosh English
    EXPECT_EQ(TagStore::MakeKey(kItemUserData, u"eng", u"yrrc", key), TagResultInvalidData);
    EXPECT_EQ(TagStore::MakeKey(kItemUserData, u"english", u"titl", key), TagResultInvalidData);
    EXPECT_EQ(TagStore::MakeKey(kItemUserData, u"ENG", u"titl", key), TagResultInvalidData);
    EXPECT_EQ(TagStore::MakeKey(kItemUserData, nullptr, u"meta", key), TagResultInvalidData);
    EXPECT_EQ(TagStore::MakeKey(kItemUserData, nullptr, nullptr, key), TagResultInvalidData);
}

// Only the changed box is written; every other box of the udta keeps its bytes, and the media
// behind the grown movie is still where its chunk offset points.
TEST(TagStoreUserData, ACommitRewritesOnlyTheChangedBoxes) {
    LoadedStore loaded(Tagged());
    ASSERT_EQ(loaded.result, TagResultOk);
    const std::vector<Bytes> before = UdtaChildren(loaded.file.Read());
    TagStore& store = *loaded.store;
    ASSERT_EQ(SetItemText(store, Key(u"titl", u"eng"), u"A much longer asset title"), TagResultOk);
    ASSERT_EQ(store.RemoveItem(Key(u"\u00A9nam", u"fra")), TagResultOk);
    ASSERT_EQ(store.Save(), TagResultOk);

    const Bytes file = loaded.file.Read();
    EXPECT_EQ(ChunkOf(file, kMedia), kMedia);
    const std::vector<Bytes> after = UdtaChildren(file);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[0], Build(Asset("titl", kEng, "A much longer asset title")));
    // The other language's entry keeps its bytes.
    EXPECT_EQ(after[1], Build(QuickTimeText("\xA9nam", {{kUnd, "QuickTime title"}})));
    for (size_t i = 2; i < before.size(); ++i)
        EXPECT_EQ(after[i], before[i]) << i;

    std::unique_ptr<TagStore> again;
    ASSERT_EQ(TagStore::Open(loaded.file.Path16().c_str(), again), TagResultOk);
    EXPECT_EQ(Text(*again, Key(u"titl", u"eng")), u"A much longer asset title");
    EXPECT_EQ(Text(*again, Key(u"\u00A9nam", u"fra")), u"(none)");
    EXPECT_EQ(Text(*again, ItemKey{FourCC("\xA9nam"), {}, {}}), u"List title");
}

// On a moov-first file with free room, texts grow, shrink and go without moving the media: the
// room comes from the free box behind the list and goes back to it; an item held in two boxes
// (the first rewritten, the second removed) takes and gives room around the free box between
// them. A text larger than the room moves the media once, its chunk offset with it.
TEST(TagStoreUserData, TextsTakeTheRoomOfTheFreeBoxBesideThem) {
    const Bytes original =
        Movie(Box("udta", {},
                  {Asset("titl", kEng, "One"), Box("free", Zeros(92)), Asset("titl", kEng, "Two"),
                   Box("meta", FullHeader(),
                       {MetadataHandler(), Box("ilst", {}, {Item("\xA9nam", 1, Str("List title"))}),
                        Box("free", Zeros(492))})}));
    const uint32_t chunk = ChunkOffset(original);
    LoadedStore loaded(original);
    ASSERT_EQ(loaded.result, TagResultOk);
    ASSERT_EQ(SetItemText(*loaded.store, Key(u"titl", u"eng"), u"Longer title"), TagResultOk);
    ASSERT_EQ(loaded.store->Save(), TagResultOk);
    Bytes file = loaded.file.Read();
    EXPECT_EQ(ChunkOffset(file), chunk);
    EXPECT_EQ(ChunkOf(file, kMedia), kMedia);
    EXPECT_EQ(file.size(), original.size());
    std::vector<Bytes> children = UdtaChildren(file);
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0], Build(Asset("titl", kEng, "Longer title")));
    // The removed box (18 bytes) joined the free box, the grown one (by 9) took from it.
    EXPECT_EQ(children[1], Build(Box("free", Zeros(92 + 18 - 9))));
    EXPECT_EQ(children[2], UdtaChildren(original)[3]);  // the list's meta, its free box too

    ASSERT_EQ(loaded.store->RemoveItem(Key(u"titl", u"eng")), TagResultOk);
    ASSERT_EQ(loaded.store->Save(), TagResultOk);
    file = loaded.file.Read();
    EXPECT_EQ(ChunkOffset(file), chunk);
    children = UdtaChildren(file);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0], Build(Box("free", Zeros(92 + 18 - 9 + 27))));

    ASSERT_EQ(SetItemText(*loaded.store, Key(u"dscp", u"eng"), std::u16string(1000, u'd')),
              TagResultOk);
    ASSERT_EQ(loaded.store->Save(), TagResultOk);
    file = loaded.file.Read();
    EXPECT_GT(ChunkOffset(file), chunk);
    EXPECT_EQ(ChunkOf(file, kMedia), kMedia);
    std::unique_ptr<TagStore> again;
    ASSERT_EQ(TagStore::Open(loaded.file.Path16().c_str(), again), TagResultOk);
    EXPECT_EQ(Text(*again, Key(u"dscp", u"eng")), std::u16string(1000, u'd'));
    EXPECT_EQ(Text(*again, ItemKey{FourCC("\xA9nam"), {}, {}}), u"List title");
}

// An item's edits are made from the back: the removal of its second box does not give its room
// to the free box in front of the first, whose bytes the rewrite of the first still expects
// where they were; that rewrite then takes its room from the free box in front of it.
TEST(TagStoreUserData, AnEditKeepsTheBytesOfTheEditsInFrontInPlace) {
    const Box meta("meta", FullHeader(),
                   {MetadataHandler(), Box("ilst", {}, {Item("\xA9nam", 1, Str("List title"))}),
                    Box("free", Zeros(492))});
    LoadedStore loaded(Movie(Box(
        "udta", {},
        {Box("free", Zeros(92)), Asset("titl", kEng, "One"), Asset("titl", kEng, "Two"), meta})));
    ASSERT_EQ(loaded.result, TagResultOk);
    const uint32_t chunk = ChunkOffset(loaded.file.Read());
    ASSERT_EQ(SetItemText(*loaded.store, Key(u"titl", u"eng"), u"Longer title"), TagResultOk);
    ASSERT_EQ(loaded.store->Save(), TagResultOk);
    const Bytes file = loaded.file.Read();
    EXPECT_EQ(ChunkOffset(file), chunk);
    EXPECT_EQ(
        UdtaChildren(file),
        (std::vector<Bytes>{
            Build(Box("free", Zeros(92 - 9))), Build(Asset("titl", kEng, "Longer title")),
            Build(Box("meta", FullHeader(),
                      {MetadataHandler(), Box("ilst", {}, {Item("\xA9nam", 1, Str("List title"))}),
                       Box("free", Zeros(492 + 18))}))}));
}

// Several values make the fields of one box: albm's track number behind its text, kywd's
// keywords; a removed last entry takes its box with it.
TEST(TagStoreUserData, SeveralValuesMakeOneBox) {
    LoadedStore loaded(Tagged());
    ASSERT_EQ(loaded.result, TagResultOk);
    TagStore& store = *loaded.store;
    const ItemKey album = Key(u"albm", u"eng");
    ASSERT_EQ(SetItemText(store, album, u"Album"), TagResultOk);
    const uint32_t track = 7;
    ASSERT_EQ(store.AddItemValue(album, DataKindInteger,
                                 {reinterpret_cast<const uint8_t*>(&track), sizeof track}),
              TagResultOk);
    const ItemKey keywords = Key(u"kywd", u"fra");
    ASSERT_EQ(SetItemText(store, keywords, u"un"), TagResultOk);
    ASSERT_EQ(store.AddItemValue(keywords, DataKindText, BytesOf(u"deux")), TagResultOk);
    ASSERT_EQ(store.RemoveItem(Key(u"\u00A9nam", u"und")), TagResultOk);
    ASSERT_EQ(store.RemoveItem(Key(u"\u00A9nam", u"fra")), TagResultOk);
    ASSERT_EQ(store.Save(), TagResultOk);

    const std::vector<Bytes> children = UdtaChildren(loaded.file.Read());
    auto holds = [&](const Bytes& box) {
        return std::find(children.begin(), children.end(), box) != children.end();
    };
    EXPECT_TRUE(holds(Build(Box(
        "albm", Cat({FullHeader(), U16(kEng), Str("Album"), U8(0), U8(7)})))));  // the track number
    EXPECT_TRUE(
        holds(Build(Box("kywd", Cat({FullHeader(), U16(kFra), U8(2),  // two keywords
                                     U8(3), Str("un"), U8(0), U8(5), Str("deux"), U8(0)})))));
    for (const Bytes& child : children)
        EXPECT_NE(std::string(child.begin() + 4, child.begin() + 8), "\xA9nam");
    EXPECT_EQ(ChunkOf(loaded.file.Read(), kMedia), kMedia);
}

// A movie without a udta gets one holding the box alone (no meta, no list); a udta that ends
// in QuickTime's four zero bytes takes a new box in front of its others.
TEST(TagStoreUserData, NewBoxesGoWhereNoOtherBoxMustChange) {
    {
        LoadedStore loaded(Movie(Box("free", Bytes(8, 0))));
        ASSERT_EQ(loaded.result, TagResultOk);
        ASSERT_EQ(SetItemText(*loaded.store, Key(u"\u00A9nam", nullptr), u"Name"), TagResultOk);
        ASSERT_EQ(loaded.store->Save(), TagResultOk);
        const Bytes file = loaded.file.Read();
        EXPECT_EQ(UdtaChildren(file),
                  std::vector<Bytes>{Build(QuickTimeText("\xA9nam", {{kUnd, "Name"}}))});
        EXPECT_EQ(ChunkOf(file, kMedia), kMedia);
    }
    {
        Box udta("udta", {},
                 {QuickTimeText("\xA9"
                                "day",
                                {{0, "2020"}})});
        udta.Trailer(Bytes(4, 0));
        LoadedStore loaded(Movie(udta));
        ASSERT_EQ(loaded.result, TagResultOk);
        ASSERT_EQ(SetItemText(*loaded.store, Key(u"titl", u"eng"), u"Title"), TagResultOk);
        ASSERT_EQ(loaded.store->Save(), TagResultOk);
        const Bytes file = loaded.file.Read();
        const std::vector<Bytes> children = UdtaChildren(file);
        ASSERT_EQ(children.size(), 2u);
        EXPECT_EQ(children[0], Build(Asset("titl", kEng, "Title")));
        EXPECT_EQ(children[1], Build(QuickTimeText("\xA9"
                                                   "day",
                                                   {{0, "2020"}})));
        EXPECT_EQ(ChunkOf(file, kMedia), kMedia);
    }
}

// Values that make no box of the type are refused when set, and nothing is written.
TEST(TagStoreUserData, RefusesValuesTheBoxCannotHold) {
    LoadedStore loaded(Tagged());
    ASSERT_EQ(loaded.result, TagResultOk);
    TagStore& store = *loaded.store;
    const Bytes original = loaded.file.Read();
    EXPECT_EQ(SetItemText(store, Key(u"yrrc", nullptr), u"last year"), TagResultInvalidData);
    EXPECT_EQ(SetItemText(store, Key(u"yrrc", nullptr), u"65536"), TagResultInvalidData);
    const ItemKey album = Key(u"albm", u"eng");
    ASSERT_EQ(SetItemText(store, album, u"Album"), TagResultOk);
    EXPECT_EQ(store.AddItemValue(album, DataKindText, BytesOf(u"300")), TagResultInvalidData);
    EXPECT_EQ(store.AddItemValue(album, DataKindText, BytesOf(u"3")), TagResultOk);
    EXPECT_EQ(store.AddItemValue(album, DataKindText, BytesOf(u"4")), TagResultInvalidData);
    const ItemKey rating = Key(u"rtng", u"eng");
    ASSERT_EQ(SetItemText(store, rating, u"Teens"), TagResultOk);
    EXPECT_EQ(store.AddItemValue(rating, DataKindText, BytesOf(u"MPAAA")), TagResultInvalidData);
    EXPECT_EQ(store.AddItemValue(rating, DataKindBinary, Bytes{1, 2, 3, 4}), TagResultInvalidData);
    EXPECT_EQ(store.AddItemValue(Key(u"\u00A9nam", nullptr), DataKindBinary, Bytes{1}),
              TagResultInvalidData);
    // An asset box ends its strings with a zero, which would cut such a text where it stands.
    const std::u16string withZero(u"AB\0CD", 5);
    EXPECT_EQ(SetItemText(store, Key(u"titl", u"eng"), withZero), TagResultInvalidData);
    EXPECT_EQ(SetItemText(store, Key(u"loci", u"eng"), withZero), TagResultInvalidData);
    const ItemKey keywords = Key(u"kywd", u"eng");
    ASSERT_EQ(SetItemText(store, keywords, u"one"), TagResultOk);
    EXPECT_EQ(store.AddItemValue(keywords, DataKindText, BytesOf(withZero)), TagResultInvalidData);
    EXPECT_EQ(loaded.file.Read(), original);
}

// A string stored as UTF-16 is written back as UTF-16; a change of the list alone leaves
// every text box as it is, and one of the texts alone leaves the list's meta as it is.
TEST(TagStoreUserData, KeepsWhatItDoesNotChange) {
    const Box utf16("perf", Cat({FullHeader(), U16(kEng), Bytes{0xFE, 0xFF, 0, 'A', 0, 0}}));
    const Bytes file = Movie(
        Box("udta", {},
            {utf16, Asset("auth", kEng, "Author"),
             Box("meta", FullHeader(),
                 {MetadataHandler(), Box("ilst", {}, {Item("\xA9nam", 1, Str("List title"))})})}));
    {
        LoadedStore loaded(file);
        ASSERT_EQ(loaded.result, TagResultOk);
        ASSERT_EQ(SetItemText(*loaded.store, Key(u"perf", u"eng"), u"B\u00E9"), TagResultOk);
        ASSERT_EQ(loaded.store->Save(), TagResultOk);
        const std::vector<Bytes> children = UdtaChildren(loaded.file.Read());
        ASSERT_EQ(children.size(), 3u);
        EXPECT_EQ(children[0], Build(Box("perf", Cat({FullHeader(), U16(kEng),
                                                      Bytes{0xFE, 0xFF, 0, 'B', 0, 0xE9, 0, 0}}))));
        EXPECT_EQ(children[1], UdtaChildren(file)[1]);
        EXPECT_EQ(children[2], UdtaChildren(file)[2]);  // the meta, byte for byte
    }
    {
        LoadedStore loaded(file);
        ASSERT_EQ(loaded.result, TagResultOk);
        ASSERT_EQ(SetText(*loaded.store, FieldTitle, u"Another list title"), TagResultOk);
        ASSERT_EQ(loaded.store->Save(), TagResultOk);
        const std::vector<Bytes> children = UdtaChildren(loaded.file.Read());
        ASSERT_EQ(children.size(), 3u);
        EXPECT_EQ(children[0], UdtaChildren(file)[0]);
        EXPECT_EQ(children[1], UdtaChildren(file)[1]);
        EXPECT_EQ(ChunkOf(loaded.file.Read(), kMedia), kMedia);
    }
}

// Bytes that are no UTF-8 read as U+FFFD, as the list's texts do: the text is shown and can be
// replaced, and a commit of something else leaves its box as it was.
TEST(TagStoreUserData, TextsThatAreNoUtf8ReadWithReplacementCharacters) {
    const Bytes file = Movie(Box("udta", {},
                                 {Asset("titl", kEng, "T\xFFtle"),  // a byte no UTF-8 has
                                  QuickTimeText("\xA9nam", {{kUnd, "Q\xFF"}})}));
    {
        LoadedStore loaded(file);
        ASSERT_EQ(loaded.result, TagResultOk);
        TagStore& store = *loaded.store;
        EXPECT_EQ(Text(store, Key(u"titl", u"eng")), u"T\uFFFDtle");
        EXPECT_EQ(Text(store, Key(u"\u00A9nam", nullptr)), u"Q\uFFFD");
        ASSERT_EQ(SetText(store, FieldTitle, u"List title"), TagResultOk);
        ASSERT_EQ(store.Save(), TagResultOk);
        const std::vector<Bytes> children = UdtaChildren(loaded.file.Read());
        ASSERT_GE(children.size(), 2u);
        for (size_t i = 0; i < 2; ++i)
            EXPECT_EQ(children[i], UdtaChildren(file)[i]) << i;
    }
    LoadedStore loaded(file);
    ASSERT_EQ(loaded.result, TagResultOk);
    ASSERT_EQ(SetItemText(*loaded.store, Key(u"titl", u"eng"), u"Title"), TagResultOk);
    ASSERT_EQ(loaded.store->Save(), TagResultOk);
    EXPECT_EQ(UdtaChildren(loaded.file.Read())[0], Build(Asset("titl", kEng, "Title")));
}

// A track's udta names the track, not the movie: its texts are no items of the table, and a
// commit of the movie's texts leaves them as they are.
TEST(TagStoreUserData, TheTextsOfATrackAreLeftToTheTrack) {
    const Box trackUdta(
        "udta", {},
        {Asset("titl", kEng, "Track title"), QuickTimeText("\xA9nam", {{kUnd, "Track name"}})});
    const Bytes file = Movie(Box("udta", {}, {Asset("titl", kEng, "Movie title")}), trackUdta);
    LoadedStore loaded(file);
    ASSERT_EQ(loaded.result, TagResultOk);
    TagStore& store = *loaded.store;
    EXPECT_EQ(Text(store, Key(u"titl", u"eng")), u"Movie title");
    EXPECT_EQ(Text(store, Key(u"\u00A9nam", nullptr)), u"(none)");
    ASSERT_EQ(SetItemText(store, Key(u"titl", u"eng"), u"A longer movie title"), TagResultOk);
    ASSERT_EQ(SetItemText(store, Key(u"\u00A9nam", nullptr), u"Movie name"), TagResultOk);
    ASSERT_EQ(store.Save(), TagResultOk);
    const Bytes after = loaded.file.Read();
    const Bytes track = Build(trackUdta);
    EXPECT_NE(std::search(after.begin(), after.end(), track.begin(), track.end()), after.end());
    EXPECT_EQ(ChunkOf(after, kMedia), kMedia);
    std::unique_ptr<TagStore> again;
    ASSERT_EQ(TagStore::Open(loaded.file.Path16().c_str(), again), TagResultOk);
    EXPECT_EQ(Text(*again, Key(u"titl", u"eng")), u"A longer movie title");
    EXPECT_EQ(Text(*again, Key(u"\u00A9nam", nullptr)), u"Movie name");
}

// A QuickTime text under a Macintosh language code is Mac OS Roman, as ffmpeg and exiftool read
// it; a text set under one is written so, and one Mac OS Roman cannot hold is refused.
TEST(TagStoreUserData, MacintoshLanguageTextsAreMacRoman) {
    const Box name = QuickTimeText("\xA9nam", {{0, "\x8Et\x8E \xDB"},  // "été €" in Mac OS Roman
                                               {kUnd, "\xC3\xA9t\xC3\xA9"}});  // UTF-8
    LoadedStore loaded(Movie(Box("udta", {}, {name})));
    ASSERT_EQ(loaded.result, TagResultOk);
    TagStore& store = *loaded.store;
    EXPECT_EQ(Text(store, Key(u"\u00A9nam", u"0")), u"\u00E9t\u00E9 \u20AC");
    EXPECT_EQ(Text(store, Key(u"\u00A9nam", u"und")), u"\u00E9t\u00E9");
    EXPECT_EQ(SetItemText(store, Key(u"\u00A9nam", u"0"), u"\u65E5\u672C"), TagResultInvalidData);
    ASSERT_EQ(SetItemText(store, Key(u"\u00A9nam", u"0"), u"Cr\u00E8me \u03A9"), TagResultOk);
    ASSERT_EQ(store.Save(), TagResultOk);
    EXPECT_EQ(UdtaChildren(loaded.file.Read()),
              std::vector<Bytes>{Build(
                  QuickTimeText("\xA9nam", {{0, "Cr\x8Fme \xBD"}, {kUnd, "\xC3\xA9t\xC3\xA9"}}))});
}

// Beside a list too large for Open to keep whole (its walk gives the table), the texts are
// listed all the same, and a commit of one of them leaves the large list where it was.
TEST(TagStoreUserData, TextsBesideALargeListAreListedAndWritten) {
    const Bytes cover(kLargestReadBlob + 1000, 0xD8);
    LoadedStore loaded(
        Movie(Box("udta", {},
                  {Asset("titl", kEng, "Asset title"),
                   Box("meta", FullHeader(),
                       {MetadataHandler(), Box("ilst", {}, {Item("covr", 13, cover)})})})));
    ASSERT_EQ(loaded.result, TagResultOk);
    TagStore& store = *loaded.store;
    uint32_t count = 0;
    ASSERT_EQ(store.ItemCount(count), TagResultOk);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Text(store, Key(u"titl", u"eng")), u"Asset title");
    ASSERT_EQ(SetItemText(store, Key(u"titl", u"eng"), u"Another"), TagResultOk);
    ASSERT_EQ(store.Save(), TagResultOk);
    const std::vector<Bytes> children = UdtaChildren(loaded.file.Read());
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0], Build(Asset("titl", kEng, "Another")));
    EXPECT_NE(std::search(children[1].begin(), children[1].end(), cover.begin(), cover.end()),
              children[1].end());
    EXPECT_EQ(ChunkOf(loaded.file.Read(), kMedia), kMedia);
}

}  // namespace
}  // namespace mp4tag::test
