// The item table of the built module: found beside ITagPlugin (also aggregated), every item as
// stored, named and freeform items in the layouts other writers use, every picture of covr, and
// changes that join ITagPlugin's in one commit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "server/PluginHost.h"

namespace mp4tag::test {
namespace {

// Checks the item table by what it answers and by the bytes that end up in the file. A typical
// test opens a copy of a sample, changes items through ITagPluginItems and fields through
// ITagPlugin, commits through ITagPlugin and opens again, so that the values read back have passed
// through the file. Both tables work on one object and one set of pending changes, which is why
// the order of their calls matters. Helpers fetch a value in two calls, first for its length and
// then for its bytes, and StoredBox looks up the written box without the module's help.
struct ReleaseItems {
    void operator()(ITagPluginItems* items) const { items->Release(); }
};
using ItemsPtr = std::unique_ptr<ITagPluginItems, ReleaseItems>;

// The reference that QueryInterface counted passes to the returned pointer, which releases it at
// its end. It keeps the object alive on its own, so it has to be dropped before a test expects the
// object to be gone.
ItemsPtr ItemsOf(ITagPlugin* plugin) {
    void* found = nullptr;
    EXPECT_EQ(plugin->QueryInterface(kIidITagPluginItems, &found), S_OK);
    return ItemsPtr(static_cast<ITagPluginItems*>(found));
}

// Packs four characters as a box header stores them, the first one highest: "trkn" gives
// 0x74726B6E. The parameter takes five chars because a literal ends in a zero. Going through
// uint8_t matters for 0xA9, which is negative where char is signed and would otherwise fill the
// upper bits with ones.
constexpr uint32_t Type(const char (&text)[5]) {
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

// For plain items, which are known by their type alone. Freeform and keyed items need a name as
// well, and a key made here is refused for them.
TagItemKey Key(uint32_t type) {
    return TagItemKey{type, nullptr, nullptr};
}

// Copies a value just as it lies in memory, so numbers keep the machine's byte order. That is the
// form in which the host passes them, not the big-endian form of the file.
std::vector<uint8_t> Bytes(const void* data, size_t length) {
    const auto* begin = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(begin, begin + length);
}

// Two bytes per unit and no terminator, the same length that ByteLength gives to a setter, so the
// result can be compared directly with a text read back.
std::vector<uint8_t> Utf16(const std::u16string& text) {
    return Bytes(text.data(), text.size() * 2);
}

// The value of an item: its kind and bytes; result tells whether there is one.
std::vector<uint8_t> GetItem(ITagPluginItems* items, const TagItemKey& key, uint32_t& kind,
                             int32_t& result) {
    // With a null buffer the call tells kind and length only. If it fails, the empty vector looks
    // like an empty value, so a caller has to check result to tell the two apart. The second call
    // fills a buffer of just the reported size.
    uint32_t length = 0;
    result = items->GetItem(&key, &kind, nullptr, &length);
    if (result != TagResultOk)
        return {};
    std::vector<uint8_t> bytes(length);
    result = items->GetItem(&key, &kind, bytes.data(), &length);
    return bytes;
}

// The item box of the type as the file holds it, from its size field on; empty when absent.
std::vector<uint8_t> StoredBox(const std::vector<uint8_t>& file, uint32_t type) {
    const uint8_t name[4] = {uint8_t(type >> 24), uint8_t(type >> 16), uint8_t(type >> 8),
                             uint8_t(type)};
    // Looks for the four type bytes at any position instead of walking the boxes, so a match may
    // be chance. It counts only when a data or mean box follows and the size in front is
    // plausible. The search starts at 4 because the size field stands in the four bytes before the
    // type.
    for (size_t at = 4; at + 4 <= file.size(); ++at) {
        if (std::memcmp(file.data() + at, name, 4) != 0 || at + 8 > file.size())
            continue;
        // An item box holds a data box right behind its header.
        if (std::memcmp(file.data() + at + 8, "data", 4) != 0 &&
            std::memcmp(file.data() + at + 8, "mean", 4) != 0)
            continue;
        // The size counts the box from its own size field on, header included, so a value below 8
        // or an end past the file marks a chance match, and the search goes on. For a type found
        // at 100 with size 32, bytes 96 to 127 are returned.
        const uint32_t size = uint32_t(file[at - 4]) << 24 | uint32_t(file[at - 3]) << 16 |
                              uint32_t(file[at - 2]) << 8 | file[at - 1];
        if (size < 8 || at - 4 + size > file.size())
            continue;
        return std::vector<uint8_t>(file.begin() + std::ptrdiff_t(at - 4),
                                    file.begin() + std::ptrdiff_t(at - 4 + size));
    }
    return {};
}

// Holds one file, its path and the item table for a test. The table belongs to the plug-in object
// and not to an open file, so the pointer taken in OpenCopy stays in use after a commit and a new
// Open.
class TagPluginItems : public PluginTest {
  protected:
    // Works on a temporary copy, so commits never touch the sample. Storing the new copy destroys
    // the one held before, so a test that calls this twice closes the plug-in first. A failing
    // ASSERT leaves this helper but not the test that called it.
    void OpenCopy(const char* name = "aac_tagged.m4a") {
        file = std::make_unique<TempFile>(TempFile::CopyOf(DataFile(name)));
        path = file->Path().u16string();
        ASSERT_EQ(plugin->Open(Host(path)), TagResultOk);
        items = ItemsOf(plugin.get());
        ASSERT_NE(items, nullptr);
    }
    // Opening again makes the object read the file anew. Without it a later read could be answered
    // from the pending changes and would prove nothing about what was written.
    void CommitAndReopen() {
        ASSERT_EQ(plugin->Commit(), TagResultOk);
        ASSERT_EQ(plugin->Open(Host(path)), TagResultOk);
    }
    // Another object of the module commits a new title to the same file, changing it under
    // this one.
    void CommitTitleElsewhere() {
        // The second object is released when this returns, with its commit done. Callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE, since an ASSERT failing in here would otherwise let
        // them go on with an unchanged file.
        PluginPtr other = NewPlugin();
        ASSERT_EQ(other->Open(Host(path)), TagResultOk);
        const std::u16string title = u"theirs";
        ASSERT_EQ(other->SetField(FieldTitle, DataKindText, title.data(), ByteLength(title)),
                  TagResultOk);
        ASSERT_EQ(other->Commit(), TagResultOk);
    }
    void TearDown() override {
        // The table holds a reference to the plug-in object. As a member it would live until the
        // fixture is destroyed, which is after TearDown, so it is released by hand before the base
        // class ends its part.
        items.reset();
        PluginTest::TearDown();
    }
    void ListsKeyedItems(bool largeList);

    std::unique_ptr<TempFile> file;
    std::u16string path;
    ItemsPtr items;
};

TEST_F(TagPluginItems, IsATableOfTheSameObject) {
    ItemsPtr table = ItemsOf(plugin.get());
    ASSERT_NE(table, nullptr);
    void* back = nullptr;
    ASSERT_EQ(table->QueryInterface(kIidITagPlugin, &back), S_OK);
    EXPECT_EQ(back, plugin.get());
    // Gives back the reference that came with `back`, which is the same pointer as plugin. Left
    // out, the AddRef below would count 4.
    plugin->Release();
    void* control = nullptr;
    ASSERT_EQ(table->QueryInterface(kIidITagPluginControl, &control), S_OK);
    static_cast<IUnknown*>(control)->Release();
    EXPECT_EQ(table->AddRef(), 3u);
    EXPECT_EQ(table->Release(), 2u);
    // Nothing open: nothing to list or change.
    uint32_t count = 7;
    EXPECT_EQ(table->GetItemCount(&count), TagResultNotFound);
    const TagItemKey key = Key(Type("cpil"));
    const uint8_t one = 1;
    // Key and value are both acceptable for cpil, so the refusal can come only from there being no
    // open file.
    EXPECT_EQ(table->SetItem(&key, DataKindInteger, &one, 1), TagResultNotFound);
}

TEST(TagPluginItemsAggregated, CountsAndAsksOnTheOuterObject) {
    CountingOuter outer;
    IUnknown* inner = CreateAggregated(&outer);
    ASSERT_NE(inner, nullptr);
    auto* table = TableOnOuter<ITagPluginItems>(inner, kIidITagPluginItems, outer);
    ASSERT_NE(table, nullptr);
    outer.Release();
    // The count returned is the outer object's, while the inner one has its own, which ends with
    // the Release below. Once that reaches 0, the module holds no object and may be unloaded.
    EXPECT_EQ(table->Release(), 1u);
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_F(TagPluginItems, ListsEveryItemInFileOrder) {
    OpenCopy();
    uint32_t count = 0;
    ASSERT_EQ(items->GetItemCount(&count), TagResultOk);
    // Some literals are split because a hex escape takes in every hex digit that follows: "\xA9"
    // directly before "ART", "alb" or "day" would swallow the A, the a or the d. The letters n, w,
    // g and l are no hex digits, so those names stay whole.
    const std::vector<uint32_t> types = {Type("\xA9nam"),
                                         Type("\xA9"
                                              "ART"),
                                         Type("aART"),
                                         Type("\xA9wrt"),
                                         Type("\xA9"
                                              "alb"),
                                         Type("\xA9"
                                              "day"),
                                         Type("\xA9gen"),
                                         Type("\xA9lyr"),
                                         Type("trkn")};
    ASSERT_EQ(count, types.size());
    for (uint32_t i = 0; i < count; ++i) {
        TagItemInfo info{};
        info.recordSize = sizeof info;
        ASSERT_EQ(items->GetItemInfo(i, &info), TagResultOk);
        EXPECT_EQ(info.type, types[i]) << i;
        EXPECT_EQ(info.dataCount, 1u) << i;
        EXPECT_EQ(info.dataType, info.type == Type("trkn") ? 0u : 1u) << i;
        // The least an item with one value takes: 8 bytes of item header, then a data box with 8
        // bytes of header, 4 of indicator and 4 of locale. The value itself comes on top.
        EXPECT_GE(info.size, 24u) << i;
    }
    TagItemInfo info{};
    info.recordSize = sizeof info;
    // Valid indexes run from 0 to count - 1, so count is the first one past the end. It gives not
    // found, whereas a wrong record size below is invalid data even for a good index.
    EXPECT_EQ(items->GetItemInfo(count, &info), TagResultNotFound);
    info.recordSize = 16;
    EXPECT_EQ(items->GetItemInfo(0, &info), TagResultInvalidData);
}

// Each value as the host passes it, and the item box other writers store and read for it.
TEST_F(TagPluginItems, NamedItemsAreWrittenInTheLayoutsPeersUse) {
    OpenCopy();
    // In memory the pair is two 32-bit numbers, 8 bytes. The file also takes 8 bytes but lays them
    // out differently: two empty bytes, the number and the total as 16-bit big-endian values, then
    // two more empty bytes.
    const TagNumberPair disc{1, 2};
    const TagNumberPair track{3, 14};
    const uint8_t yes = 1;
    // Passed as four bytes but stored in one: the expected payload is the single byte 9, so the
    // width comes from the item's type and not from the length given.
    const uint32_t movie = 9;
    const std::u16string comment = u"Ein Kommentar \u00e4";
    struct Case {
        uint32_t type;
        uint32_t kind;
        std::vector<uint8_t> value;
        std::vector<uint8_t> payload;  // behind the data box's indicator and locale
        uint32_t indicator;
    } cases[] = {
        {Type("disk"), DataKindNumberPair, Bytes(&disc, 8), {0, 0, 0, 1, 0, 2, 0, 0}, 0},
        {Type("trkn"), DataKindNumberPair, Bytes(&track, 8), {0, 0, 0, 3, 0, 14, 0, 0}, 0},
        {Type("cpil"), DataKindInteger, Bytes(&yes, 1), {1}, 21},
        {Type("pgap"), DataKindInteger, Bytes(&yes, 1), {1}, 21},
        {Type("stik"), DataKindInteger, Bytes(&movie, 4), {9}, 21},
        {Type("\xA9"
              "cmt"),
         DataKindText,
         Utf16(comment),
         {'E', 'i', 'n', ' ', 'K', 'o', 'm', 'm', 'e', 'n', 't', 'a', 'r', ' ', 0xC3, 0xA4},
         1},
        {Type("soar"),
         DataKindText,
         Utf16(u"Band, The"),
         {'B', 'a', 'n', 'd', ',', ' ', 'T', 'h', 'e'},
         1},
    };
    // Everything is set before one commit, so the items must also not disturb each other. trkn is
    // already in the sample and is replaced, while the disk item and others are new to it.
    for (const Case& c : cases) {
        const TagItemKey key = Key(c.type);
        ASSERT_EQ(items->SetItem(&key, c.kind, c.value.data(), uint32_t(c.value.size())),
                  TagResultOk);
    }
    CommitAndReopen();
    const std::vector<uint8_t> stored = file->Read();
    for (const Case& c : cases) {
        const std::vector<uint8_t> box = StoredBox(stored, c.type);
        ASSERT_EQ(box.size(), 24 + c.payload.size()) << std::hex << c.type;
        EXPECT_EQ(std::vector<uint8_t>(box.begin() + 24, box.end()), c.payload) << c.type;
        // Byte 19 is the low byte of the data box's indicator: 8 bytes of item header and 8 of
        // data header come before its four bytes at 16 to 19. 1 marks UTF-8 text, 21 an integer
        // and 0 binary data such as the pairs.
        EXPECT_EQ(box[19], c.indicator) << c.type;
        uint32_t kind = 0;
        int32_t result = 0;
        const std::vector<uint8_t> back = GetItem(items.get(), Key(c.type), kind, result);
        ASSERT_EQ(result, TagResultOk);
        // An integer comes back as four bytes in the machine's order, however wide it was given or
        // stored, so cpil set with one byte returns four. The values used are below 256, so the
        // number can be compared with the first byte given.
        if (c.kind == DataKindInteger) {
            uint32_t number = 0;
            ASSERT_EQ(back.size(), 4u);
            std::memcpy(&number, back.data(), 4);
            EXPECT_EQ(number, c.value[0]) << c.type;
        } else {
            EXPECT_EQ(back, c.value) << c.type;
            EXPECT_EQ(kind, c.kind);
        }
    }
    // The track number of ITagPlugin is the pair's number; the other fields are as they were.
    int32_t result = 0;
    uint32_t kind = 0;
    uint16_t number = 0;
    uint32_t length = sizeof number;
    // The field is read into two bytes and holds the number alone; the total 14 of the pair can be
    // seen only through the item table.
    ASSERT_EQ(plugin->GetField(FieldTrackNumber, &kind, &number, &length), TagResultOk);
    EXPECT_EQ(number, 3);
    EXPECT_EQ(ReadText(plugin.get(), FieldTitle, result), u"Grüße aus Köln");
}

TEST_F(TagPluginItems, NumbersGivenAsTextTakeTheTypesForm) {
    OpenCopy();
    const std::u16string pair = u"2/5";
    const std::u16string flag = u"1";
    const TagItemKey disk = Key(Type("disk"));
    const TagItemKey cpil = Key(Type("cpil"));
    ASSERT_EQ(items->SetItem(&disk, DataKindText, pair.data(), ByteLength(pair)), TagResultOk);
    ASSERT_EQ(items->SetItem(&cpil, DataKindText, flag.data(), ByteLength(flag)), TagResultOk);
    CommitAndReopen();
    const std::vector<uint8_t> stored = file->Read();
    // 24 bytes of headers and the 8 of a pair: the text "2/5" was turned into numbers. Kept as
    // text it would have taken 27. The flag below likewise takes one byte, 24 + 1, with the
    // integer indicator.
    EXPECT_EQ(StoredBox(stored, Type("disk")).size(), 32u);
    const std::vector<uint8_t> compilation = StoredBox(stored, Type("cpil"));
    ASSERT_EQ(compilation.size(), 25u);
    EXPECT_EQ(compilation[24], 1);
    EXPECT_EQ(compilation[19], 21);
}

TEST_F(TagPluginItems, RefusesValuesTheTypeCannotTake) {
    OpenCopy();
    // Above 65535, the most that the 16-bit number in the file can hold. It must be refused and
    // not cut down to 4464.
    const TagNumberPair tooLarge{70000, 1};
    const uint32_t wide = 300;
    const std::u16string words = u"many";
    const uint8_t byte = 1;
    struct Case {
        uint32_t type;
        uint32_t kind;
        const void* data;
        uint32_t length;
    } cases[] = {
        {Type("disk"), DataKindNumberPair, &tooLarge, sizeof tooLarge},
        {Type("disk"), DataKindInteger, &wide, sizeof wide},
        {Type("cpil"), DataKindInteger, &wide, sizeof wide},  // one byte holds no 300
        {Type("cpil"), DataKindText, words.data(), ByteLength(words)},
        {Type("\xA9"
              "cmt"),
         DataKindInteger, &byte, 1},
        {Type("covr"), DataKindText, words.data(), ByteLength(words)},
        {Type("\xA9"
              "cmt"),
         DataKindText, nullptr, 0},
    };
    for (const Case& c : cases) {
        const TagItemKey key = Key(c.type);
        EXPECT_EQ(items->SetItem(&key, c.kind, c.data, c.length), TagResultInvalidData)
            << std::hex << c.type << " " << c.kind;
    }
    const std::u16string name = u"x";
    // Three keys that name no item: one without a type, a plain type that carries a name, and a
    // freeform type that lacks one. The value passed with them is an ordinary text, so the key is
    // what gets them refused.
    const TagItemKey noType{0, nullptr, nullptr};
    const TagItemKey namedPlain{Type("\xA9"
                                     "cmt"),
                                nullptr, reinterpret_cast<const TagChar*>(name.c_str())};
    const TagItemKey nameless{Type("----"), nullptr, nullptr};
    for (const TagItemKey& key : {noType, namedPlain, nameless})
        EXPECT_EQ(items->SetItem(&key, DataKindText, words.data(), ByteLength(words)),
                  TagResultInvalidData);
    EXPECT_EQ(items->SetItem(nullptr, DataKindText, words.data(), ByteLength(words)),
              TagResultInvalidData);
    // Nothing was taken: the commit leaves the file as it was.
    const std::vector<uint8_t> before = file->Read();
    // With no change pending the commit still succeeds, and comparing the whole file shows that
    // none of the refused calls left a part of its value behind.
    ASSERT_EQ(plugin->Commit(), TagResultOk);
    EXPECT_EQ(file->Read(), before);
}

TEST_F(TagPluginItems, FreeformItemsByMeanAndName) {
    OpenCopy();
    const std::u16string name = u"MOOD", mean = u"org.example", value = u"calm", other = u"ruhig";
    // The mean is left null here, and GetItemName below shows what it then stands for:
    // "com.apple.iTunes". Both keys share the name "MOOD", so the mean alone keeps the two items
    // apart.
    const TagItemKey itunes{Type("----"), nullptr, reinterpret_cast<const TagChar*>(name.c_str())};
    const TagItemKey own{Type("----"), reinterpret_cast<const TagChar*>(mean.c_str()),
                         reinterpret_cast<const TagChar*>(name.c_str())};
    ASSERT_EQ(items->SetItem(&itunes, DataKindText, value.data(), ByteLength(value)), TagResultOk);
    ASSERT_EQ(items->SetItem(&own, DataKindText, other.data(), ByteLength(other)), TagResultOk);
    CommitAndReopen();
    uint32_t kind = 0;
    int32_t result = 0;
    EXPECT_EQ(GetItem(items.get(), itunes, kind, result), Utf16(value));
    EXPECT_EQ(GetItem(items.get(), own, kind, result), Utf16(other));
    uint32_t count = 0;
    ASSERT_EQ(items->GetItemCount(&count), TagResultOk);
    // The sample's nine items and the two new ones, which were put at the end in the order they
    // were set. They therefore have the indexes 9 and 10 used below.
    ASSERT_EQ(count, 11u);
    std::u16string text(32, u'\0');
    uint32_t length = uint32_t(text.size() * 2);
    ASSERT_EQ(items->GetItemName(9, 0, reinterpret_cast<TagChar*>(text.data()), &length),
              TagResultOk);
    EXPECT_EQ(text.substr(0, length / 2), u"com.apple.iTunes");
    // The second argument picks the part of the name, 0 for the mean and 1 for the name. Two bytes
    // have no room for "MOOD", and the call reports the 8 bytes it needs, four UTF-16 units.
    length = 2;
    EXPECT_EQ(items->GetItemName(10, 1, reinterpret_cast<TagChar*>(text.data()), &length),
              TagResultBufferTooSmall);
    EXPECT_EQ(length, 8u);
    // Removing one keeps the other.
    ASSERT_EQ(items->RemoveItem(&itunes), TagResultOk);
    CommitAndReopen();
    GetItem(items.get(), itunes, kind, result);
    EXPECT_EQ(result, TagResultNotFound);
    EXPECT_EQ(GetItem(items.get(), own, kind, result), Utf16(other));
}

// The item box at index as GetItemBox gives it.
std::vector<uint8_t> ItemBox(ITagPluginItems* items, uint32_t index, int32_t& result) {
    uint32_t length = 0;
    result = items->GetItemBox(index, nullptr, &length);
    if (result != TagResultOk)
        return {};
    std::vector<uint8_t> box(length);
    result = items->GetItemBox(index, box.data(), &length);
    return box;
}

TEST_F(TagPluginItems, ItemBoxesComeOutAsStoredAndGoInWhole) {
    OpenCopy();
    // A freeform item of two values, the second with a locale: every part must come across.
    const std::vector<uint8_t> given = {
        0,    0,    0,   76,  '-', '-', '-', '-',                        // item box, 76 bytes
        0,    0,    0,   16,  'm', 'e', 'a', 'n', 0, 0, 0, 0,            // mean, version and flags
        'o',  'r',  'g', '.',                                            // "org."
        0,    0,    0,   14,  'n', 'a', 'm', 'e', 0, 0, 0, 0, 'I', 'D',  // name "ID"
        0,    0,    0,   18,  'd', 'a', 't', 'a', 0, 0, 0, 0,            // data, binary
        0,    0,    0,   0,                                              // locale 0
        0xCA, 0xFE,                                                      // two bytes
        0,    0,    0,   20,  'd', 'a', 't', 'a', 0, 0, 0, 1,            // data, UTF-8
        0,    0,    0,   7,                                              // locale 7
        'a',  'b',  'c', 'd',                                            // "abcd"
    };
    // The sizes inside add up to the first field: 8 for the item header, 16 for mean, 14 for name,
    // 18 and 20 for the two data boxes, 76 together. A wrong sum would make the box something
    // other than one whole item.
    ASSERT_EQ(items->SetItemBox(given.data(), uint32_t(given.size())), TagResultOk);
    uint32_t count = 0;
    ASSERT_EQ(items->GetItemCount(&count), TagResultOk);
    int32_t result = 0;
    // A new key is placed at the end of the list, so its index is count - 1, and the box can be
    // read back before a commit as well as after it.
    EXPECT_EQ(ItemBox(items.get(), count - 1, result), given);
    CommitAndReopen();
    ASSERT_EQ(items->GetItemCount(&count), TagResultOk);
    EXPECT_EQ(ItemBox(items.get(), count - 1, result), given);
    // The same key again replaces the item in its place; a box of a field's type sets the field.
    std::vector<uint8_t> one = given;
    // Drops the second data box, the last 20 of the 76 bytes, and writes the new total of 56 into
    // the low byte of the size field so that the box remains whole.
    one.resize(56);
    one[3] = 56;
    ASSERT_EQ(items->SetItemBox(one.data(), uint32_t(one.size())), TagResultOk);
    const std::vector<uint8_t> title = {0,   0,   0,   26, 0xA9, 'n', 'a', 'm', 0, 0, 0, 18,  'd',
                                        'a', 't', 'a', 0,  0,    0,   1,   0,   0, 0, 0, 'h', 'i'};
    ASSERT_EQ(items->SetItemBox(title.data(), uint32_t(title.size())), TagResultOk);
    uint32_t kind = 0, length = 0;
    ASSERT_EQ(plugin->GetField(FieldTitle, &kind, nullptr, &length), TagResultOk);
    EXPECT_EQ(length, 4u);
    uint32_t after = 0;
    ASSERT_EQ(items->GetItemCount(&after), TagResultOk);
    // Both boxes had a key that the list already held, so they replaced items in place. Had one
    // been added instead, the count would have grown and the index below would point at another
    // item.
    EXPECT_EQ(after, count);
    EXPECT_EQ(ItemBox(items.get(), count - 1, result), one);
    // Past the end, and boxes that are not one item with a value.
    ItemBox(items.get(), after, result);
    EXPECT_EQ(result, TagResultNotFound);
    const std::vector<uint8_t> noValue = {0, 0, 0, 8, 0xA9, 'n', 'a', 'm'};
    std::vector<uint8_t> two = title;
    two.insert(two.end(), title.begin(), title.end());
    std::vector<uint8_t> cut = title;
    // The size field still says 26 while 25 bytes are left, so the box claims more than is given.
    // The other two bad inputs are a header without a value and two items in a row.
    cut.pop_back();
    for (const std::vector<uint8_t>& bad : {noValue, two, cut})
        EXPECT_EQ(items->SetItemBox(bad.data(), uint32_t(bad.size())), TagResultInvalidData);
    EXPECT_EQ(items->SetItemBox(nullptr, 8), TagResultInvalidData);
}

TEST_F(TagPluginItems, EveryPictureAddedReplacedAndRemovedByPosition) {
    OpenCopy();
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 4, 5};
    const std::vector<uint8_t> bmp = {'B', 'M', 6, 7, 8};
    ASSERT_EQ(items->SetPicture(0, DataKindJpeg, jpeg.data(), uint32_t(jpeg.size())), TagResultOk);
    ASSERT_EQ(items->SetPicture(1, DataKindPng, png.data(), uint32_t(png.size())), TagResultOk);
    // A position equal to the number of pictures appends, as positions 0 and 1 did above. With two
    // pictures present, 3 would leave a gap at 2 and is refused.
    EXPECT_EQ(items->SetPicture(3, DataKindPng, png.data(), uint32_t(png.size())),
              TagResultInvalidData);
    CommitAndReopen();
    uint32_t count = 0;
    ASSERT_EQ(items->GetPictureCount(&count), TagResultOk);
    EXPECT_EQ(count, 2u);
    // ITagPlugin's cover is the first picture.
    uint32_t kind = 0;
    uint32_t length = 0;
    ASSERT_EQ(plugin->GetField(FieldCoverArt, &kind, nullptr, &length), TagResultOk);
    EXPECT_EQ(kind, DataKindJpeg);
    EXPECT_EQ(length, jpeg.size());
    ASSERT_EQ(items->SetPicture(0, DataKindBinary, bmp.data(), uint32_t(bmp.size())), TagResultOk);
    ASSERT_EQ(items->SetPicture(2, DataKindJpeg, jpeg.data(), uint32_t(jpeg.size())), TagResultOk);
    // Positions are counted at the moment of the call. The list went from JPEG, PNG to BMP, PNG,
    // then to BMP, PNG, JPEG, and removing 1 leaves BMP, JPEG. That is why position 2 is no longer
    // found right after.
    ASSERT_EQ(items->RemovePicture(1), TagResultOk);
    EXPECT_EQ(items->RemovePicture(2), TagResultNotFound);
    CommitAndReopen();
    ASSERT_EQ(items->GetPictureCount(&count), TagResultOk);
    ASSERT_EQ(count, 2u);
    std::vector<uint8_t> bytes(16);
    // The length goes in as the room available and comes out as the bytes written, so it is set
    // again before the next call. Otherwise the 3 bytes of the first picture would be the room for
    // the second, which needs 7.
    length = uint32_t(bytes.size());
    ASSERT_EQ(items->GetPicture(0, &kind, bytes.data(), &length), TagResultOk);
    EXPECT_EQ(kind, DataKindBinary);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + length), bmp);
    length = uint32_t(bytes.size());
    ASSERT_EQ(items->GetPicture(1, &kind, bytes.data(), &length), TagResultOk);
    EXPECT_EQ(kind, DataKindJpeg);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + length), jpeg);
    // The last picture removed takes the item with it.
    ASSERT_EQ(items->RemovePicture(1), TagResultOk);
    ASSERT_EQ(items->RemovePicture(0), TagResultOk);
    CommitAndReopen();
    EXPECT_EQ(StoredBox(file->Read(), Type("covr")), std::vector<uint8_t>{});
    EXPECT_EQ(plugin->GetField(FieldCoverArt, &kind, nullptr, &length), TagResultNotFound);
}

