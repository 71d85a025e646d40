// The free box behind the item list: made when missing, shrunk, merged, and rebuilt as a
// 2048-byte box by moving the rest of the file when too little of it is left.

#include <gtest/gtest.h>

#include "WriterSupport.h"
#include "mp4/boxes/MetaBox.h"
#include "mp4/boxes/MoovBox.h"
#include "mp4/metadata/FreeSpace.h"

namespace mp4tag::test {
namespace {

const Box kHdlr = MetadataHandler();

// udta > meta > hdlr, ilst(items), then the given boxes.
Bytes MetaFile(std::vector<Box> items, std::vector<Box> behind) {
    std::vector<Box> children = {kHdlr, Box("ilst", {}, std::move(items))};
    children.insert(children.end(), behind.begin(), behind.end());
    return MovieFile({Box("udta", {}, {Box("meta", FullHeader(), children)})});
}

Box Free(uint32_t size) {
    return Box("free", Zeros(size - 8));
}

// The boxes of the meta behind its hdlr: the ilst first.
std::vector<Found> MetaChildren(const Bytes& b) {
    auto meta = FindBox(b, "moov.udta.meta");
    if (!meta)
        return {};
    std::vector<Found> children = Children(b, meta->offset + 12, meta->End());
    if (!children.empty() && children[0].type == "hdlr")
        children.erase(children.begin());
    return children;
}

class Tree {
  public:
    explicit Tree(const Bytes& bytes) : stream(bytes) {
        result = Mp4File::Open(stream, file);
        EXPECT_EQ(result, TagResultOk);
        mp4tag::Box* udta = file->Moov()->Udta();
        EXPECT_NE(udta, nullptr);
        meta = static_cast<MetaBox*>(udta->FindPath("meta"));
        EXPECT_NE(meta, nullptr);
        space = std::make_unique<FreeSpace>(*meta);
    }
    Bytes Done() {
        space.reset();
        file.reset();
        return stream.Bytes();
    }
    MemoryStream stream;
    TagResult result = TagResultOk;
    std::unique_ptr<Mp4File> file;
    MetaBox* meta = nullptr;
    std::unique_ptr<FreeSpace> space;
};

TEST(FreeSpace, MissingFreeBoxIsMadeBehindTheItemList) {
    struct Case {
        const char* name;
        std::vector<Box> behind;
    };
    const Case cases[] = {{"ilst last", {}}, {"another box behind", {Box("xtra", Str("keep me"))}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = MetaFile({Item(C("nam"), 1, Str("t"))}, c.behind);
        Tree tree(before);
        TagResult result = TagResultInvalidData;
        mp4tag::Box* free = tree.space->Prepare(result);
        ASSERT_EQ(result, TagResultOk);
        ASSERT_NE(free, nullptr);
        EXPECT_EQ(free->Size(), 2048u);
        const Bytes after = tree.Done();
        EXPECT_EQ(after.size(), before.size() + 2048);
        for (const char* path : {"moov", "moov.udta", "moov.udta.meta"})
            EXPECT_EQ(SizeOf(after, path), SizeOf(before, path) + 2048) << path;
        auto children = MetaChildren(after);
        ASSERT_EQ(children.size(), 2 + c.behind.size());
        EXPECT_EQ(children[1].type, "free");
        EXPECT_EQ(children[1].size, 2048u);
        EXPECT_EQ(Bytes(after.begin() + children[1].offset + 8, after.begin() + children[1].End()),
                  Zeros(2040));
        if (!c.behind.empty()) {
            const Found old = MetaChildren(before)[1];
            EXPECT_EQ(Bytes(after.begin() + children[2].offset, after.begin() + children[2].End()),
                      Bytes(before.begin() + old.offset, before.begin() + old.End()));
        }
        // The media moved on by 2048; the commit, not this step, fixes the chunk offsets.
        const uint32_t chunk = FirstChunkOffset(before) + 2048;
        EXPECT_EQ(std::string(after.begin() + chunk, after.begin() + chunk + 11), "MEDIA-BYTES");
    }
}

// What is left of the free box after a 60-byte item: 256 bytes stay in place, 240 bytes make
// the rest of the file move behind a new 2048-byte box.
TEST(FreeSpace, LeftoverThresholds) {
    struct Case {
        uint32_t freeSize;
        uint32_t expectedFree;
        uint32_t expectedGrowth;
    };
    for (const Case c : {Case{316, 256, 0}, Case{300, 2048, 1808}, Case{84, 2048, 2024},
                         Case{60 + 255, 2048, 2048 - 255}, Case{60, 2048, 2048}}) {
        SCOPED_TRACE(c.freeSize);
        Bytes file = MetaFile({Item(C("nam"), 1, Str("t"))}, {Free(c.freeSize)});
        const Bytes before = file;
        // 36 letters: an item box of 36 + 24 = 60 bytes.
        ASSERT_EQ(WriteInMemory(file, List(Text(FieldArtist, std::u16string(36, u'a')))),
                  TagResultOk);
        auto children = MetaChildren(file);
        ASSERT_EQ(children.size(), 2u);
        EXPECT_EQ(children[1].type, "free");
        EXPECT_EQ(children[1].size, c.expectedFree);
        EXPECT_EQ(IlstChildren(file).back().size, 60u);
        EXPECT_EQ(file.size(), before.size() + c.expectedGrowth);
        EXPECT_EQ(SizeOf(file, "moov.udta.meta"),
                  SizeOf(before, "moov.udta.meta") + c.expectedGrowth);
        EXPECT_EQ(SizeOf(file, "moov"), SizeOf(before, "moov") + c.expectedGrowth);
        EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
    }
}

TEST(FreeSpace, DeletedItemMergesWithTheFreeBox) {
    // ©day with 16 payload bytes: a 40-byte item box.
    Bytes file = MetaFile({Item(C("nam"), 1, Str("t")), Item(C("day"), 1, Str("2024-01-01T00:00"))},
                          {Free(2048)});
    const Bytes before = file;
    const Found day = IlstChildren(file).at(1);
    ASSERT_EQ(day.size, 40u);
    ASSERT_EQ(WriteInMemory(file, List(Cleared(FieldYear))), TagResultOk);
    auto children = MetaChildren(file);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[1].offset, day.offset);
    EXPECT_EQ(children[1].size, 2048u + 40);
    EXPECT_EQ(file.size(), before.size());
    // Nothing behind the ilst moved.
    const size_t metaEnd = FindBox(file, "moov.udta.meta")->End();
    EXPECT_EQ(Bytes(file.begin() + metaEnd, file.end()),
              Bytes(before.begin() + metaEnd, before.end()));
}

TEST(FreeSpace, ReturnWithoutAFreeBoxOrOutsideItIsRefused) {
    const Bytes before = MetaFile({Item(C("nam"), 1, Str("t"))}, {Free(512)});
    {
        Tree tree(before);
        EXPECT_EQ(tree.space->Return(100, 10), TagResultInvalidData);
        EXPECT_EQ(tree.Done(), before);
    }
    {
        Tree tree(before);
        TagResult result = TagResultIoError;
        mp4tag::Box* free = tree.space->Prepare(result);
        ASSERT_NE(free, nullptr);
        // Ends short of the free box, and starts inside it but runs past its end.
        EXPECT_EQ(tree.space->Return(free->Offset() - 20, 10), TagResultInvalidData);
        EXPECT_EQ(tree.space->Return(free->Offset() + 10, 512), TagResultInvalidData);
        EXPECT_EQ(tree.space->FreeBox(), free);
        EXPECT_EQ(tree.Done(), before);
    }
}

TEST(FreeSpace, RelocateTailReplacesAStretchByAFreeBox) {
    const Bytes before = MetaFile({Item(C("nam"), 1, Str("t"))}, {Free(100)});
    Tree tree(before);
    const Found free = MetaChildren(before)[1];
    ASSERT_EQ(tree.space->RelocateTail(free.offset, 100), TagResultOk);
    const Bytes after = tree.Done();
    EXPECT_EQ(after.size(), before.size() + 1948);
    EXPECT_EQ(Cat({Bytes(after.begin() + free.offset, after.begin() + free.offset + 8)}),
              Cat({U32(2048), Str("free")}));
    EXPECT_EQ(Bytes(after.begin() + free.offset + 2048, after.end()),
              Bytes(before.begin() + free.End(), before.end()));
}

}  // namespace
}  // namespace mp4tag::test
