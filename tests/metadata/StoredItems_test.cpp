// Every item as stored: read in file order with what is not understood kept, written back as
// whole boxes, and hostile sizes that are listed but never trusted.

#include <gtest/gtest.h>

#include <algorithm>

#include "metadata/ReaderSupport.h"
#include "mp4/metadata/Reader.h"
#include "mp4/metadata/StoredItems.h"

namespace mp4tag::test {
namespace {

struct StoredOutcome {
    TagResult result = TagResultOk;
    StoredItemList items;
};

void ExpectSameItems(const StoredItemList& a, const StoredItemList& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(a[i]->key == b[i]->key);
        EXPECT_EQ(a[i]->offset, b[i]->offset);
        EXPECT_EQ(a[i]->size, b[i]->size);
        EXPECT_EQ(a[i]->readable, b[i]->readable);
        EXPECT_EQ(a[i]->deferred, b[i]->deferred);
        ASSERT_EQ(a[i]->deferredValues.size(), b[i]->deferredValues.size());
        for (size_t n = 0; n < a[i]->deferredValues.size(); ++n) {
            EXPECT_EQ(a[i]->deferredValues[n].indicator, b[i]->deferredValues[n].indicator);
            EXPECT_EQ(a[i]->deferredValues[n].length, b[i]->deferredValues[n].length);
            EXPECT_EQ(a[i]->deferredValues[n].at, b[i]->deferredValues[n].at);
        }
        EXPECT_EQ(Bytes(a[i]->Body().begin(), a[i]->Body().end()),
                  Bytes(b[i]->Body().begin(), b[i]->Body().end()));
    }
}

// The items of the file's list read from the file, checked against the same list read from a
// copy of its body in memory (as the store reads the list Open kept): the same items, with the
// positions they have in the file.
StoredOutcome ReadStored(const Bytes& bytes) {
    MemoryStream stream(bytes);
    StoredOutcome out;
    MovieBox movie;
    EXPECT_EQ(FindMovie(stream, movie), TagResultOk);
    BoxHeader list;
    if (!FindItemListIn(stream, movie.header, list))
        return out;
    out.result = ReadStoredItems(stream, list.BodyStart(), list.End(), 0, out.items);
    const Bytes body(bytes.begin() + std::ptrdiff_t(list.BodyStart()),
                     bytes.begin() + std::ptrdiff_t(list.End()));
    MemoryStream memory(body);
    StoredItemList fromMemory;
    EXPECT_EQ(ReadStoredItems(memory, 0, body.size(), list.BodyStart(), fromMemory), out.result);
    ExpectSameItems(out.items, fromMemory);
    return out;
}

// A freeform item: mean and name as full boxes, then its data boxes.
Box Freeform(const std::string& mean, const std::string& name, std::vector<Box> data) {
    std::vector<Box> children = {Box("mean", Cat({FullHeader(), Str(mean)})),
                                 Box("name", Cat({FullHeader(), Str(name)}))};
    children.insert(children.end(), data.begin(), data.end());
    return Box("----", {}, std::move(children));
}

Box Data(uint32_t indicator, const Bytes& payload) {
    return Box("data", Cat({FullHeader(0, indicator), U32(0), payload}));
}

TEST(StoredItemsTest, EveryItemInFileOrderWithItsParts) {
    const Bytes file = MovieWithItems({
        Item("\xA9nam", 1, Str("Title")),
        Freeform("com.apple.iTunes", "iTunNORM", {Data(1, Str(" 0000"))}),
        Box("covr", {}, {Data(13, Str("jpeg")), Data(14, Str("png!"))}),
        // An unknown box inside an item is kept beside its data.
        Box("xtra", {}, {Box("itif", U32(7)), Data(21, U8(3))}),
    });
    const StoredOutcome read = ReadStored(file);
    ASSERT_EQ(read.result, TagResultOk);
    ASSERT_EQ(read.items.size(), 4u);
    EXPECT_EQ(read.items[0]->key.type, FourCC("\xA9nam"));
    EXPECT_EQ(read.items[1]->key.mean, "com.apple.iTunes");
    EXPECT_EQ(read.items[1]->key.name, "iTunNORM");
    EXPECT_EQ(read.items[1]->DataCount(), 1u);
    EXPECT_EQ(read.items[2]->DataCount(), 2u);
    ItemValue second;
    ASSERT_TRUE(read.items[2]->Value(1, second));
    EXPECT_EQ(second.indicator, 14u);
    EXPECT_EQ(second.payload, Str("png!"));
    EXPECT_FALSE(read.items[2]->Value(2, second));
    // Each item builds back to the bytes it was read from.
    const std::vector<Bytes> boxes = {
        Build(Item("\xA9nam", 1, Str("Title"))),
        Build(Freeform("com.apple.iTunes", "iTunNORM", {Data(1, Str(" 0000"))})),
        Build(Box("covr", {}, {Data(13, Str("jpeg")), Data(14, Str("png!"))})),
        Build(Box("xtra", {}, {Box("itif", U32(7)), Data(21, U8(3))}))};
    for (size_t i = 0; i < boxes.size(); ++i) {
        std::vector<uint8_t> built;
        ASSERT_EQ(BuildItemBox(*read.items[i], built), TagResultOk);
        EXPECT_EQ(built, boxes[i]) << i;
        EXPECT_EQ(read.items[i]->size, boxes[i].size()) << i;
    }
}

TEST(StoredItemsTest, NewValuesTakeThePlaceOfTheDataBoxesAndKeepTheRest) {
    const StoredOutcome read = ReadStored(MovieWithItems(
        {Box("xtra", {}, {Data(1, Str("a")), Box("itif", U32(7)), Data(1, Str("b"))})}));
    ASSERT_EQ(read.items.size(), 1u);
    StoredItem& item = *read.items[0];
    ItemValue value;
    value.indicator = 21;
    value.payload = {9};
    item.SetValues({value});
    std::vector<uint8_t> built;
    ASSERT_EQ(BuildItemBox(item, built), TagResultOk);
    EXPECT_EQ(built, Build(Box("xtra", {}, {Data(21, U8(9)), Box("itif", U32(7))})));
}

// Sizes a file states but cannot hold: the items are listed, not read, and no buffer is sized
// by them.
TEST(StoredItemsTest, HostileItemsAreListedButNotRead) {
    struct Case {
        const char* what;
        Box item;
    } cases[] = {
        {"data box past its item", Box("\xA9"
                                       "cmt",
                                       {}, {Box("data", Zeros(8)).StoredSize(4000)})},
        {"child smaller than a header", Box("\xA9"
                                            "cmt",
                                            {}, {Box("data", Zeros(8)).StoredSize(3)})},
        {"bytes behind the last child", Box("\xA9"
                                            "cmt",
                                            {}, {Data(1, Str("x"))})
                                            .Trailer(Zeros(5))},
        {"64-bit header", Item("\xA9"
                               "cmt",
                               1, Str("x"))
                              .Large()},
    };
    for (const Case& c : cases) {
        const StoredOutcome read =
            ReadStored(MovieWithItems({c.item, Item("\xA9nam", 1, Str("T"))}));
        ASSERT_EQ(read.result, TagResultOk) << c.what;
        ASSERT_EQ(read.items.size(), 2u) << c.what;
        EXPECT_FALSE(read.items[0]->readable) << c.what;
        EXPECT_EQ(read.items[0]->DataCount(), 0u) << c.what;
        EXPECT_TRUE(read.items[1]->readable) << c.what;
    }
}

// Bodies read into the table's memory, the first of them empty (an item box of 8 bytes, as a
// list walked in the file may begin with): each item lends its own, and the empty one is listed
// as an item without values.
TEST(StoredItemsTest, BodiesKeptInTheTablesMemoryFromAnEmptyFirstItemOn) {
    const Bytes file = MovieWithItems({Box("\xA9"
                                           "cmt",
                                           {}, {}),
                                       Item("\xA9"
                                            "nam",
                                            1, Str("Title"))});
    MemoryStream stream(file);
    MovieBox movie;
    ASSERT_EQ(FindMovie(stream, movie), TagResultOk);
    BoxHeader list;
    ASSERT_TRUE(FindItemListIn(stream, movie.header, list));
    ItemBodies bodies;
    StoredItemList items;
    ASSERT_EQ(ReadStoredItems(stream, list.BodyStart(), list.End(), 0, items, &bodies),
              TagResultOk);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[0]->readable);
    EXPECT_TRUE(items[0]->Body().empty());
    EXPECT_EQ(items[0]->DataCount(), 0u);
    EXPECT_TRUE(items[1]->readable);
    const uint8_t* title = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(items[1]->Payload(0, title, length));
    EXPECT_EQ(Bytes(title, title + length), Str("Title"));
    // Lent from the table's memory, not held by the item: the same bytes as the file's.
    EXPECT_NE(items[1]->Body().data(), nullptr);
    EXPECT_EQ(Bytes(items[1]->Body().begin(), items[1]->Body().end()),
              Bytes(file.begin() + std::ptrdiff_t(items[1]->offset + 8),
                    file.begin() + std::ptrdiff_t(items[1]->offset + items[1]->size)));
}