// A cover item larger than the first read is listed by its headers and read when its bytes are
// needed, from the file the table was read from only.
TEST_F(TagPluginItems, ALargeCoverIsReadWhenItsBytesAreNeeded) {
    OpenCopy();
    std::vector<uint8_t> large(100 * 1024);
    // The division by 977 shifts the pattern as it goes on, since i * 31 alone repeats after 256
    // bytes. Bytes read from a wrong place in the file would then not match.
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = uint8_t(i * 31 + i / 977);
    large[0] = 0xFF;
    large[1] = 0xD8;
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 4, 5};
    ASSERT_EQ(items->SetPicture(0, DataKindJpeg, large.data(), uint32_t(large.size())),
              TagResultOk);
    ASSERT_EQ(items->SetPicture(1, DataKindPng, png.data(), uint32_t(png.size())), TagResultOk);
    CommitAndReopen();
    uint32_t count = 0;
    ASSERT_EQ(items->GetPictureCount(&count), TagResultOk);
    EXPECT_EQ(count, 2u);
    uint32_t kind = 0;
    uint32_t length = 0;
    // Kind and size are asked for without a buffer first, as the list can answer them from the
    // headers before the picture's bytes are wanted.
    ASSERT_EQ(items->GetPicture(0, &kind, nullptr, &length), TagResultOk);
    EXPECT_EQ(kind, DataKindJpeg);
    EXPECT_EQ(length, large.size());
    // Adding a picture keeps the large one as it was.
    ASSERT_EQ(items->SetPicture(2, DataKindPng, png.data(), uint32_t(png.size())), TagResultOk);
    CommitAndReopen();
    // By now the picture has been copied once more from the file into a rewritten item, since it
    // shares that item with the picture just added. Comparing all its bytes checks that copy too.
    std::vector<uint8_t> bytes(large.size());
    length = uint32_t(bytes.size());
    ASSERT_EQ(items->GetPictureCount(&count), TagResultOk);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(items->GetPicture(0, &kind, bytes.data(), &length), TagResultOk);
    EXPECT_EQ(bytes, large);
    // A file another writer changed since the table was read gives no bytes of it.
    ASSERT_EQ(plugin->Open(Host(path)), TagResultOk);
    ASSERT_EQ(items->GetPictureCount(&count), TagResultOk);
    ASSERT_NO_FATAL_FAILURE(CommitTitleElsewhere());
    length = uint32_t(bytes.size());
    // The buffer is large enough and the position is valid. The refusal comes from the other
    // object's commit, after which the places noted at Open may no longer hold the picture.
    EXPECT_EQ(items->GetPicture(0, &kind, bytes.data(), &length), TagResultIoError);
}

// A picture taken in pieces of any size, as GetPicturePart gives them; the result of the first
// piece that fails.
std::vector<uint8_t> PictureInParts(ITagPluginItems* items, uint32_t index, uint32_t piece,
                                    int32_t& result) {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> buffer(piece);
    for (;;) {
        // Set again in each round, because the call replaces the room available with the number of
        // bytes given. The bytes joined so far serve as the next offset, and a success with length
        // 0 marks the end. After a failure the caller gets what was joined before it, with the
        // failing result.
        uint32_t length = piece;
        result = items->GetPicturePart(index, uint32_t(bytes.size()), buffer.data(), &length);
        if (result != TagResultOk || length == 0)
            return bytes;
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + length);
    }
}

uint32_t PictureField(ITagPluginItems* items, uint32_t index) {
    // Starts at a number the tests do not expect, so a call that succeeds without writing the
    // answer is noticed. 0xFFFFFFFF is the answer for a picture that no field is known to give.
    uint32_t field = 7;
    EXPECT_EQ(items->GetPictureField(index, &field), TagResultOk);
    return field;
}

// Pictures in pieces, from a large item left in the file and from a small one in memory, and
// which picture the cover field gives: only where the module can be sure.
TEST_F(TagPluginItems, PicturesAreReadInPartsAndTheCoverFieldIsNamed) {
    std::vector<uint8_t> large(200 * 1024 + 3);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = uint8_t(i * 7 + i / 1013);
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 9, 8, 7};
    const std::vector<uint8_t> small = {0xFF, 0xD8, 0xFF, 1, 2};
    // The two rounds differ in the size of the first picture, and with it in whether the covr item
    // is left in the file at Open or held in memory. The calls are to give the same results both
    // ways, except for the last check on the second picture.
    for (const bool leftInFile : {true, false}) {
        SCOPED_TRACE(leftInFile ? "large cover" : "small cover");
        OpenCopy();
        const std::vector<uint8_t>& first = leftInFile ? large : small;
        ASSERT_EQ(items->SetPicture(0, DataKindJpeg, first.data(), uint32_t(first.size())),
                  TagResultOk);
        ASSERT_EQ(items->SetPicture(1, DataKindPng, png.data(), uint32_t(png.size())), TagResultOk);
        CommitAndReopen();
        // In pieces of 4093 bytes the large picture of 204803 takes 50 full ones and a rest of
        // 153; the PNG of 7 bytes, taken by 4, takes two. So the last piece is shorter than the
        // room offered in either case.
        int32_t result = TagResultOk;
        // A piece size that divides neither picture.
        EXPECT_EQ(PictureInParts(items.get(), 0, 4093, result), first);
        EXPECT_EQ(result, TagResultOk);
        EXPECT_EQ(PictureInParts(items.get(), 1, 4, result), png);
        EXPECT_EQ(result, TagResultOk);
        uint8_t byte = 0;
        uint32_t length = 1;
        // An offset just at the picture's end is no error but gives zero bytes, and the loop in
        // PictureInParts depends on that to stop.
        EXPECT_EQ(items->GetPicturePart(0, uint32_t(first.size()), &byte, &length), TagResultOk);
        EXPECT_EQ(length, 0u);
        length = 1;
        EXPECT_EQ(items->GetPicturePart(2, 0, &byte, &length), TagResultNotFound);
        EXPECT_EQ(items->GetPicturePart(0, 0, &byte, nullptr), TagResultInvalidData);
        length = 1;
        // Unlike GetPicture, where a null buffer asks for the size, a part with room for one byte
        // needs somewhere to put it.
        EXPECT_EQ(items->GetPicturePart(0, 0, nullptr, &length), TagResultInvalidData);
        // The cover field is the first picture, not the second, as both stand in the file.
        EXPECT_EQ(PictureField(items.get(), 0), uint32_t(FieldCoverArt));
        EXPECT_EQ(PictureField(items.get(), 1), 0xFFFFFFFFu);
        uint32_t field = 7;
        EXPECT_EQ(items->GetPictureField(2, &field), TagResultNotFound);
        EXPECT_EQ(items->GetPictureField(0, nullptr), TagResultInvalidData);
        // A cover set through ITagPlugin and not committed is no picture of the table yet. The
        // second picture's bytes are then the cover field's, which the module tells where it
        // can without reading the file (both in memory).
        ASSERT_EQ(plugin->SetField(FieldCoverArt, DataKindPng, png.data(), uint32_t(png.size())),
                  TagResultOk);
        // The field now answers with the pending PNG, while the table still lists the JPEG at
        // position 0, so the first picture no longer is the cover field's.
        EXPECT_EQ(PictureField(items.get(), 0), 0xFFFFFFFFu);
        EXPECT_EQ(PictureField(items.get(), 1), leftInFile ? 0xFFFFFFFFu : uint32_t(FieldCoverArt));
        // Closing commits the pending cover and lets go of the file, before the next round puts a
        // new copy in its place.
        ASSERT_EQ(plugin->Close(), TagResultOk);
    }
}