// An item larger than kReadAtOnce is listed by its data boxes' headers: where each payload lies
// in the file, its label and length.
TEST(StoredItemsTest, ALargeItemIsListedByItsHeaders) {
    const Bytes cover(kReadAtOnce + 10, 0xC3);
    const Bytes file = MovieWithItems(
        {Item("\xA9nam", 1, Str("T")), Box("covr", {}, {Data(13, cover), Data(14, Str("png!"))})});
    const StoredOutcome read = ReadStored(file);
    ASSERT_EQ(read.items.size(), 2u);
    const StoredItem& item = *read.items[1];
    EXPECT_TRUE(item.deferred);
    EXPECT_TRUE(item.Body().empty());
    ASSERT_EQ(item.DataCount(), 2u);
    EXPECT_EQ(item.deferredValues[0].indicator, 13u);
    EXPECT_EQ(item.deferredValues[0].length, cover.size());
    EXPECT_TRUE(std::equal(cover.begin(), cover.end(),
                           file.begin() + std::ptrdiff_t(item.deferredValues[0].at)));
    EXPECT_EQ(item.deferredValues[1].length, 4u);
    EXPECT_EQ(Bytes(file.begin() + std::ptrdiff_t(item.deferredValues[1].at),
                    file.begin() + std::ptrdiff_t(item.deferredValues[1].at) + 4),
              Str("png!"));
}

TEST(StoredItemsTest, AFreeformItemWithoutItsPartsHasAnEmptyName) {
    const StoredOutcome read = ReadStored(
        MovieWithItems({Box("----", {}, {Data(1, Str("v"))}),
                        Box("----", {},
                            {Box("mean", Str("ab")), Box("name", Cat({FullHeader(), Str("N")})),
                             Data(1, Str("w"))})}));
    ASSERT_EQ(read.items.size(), 2u);
    EXPECT_TRUE(read.items[0]->key.name.empty());
    // A mean too short for its version and flags is no mean.
    EXPECT_TRUE(read.items[1]->key.mean.empty());
    EXPECT_EQ(read.items[1]->key.name, "N");
}

}  // namespace
}  // namespace mp4tag::test