// The pieces of a picture left in the file come only from the file the table was read from.
TEST_F(TagPluginItems, PicturePartsOfAFileWrittenSinceAreRefused) {
    OpenCopy();
    std::vector<uint8_t> large(100 * 1024, 0x5A);
    ASSERT_EQ(items->SetPicture(0, DataKindJpeg, large.data(), uint32_t(large.size())),
              TagResultOk);
    CommitAndReopen();
    std::vector<uint8_t> piece(1000);
    uint32_t length = uint32_t(piece.size());
    // A first piece read successfully shows that the picture and the buffer are in order, so the
    // error after the other commit can be put down to the changed file. Without the check, pieces
    // of two states of the file could be joined into one picture.
    ASSERT_EQ(items->GetPicturePart(0, 0, piece.data(), &length), TagResultOk);
    ASSERT_NO_FATAL_FAILURE(CommitTitleElsewhere());
    length = uint32_t(piece.size());
    EXPECT_EQ(items->GetPicturePart(0, 1000, piece.data(), &length), TagResultIoError);
}

TEST_F(TagPluginItems, OneCommitWritesFieldsAndItems) {
    OpenCopy();
    const std::u16string title = u"New title";
    ASSERT_EQ(plugin->SetField(FieldTitle, DataKindText, title.data(), ByteLength(title)),
              TagResultOk);
    const std::u16string comment = u"with it";
    const TagItemKey cmt =
        Key(Type("\xA9"
                 "cmt"));
    ASSERT_EQ(items->SetItem(&cmt, DataKindText, comment.data(), ByteLength(comment)), TagResultOk);
    // Closing commits both, as it commits a field alone.
    ASSERT_EQ(plugin->Close(), TagResultOk);
    ASSERT_EQ(plugin->Open(Host(path)), TagResultOk);
    int32_t result = 0;
    EXPECT_EQ(ReadText(plugin.get(), FieldTitle, result), title);
    uint32_t kind = 0;
    EXPECT_EQ(GetItem(items.get(), cmt, kind, result), Utf16(comment));
}

TEST_F(TagPluginItems, AFieldFollowsAnItemOfItsTypeAndTheLaterChangeWins) {
    OpenCopy();
    const std::u16string byItem = u"By item", byField = u"By field";
    const TagItemKey nam = Key(Type("\xA9nam"));
    ASSERT_EQ(items->SetItem(&nam, DataKindText, byItem.data(), ByteLength(byItem)), TagResultOk);
    int32_t result = 0;
    // Read before any commit: a pending item of the title's type is already what the field gives.
    // The field set next replaces it, since the later of two changes to one item counts.
    EXPECT_EQ(ReadText(plugin.get(), FieldTitle, result), byItem);
    ASSERT_EQ(plugin->SetField(FieldTitle, DataKindText, byField.data(), ByteLength(byField)),
              TagResultOk);
    // The track total set as an item stays when ITagPlugin sets the number after it.
    const TagNumberPair pair{5, 20};
    const TagItemKey trkn = Key(Type("trkn"));
    ASSERT_EQ(items->SetItem(&trkn, DataKindNumberPair, &pair, sizeof pair), TagResultOk);
    // The field carries the number alone, so the total has to come from the pending pair: 5 of 20
    // becomes 7 of 20. Writing the number without looking at the item would lose the 20.
    const uint16_t number = 7;
    ASSERT_EQ(plugin->SetField(FieldTrackNumber, DataKindInteger, &number, sizeof number),
              TagResultOk);
    CommitAndReopen();
    EXPECT_EQ(ReadText(plugin.get(), FieldTitle, result), byField);
    uint32_t kind = 0;
    const std::vector<uint8_t> back = GetItem(items.get(), trkn, kind, result);
    const TagNumberPair expected{7, 20};
    EXPECT_EQ(back, Bytes(&expected, sizeof expected));
    // Removing an item removes the field it holds.
    const TagItemKey alb =
        Key(Type("\xA9"
                 "alb"));
    // The removal is not committed here, and the field must already be missing, since fields and
    // items are views of the same pending state.
    ASSERT_EQ(items->RemoveItem(&alb), TagResultOk);
    ReadText(plugin.get(), FieldAlbum, result);
    EXPECT_EQ(result, TagResultNotFound);
}

TEST_F(TagPluginItems, OnlyChangedItemsAreWritten) {
    OpenCopy();
    // The same value again changes no byte.
    const std::u16string year = u"2024";
    const TagItemKey day =
        Key(Type("\xA9"
                 "day"));
    ASSERT_EQ(items->SetItem(&day, DataKindText, year.data(), ByteLength(year)), TagResultOk);
    const std::vector<uint8_t> before = file->Read();
    ASSERT_EQ(plugin->Commit(), TagResultOk);
    EXPECT_EQ(file->Read(), before);
    // An item another writer changed since this object read the file is kept.
    const std::u16string mine = u"mine";
    const TagItemKey grp = Key(Type("\xA9grp"));
    ASSERT_EQ(items->SetItem(&grp, DataKindText, mine.data(), ByteLength(mine)), TagResultOk);
    {
        // Opened after this object read the file and set its own item, so the commit below finds a
        // file other than the one it read. It must put its grouping into the current list, for
        // writing its old list back whole would lose the other writer's comment.
        PluginPtr other = NewPlugin();
        ASSERT_EQ(other->Open(Host(path)), TagResultOk);
        ItemsPtr theirs = ItemsOf(other.get());
        const std::u16string comment = u"theirs";
        const TagItemKey cmt =
            Key(Type("\xA9"
                     "cmt"));
        ASSERT_EQ(theirs->SetItem(&cmt, DataKindText, comment.data(), ByteLength(comment)),
                  TagResultOk);
        theirs.reset();
        ASSERT_EQ(other->Commit(), TagResultOk);
    }
    CommitAndReopen();
    uint32_t kind = 0;
    int32_t result = 0;
    EXPECT_EQ(GetItem(items.get(), grp, kind, result), Utf16(mine));
    EXPECT_EQ(GetItem(items.get(),
                      Key(Type("\xA9"
                               "cmt")),
                      kind, result),
              Utf16(u"theirs"));
}

std::vector<uint8_t> GetValue(ITagPluginItems* items, const TagItemKey& key, uint32_t index,
                              int32_t& result) {
    uint32_t kind = 0;
    uint32_t length = 0;
    // The index counts the values inside one item, not the items of the list. Past the last value
    // the result is not found and the vector is empty, so callers look at result and not at the
    // size.
    result = items->GetItemValue(&key, index, &kind, nullptr, &length);
    if (result != TagResultOk)
        return {};
    std::vector<uint8_t> bytes(length);
    result = items->GetItemValue(&key, index, &kind, bytes.data(), &length);
    return bytes;
}

// The data count the table lists for the item of the type; 0 without it.
uint32_t DataCount(ITagPluginItems* items, uint32_t type) {
    // Goes through the list up to the first item of the type and returns its number of data boxes.
    // Keyed items all have the type mdta, so for them it tells of the first keyed item, whatever
    // its key.
    uint32_t count = 0;
    EXPECT_EQ(items->GetItemCount(&count), TagResultOk);
    for (uint32_t i = 0; i < count; ++i) {
        TagItemInfo info{};
        info.recordSize = sizeof info;
        EXPECT_EQ(items->GetItemInfo(i, &info), TagResultOk);
        if (info.type == type)
            return info.dataCount;
    }
    return 0;
}

TEST_F(TagPluginItems, AnItemHoldsSeveralValuesOneDataBoxEach) {
    OpenCopy();
    const TagItemKey art =
        Key(Type("\xA9"
                 "ART"));
    const TagItemKey keyw = Key(Type("keyw"));
    const std::u16string a = u"A", b = u"Bee";
    // SetItem replaces the sample's artist with a single value, so the value added next is surely
    // the second one, at index 1.
    ASSERT_EQ(items->SetItem(&art, DataKindText, a.data(), ByteLength(a)), TagResultOk);
    ASSERT_EQ(items->AddItemValue(&art, DataKindText, b.data(), ByteLength(b)), TagResultOk);
    // A key the list does not hold yet is made by its first value.
    ASSERT_EQ(items->AddItemValue(&keyw, DataKindText, a.data(), ByteLength(a)), TagResultOk);
    ASSERT_EQ(items->AddItemValue(&keyw, DataKindText, b.data(), ByteLength(b)), TagResultOk);
    // A value the type's form cannot take is refused and changes nothing.
    const uint16_t number = 3;
    EXPECT_EQ(items->AddItemValue(&keyw, DataKindInteger, &number, sizeof number),
              TagResultInvalidData);
    // A refused value must not have become a third one: after the commit both items are expected
    // to hold exactly two.
    CommitAndReopen();
    int32_t result = 0;
    EXPECT_EQ(DataCount(items.get(), art.type), 2u);
    EXPECT_EQ(GetValue(items.get(), art, 0, result), Utf16(a));
    EXPECT_EQ(GetValue(items.get(), art, 1, result), Utf16(b));
    GetValue(items.get(), art, 2, result);
    EXPECT_EQ(result, TagResultNotFound);
    EXPECT_EQ(GetValue(items.get(), keyw, 1, result), Utf16(b));
    EXPECT_EQ(DataCount(items.get(), keyw.type), 2u);
    // The host's field answers with the first value, as always.
    EXPECT_EQ(ReadText(plugin.get(), FieldArtist, result), a);
    // One item box: its header, then a data box of 16 bytes of header per value.
    const std::vector<uint8_t> box = StoredBox(file->Read(), art.type);
    // "A" takes one byte in UTF-8 and "Bee" three, so the box has 8 + 17 + 19 = 44 bytes. Two item
    // boxes of the same type would have needed a second item header.
    EXPECT_EQ(box.size(), 8u + (16 + 1) + (16 + 3));
    // SetItem leaves the item one value.
    const std::u16string c = u"C";
    ASSERT_EQ(items->SetItem(&art, DataKindText, c.data(), ByteLength(c)), TagResultOk);
    CommitAndReopen();
    EXPECT_EQ(DataCount(items.get(), art.type), 1u);
    EXPECT_EQ(StoredBox(file->Read(), art.type).size(), 8u + 16 + 1);
}

TEST_F(TagPluginItems, AFieldSetOverAnItemOfSeveralValuesLeavesItOneAndTheOthersIntact) {
    OpenCopy();
    const TagItemKey art =
        Key(Type("\xA9"
                 "ART"));
    const std::u16string a = u"First", b = u"Second";
    ASSERT_EQ(items->SetItem(&art, DataKindText, a.data(), ByteLength(a)), TagResultOk);
    ASSERT_EQ(items->AddItemValue(&art, DataKindText, b.data(), ByteLength(b)), TagResultOk);
    CommitAndReopen();
    uint32_t before = 0;
    ASSERT_EQ(items->GetItemCount(&before), TagResultOk);
    const std::u16string z = u"Z";
    // A field shows the first value only, yet setting it replaces the whole item. Changing just
    // the first data box would leave "Second" behind a new artist it does not belong to.
    ASSERT_EQ(plugin->SetField(FieldArtist, DataKindText, z.data(), ByteLength(z)), TagResultOk);
    CommitAndReopen();
    int32_t result = 0;
    EXPECT_EQ(ReadText(plugin.get(), FieldArtist, result), z);
    EXPECT_EQ(DataCount(items.get(), art.type), 1u);
    uint32_t after = 0;
    ASSERT_EQ(items->GetItemCount(&after), TagResultOk);
    // The same count before and after shows that the item was replaced and its neighbours were
    // kept, neither removed nor doubled.
    EXPECT_EQ(after, before);
    EXPECT_EQ(StoredBox(file->Read(), art.type).size(), 8u + 16 + 1);
}

// QuickTime's keyed meta, made by hand: handler "mdta", two keys, their items by index; beside
// the sample's list and beside a list too large for Open to read whole (a cover of 80 KiB), whose
// walk at Open gives the table. A key removed, one added: the kept key is renumbered.
TEST_F(TagPluginItems, KeyedItemsAreListedByTheirKeysAndWrittenInTheirMeta) {
    for (const bool largeList : {false, true}) {
        SCOPED_TRACE(largeList ? "large list" : "small list");
        ListsKeyedItems(largeList);
    }
}

// Builds a file with a second, keyed list by hand, since the sample has none, and takes it through
// reading, removing, adding and writing. The order is fixed: the cover for the large case is
// committed and the plug-in closed before the file's bytes are read and extended. Being a function
// of its own, it lets an ASSERT end one of the two rounds.
void TagPluginItems::ListsKeyedItems(bool largeList) {
    OpenCopy();
    if (largeList) {
        const std::vector<uint8_t> cover(80 << 10, 0x5A);
        ASSERT_EQ(plugin->SetField(FieldCoverArt, DataKindJpeg, cover.data(),
                                   static_cast<uint32_t>(cover.size())),
                  TagResultOk);
        ASSERT_EQ(plugin->Commit(), TagResultOk);
    }
    ASSERT_EQ(plugin->Close(), TagResultOk);
    const auto be32 = [](uint32_t v) {
        return std::vector<uint8_t>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8),
                                    uint8_t(v)};
    };
    // The size counts the 8 bytes of the header as well as the body: a body of 25 bytes, as hdlr
    // has below, gives 33.
    const auto box = [&](const std::string& type, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> out = be32(uint32_t(8 + body.size()));
        out.insert(out.end(), type.begin(), type.end());
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    const auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& part : parts)
            out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    const std::string title = "com.apple.quicktime.title", make = "com.apple.quicktime.make";
    const std::vector<uint8_t> zeros4(4, 0);
    const std::vector<uint8_t> hdlr =
        box("hdlr", cat({zeros4, zeros4, {'m', 'd', 't', 'a'}, std::vector<uint8_t>(13, 0)}));
    // After version and flags come the number of keys and then the entries, each with its own
    // size, namespace and name. An entry's size includes its first 8 bytes: 33 for the title key
    // of 25 letters and 32 for the make key of 24.
    const std::vector<uint8_t> keys =
        box("keys", cat({zeros4,
                         be32(2),
                         be32(uint32_t(8 + title.size())),
                         {'m', 'd', 't', 'a'},
                         std::vector<uint8_t>(title.begin(), title.end()),
                         be32(uint32_t(8 + make.size())),
                         {'m', 'd', 't', 'a'},
                         std::vector<uint8_t>(make.begin(), make.end())}));
    // In a keyed list the item's box type is no name but the number of its key, counted from 1. It
    // is put into the last of four bytes, so this helper serves for small indexes only.
    const auto keyed = [&](uint32_t index, const std::string& text) {
        std::string type(4, '\0');
        type[3] = char(index);
        return box(
            type,
            box("data", cat({be32(1), zeros4, std::vector<uint8_t>(text.begin(), text.end())})));
    };
    // The items stand in the reverse order of their keys, 2 before 1. A reader that paired items
    // and keys by position instead of by index would give "Apple" as the title.
    const std::vector<uint8_t> meta = box(
        "meta", cat({zeros4, hdlr, keys, box("ilst", cat({keyed(2, "Apple"), keyed(1, "Clip")}))}));
    // The keyed meta goes last into the moov, which is the sample's last box.
    std::vector<uint8_t> bytes = file->Read();
    size_t moov = 0;
    for (size_t at = 4; at + 4 <= bytes.size(); ++at)
        if (std::memcmp(bytes.data() + at, "moov", 4) == 0) {
            moov = at - 4;
            break;
        }
    const uint32_t moovSize = uint32_t(bytes[moov]) << 24 | uint32_t(bytes[moov + 1]) << 16 |
                              uint32_t(bytes[moov + 2]) << 8 | bytes[moov + 3];
    // Since moov is the last box, the new meta can be put at the end of the file and only moov's
    // size needs to grow. Nothing behind it moves, so the media offsets stored in the file remain
    // right.
    ASSERT_EQ(moov + moovSize, bytes.size()) << "the fixture's moov is its last box";
    bytes.insert(bytes.end(), meta.begin(), meta.end());
    const std::vector<uint8_t> grown = be32(uint32_t(moovSize + meta.size()));
    std::copy(grown.begin(), grown.end(), bytes.begin() + std::ptrdiff_t(moov));
    file = std::make_unique<TempFile>(bytes, ".mov");
    // The path has to follow the new file, because CommitAndReopen opens by it and the earlier
    // copy was given up in the line above.
    path = file->Path().u16string();
    ASSERT_EQ(plugin->Open(Host(path)), TagResultOk);
    const std::u16string titleKey = u"com.apple.quicktime.title";
    const TagItemKey key{Type("mdta"), nullptr, reinterpret_cast<const TagChar*>(titleKey.c_str())};
    uint32_t kind = 0;
    int32_t result = 0;
    EXPECT_EQ(GetItem(items.get(), key, kind, result), Utf16(u"Clip"));
    EXPECT_EQ(result, TagResultOk);
    EXPECT_EQ(DataCount(items.get(), key.type), 1u);
    const TagItemKey noName{Type("mdta"), nullptr, nullptr};
    GetItem(items.get(), noName, kind, result);
    EXPECT_EQ(result, TagResultInvalidData);
    // The first key goes, the second stays untouched, a new one comes behind it.
    const std::u16string customKey = u"com.example.custom", custom = u"Custom";
    const TagItemKey added{Type("mdta"), nullptr,
                           reinterpret_cast<const TagChar*>(customKey.c_str())};
    ASSERT_EQ(items->RemoveItem(&key), TagResultOk);
    ASSERT_EQ(items->AddItemValue(&added, DataKindText, custom.data(), ByteLength(custom)),
              TagResultOk);
    CommitAndReopen();
    GetItem(items.get(), key, kind, result);
    EXPECT_EQ(result, TagResultNotFound);
    EXPECT_EQ(GetItem(items.get(), added, kind, result), Utf16(custom));
    const std::string addedKey = "com.example.custom";
    // What the commit has to write, byte for byte: with the title key gone, the make key moves
    // from 2 to 1 and its item's box type with it, while the added key becomes 2. An item left
    // with its old number would point at the wrong key.
    const std::vector<uint8_t> renumbered =
        box("meta", cat({zeros4, hdlr,
                         box("keys", cat({zeros4,
                                          be32(2),
                                          be32(uint32_t(8 + make.size())),
                                          {'m', 'd', 't', 'a'},
                                          std::vector<uint8_t>(make.begin(), make.end()),
                                          be32(uint32_t(8 + addedKey.size())),
                                          {'m', 'd', 't', 'a'},
                                          std::vector<uint8_t>(addedKey.begin(), addedKey.end())})),
                         box("ilst", cat({keyed(1, "Apple"), keyed(2, "Custom")}))}));
    const std::vector<uint8_t> now = file->Read();
    EXPECT_NE(std::search(now.begin(), now.end(), renumbered.begin(), renumbered.end()), now.end())
        << "the keyed meta holds the kept key renumbered and the new one behind it";
    // A keyed item's box names its key by an index: no box of another file can bring it.
    std::vector<uint8_t> itemBox;
    uint32_t count = 0;
    ASSERT_EQ(items->GetItemCount(&count), TagResultOk);
    for (uint32_t i = 0; i < count; ++i) {
        TagItemInfo info{};
        info.recordSize = sizeof info;
        ASSERT_EQ(items->GetItemInfo(i, &info), TagResultOk);
        // Keeps the box of the last keyed item found; which one it is does not matter, as the box
        // of any of them carries an index and not a key's name.
        if (info.type == Type("mdta"))
            itemBox = ItemBox(items.get(), i, result);
    }
    ASSERT_FALSE(itemBox.empty());
    EXPECT_EQ(items->SetItemBox(itemBox.data(), uint32_t(itemBox.size())), TagResultInvalidData);
    ASSERT_EQ(plugin->Close(), TagResultOk);
}

}  // namespace
}  // namespace mp4tag::test
