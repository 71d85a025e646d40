/*
 * Checks how a change of a box's size is carried through the file and the tree of nodes read from
 * it, and how large that tree may grow. Files are built in memory and read back, mostly by
 * ReadTopLevel or Mp4File::Open; the tests then change a node and compare its recorded size or
 * offset with the bytes in the stream. FaultyChain adds a stream that counts accesses and can fail
 * at a chosen one, while ItemChain gives a realistic nest from moov down to an item. The limit
 * tests build files beyond the depth and box caps. The builder's Box and the engine's share a
 * name, so the engine's is written mp4tag::Box.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mp4/boxes/Box.h"
#include "mp4/boxes/MoovBox.h"
#include "mp4/boxes/Mp4File.h"
#include "mp4/boxes/TreeBudget.h"
#include "support/BoxBuilder.h"
#include "support/FaultStream.h"
#include "support/MemoryStream.h"

namespace mp4tag {
namespace {

using test::Box;
using test::Build;
using test::Bytes;
using test::Cat;
using test::FaultStream;
using test::MemoryStream;
using test::Mvhd;
using test::Str;
using test::U32;
using test::U32At;
using test::U64;
using test::Zeros;

uint32_t SizeFieldAt(const MemoryStream& stream, uint64_t offset) {
    return U32At(stream.Bytes(), offset);
}

// A box holding one child, read through a stream that can be made to fail.
struct FaultyChain {
    // The child takes 8 + 4 = 12 bytes and the parent 8 + 12 = 20, the sizes the tests expect.
    // Both are read before the count is reset, so access 1 is the first one the test itself
    // causes.
    FaultyChain() : memory(Build(Box("wrap", {}, {Box("kid1", Zeros(4))}))), fault(memory) {
        top = ReadTopLevel(fault, nullptr);
        child = top != nullptr ? top->FirstChild(0) : nullptr;
        fault.ResetCount();
    }
    // The order of the members matters: fault is built on memory, and the boxes read through both
    // are destroyed before either.
    MemoryStream memory;
    FaultStream fault;
    std::unique_ptr<mp4tag::Box> top;
    mp4tag::Box* child = nullptr;
};

// For a box with a 16-byte header, whose real size is the 64-bit number behind the size field and
// the type.
uint64_t LargeSizeAt(const MemoryStream& stream, uint64_t offset) {
    return (uint64_t(SizeFieldAt(stream, offset + 8)) << 32) | SizeFieldAt(stream, offset + 12);
}

// moov > udta > meta > ilst > item, the way the item writer finds them.
struct ItemChain {
    MemoryStream stream;
    TagResult err = TagResultOk;
    std::unique_ptr<Mp4File> file;
    mp4tag::Box* udta = nullptr;
    mp4tag::Box* meta = nullptr;
    mp4tag::Box* ilst = nullptr;
    mp4tag::Box* item = nullptr;

    explicit ItemChain(bool largeMoov)
        : stream(Build({Box("ftyp", Str("M4A ")), [&] {
                            Box moov("moov", {},
                                     {Mvhd(1000, 1000),
                                      test::Udta({test::Item("\xA9nam", 1, Str("Song"))})});
                            // Gives the moov a 16-byte header, so that one repair has to cross
                            // both header forms.
                            if (largeMoov)
                                moov.Large();
                            return moov;
                        }()})) {
        err = Mp4File::Open(stream, file);
        udta = file->Moov()->Udta();
        meta = udta->FirstChild(0);
        // A meta box may carry 4 bytes of version and flags ahead of its children, hence the 4.
        // The first child found there is stepped over to reach the ilst.
        ilst = meta->FirstChild(4)->NextSibling();
        item = ilst->FirstChild(0);
    }
};

TEST(BoxRepairTest, AdjustSizeUpwardGrowsEveryEnclosingBox) {
    for (bool largeMoov : {false, true}) {
        ItemChain chain(largeMoov);
        ASSERT_EQ(chain.err, TagResultOk);
        ASSERT_EQ(chain.item->Type(), FourCC("\xA9nam"));
        mp4tag::Box* moov = chain.file->Moov();
        std::vector<mp4tag::Box*> boxes = {chain.item, chain.ilst, chain.meta, chain.udta, moov};
        std::vector<uint64_t> before;
        // Taken before the change, since the sizes recorded in the nodes are about to move.
        for (mp4tag::Box* box : boxes)
            before.push_back(box->Size());

        const int32_t delta = 10;
        EXPECT_EQ(chain.item->AdjustSizeUpward(delta), 0);
        for (size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(boxes[i]->Size(), before[i] + 10);
            // The place to look depends on the header form. Node and file must agree after the
            // repair, so both are compared with the same sum.
            const uint64_t stored = boxes[i]->HeaderSize() == 16
                                        ? LargeSizeAt(chain.stream, boxes[i]->Offset())
                                        : SizeFieldAt(chain.stream, boxes[i]->Offset());
            EXPECT_EQ(stored, before[i] + 10);
        }
        if (largeMoov) {
            // The 1 marks that a 64-bit size follows, so growing the box must leave it alone.
            EXPECT_EQ(SizeFieldAt(chain.stream, moov->Offset()), 1u);
        }
    }
}

TEST(BoxRepairTest, ZeroDeltaReadsAndWritesNothing) {
    FaultyChain chain;
    ASSERT_NE(chain.child, nullptr);
    const Bytes before = chain.memory.Bytes();
    const int32_t zero = 0;
    EXPECT_EQ(chain.child->AdjustSizeUpward(zero), 0);
    EXPECT_EQ(chain.child->AdjustSize(zero), 0);
    // The count was reset when the chain was built, so 0 shows that not even a size field was
    // read.
    EXPECT_EQ(chain.fault.Count(), 0u);
    EXPECT_EQ(chain.memory.Bytes(), before);
}

TEST(BoxRepairTest, RefusesSizesAnEightByteHeaderCannotHold) {
    ItemChain chain(false);
    const Bytes before = chain.stream.Bytes();
    const uint64_t itemSize = chain.item->Size();

    // The item itself cannot pass 4294967295 bytes.
    chain.item->SetRecordedSize(0xFFFFFFF0u);
    const int32_t grow = 0x20;
    // 0xFFFFFFF0 + 0x20 is 0x100000010, one bit too wide for a 32-bit size field.
    EXPECT_EQ(chain.item->AdjustSize(grow), TagResultInvalidData);
    EXPECT_EQ(chain.item->Size(), 0xFFFFFFF0u);
    EXPECT_EQ(chain.stream.Bytes(), before);
    // The true size has to come back first, or the item itself would cause the next refusal.
    chain.item->SetRecordedSize(itemSize);

    // The udta would overflow: nothing below it is written either.
    chain.udta->SetRecordedSize(0xFFFFFFFAu);
    // Here the item has room, but 0xFFFFFFFA + 0x20 does not fit the udta. The refusal must come
    // before the first write, or the item would have grown inside a parent that has not.
    EXPECT_EQ(chain.item->AdjustSizeUpward(grow), TagResultInvalidData);
    EXPECT_EQ(chain.item->Size(), itemSize);
    EXPECT_EQ(chain.stream.Bytes(), before);
}

TEST(BoxRepairTest, RefusesSizesBelowTheHeader) {
    ItemChain chain(false);
    const Bytes before = chain.stream.Bytes();
    // Would leave a size of 0, which in a size field means "to the end of the file" and not an
    // empty box.
    const int32_t wholeItem = -static_cast<int32_t>(chain.item->Size());
    EXPECT_EQ(chain.item->AdjustSize(wholeItem), TagResultInvalidData);
    const int32_t downToHeader = 8 - static_cast<int32_t>(chain.item->Size());
    // downToHeader alone would leave 8 bytes, the bare header; one more gives 9.
    EXPECT_EQ(chain.item->AdjustSize(downToHeader + 1), 0);  // 9 bytes is still a box
    EXPECT_NE(chain.stream.Bytes(), before);
    EXPECT_EQ(chain.item->Size(), 9u);
    // 9 - 2 is 7, less than the 8 bytes of the header.
    const int32_t two = -2;
    EXPECT_EQ(chain.item->AdjustSize(two), TagResultInvalidData);
    EXPECT_EQ(chain.item->Size(), 9u);
}

TEST(BoxRepairTest, ShiftSiblingOffsetsMovesOnlyNodesInTheTree) {
    MemoryStream stream(Build(
        Box("boxx", {}, {Box("aaaa", {}, {Box("kid1")}), Box("bbbb"), Box("cccc"), Box("dddd")})));
    std::unique_ptr<mp4tag::Box> top = ReadTopLevel(stream, nullptr);
    mp4tag::Box* a = top->FirstChild(0);
    mp4tag::Box* kid = a->FirstChild(0);
    mp4tag::Box* b = a->NextSibling();
    mp4tag::Box* c = b->NextSibling();
    mp4tag::Box* d = c->NextSibling();
    // Walking to d also brings all four children into the tree, which they must be in to be
    // shifted.
    ASSERT_NE(d, nullptr);
    const uint64_t offsets[] = {b->Offset(), c->Offset(), d->Offset()};
    // Nothing may be read or written: only the nodes change.
    const Bytes before = stream.Bytes();
    const int32_t delta = -5;
    // In the file the children start at 8, 24, 32 and 40. Those behind a move to 19, 27 and 35; a
    // itself and the kid inside it at 16 stay.
    top->ShiftSiblingOffsets(a, delta);
    EXPECT_EQ(b->Offset(), offsets[0] - 5);
    EXPECT_EQ(c->Offset(), offsets[1] - 5);
    EXPECT_EQ(d->Offset(), offsets[2] - 5);
    // d was the last child and has to remain so, though it now ends at 35 + 8 = 43 and boxx takes
    // 48 bytes in the file.
    EXPECT_FALSE(d->HasNextSibling());
    EXPECT_EQ(kid->Offset(), 16u);
    EXPECT_EQ(a->Offset(), 8u);
    EXPECT_EQ(stream.Bytes(), before);
}

TEST(BoxRepairTest, RemoveChildRelinksOrRereads) {
    MemoryStream stream(Build(Box("boxx", {}, {Box("aaaa"), Box("bbbb"), Box("cccc")})));
    std::unique_ptr<mp4tag::Box> top = ReadTopLevel(stream, nullptr);
    mp4tag::Box* a = top->FirstChild(0);
    mp4tag::Box* b = a->NextSibling();
    mp4tag::Box* c = b->NextSibling();
    // A box between two others is taken out by joining its neighbours, so the nodes for a and c
    // stay valid.
    top->RemoveChild(b);
    EXPECT_EQ(a->NextSibling(), c);
    EXPECT_EQ(c->PrevSibling(), a);

    // Without a previous sibling to join to, the chain is dropped and read anew. The file was
    // never changed, so aaaa returns, and so does bbbb, which was removed above. The old pointers
    // must not be used from here on.
    top->RemoveChild(a);
    mp4tag::Box* reread = top->FirstChild(0);
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(reread->Type(), FourCC("aaaa"));
    EXPECT_EQ(reread->NextSibling()->Type(), FourCC("bbbb"));
}

TEST(BoxTreeLimitsTest, MillionChildrenAreWalkedAndDestroyedWithoutDeepRecursion) {
    // Regression: destroying a long sibling chain recursed once per sibling.
    const uint32_t children = 1000000;
    // One header with a million bare 8-byte boxes behind it: 8,000,008 bytes in all.
    Bytes file = Cat({U32(8 + 8 * children), Str("boxx")});
    file.reserve(8 + 8 * size_t(children));
    for (uint32_t i = 0; i < children; ++i)
        test::Append(file, Cat({U32(8), Str("free")}));
    MemoryStream stream(std::move(file));
    // No budget is passed, so the cap on live boxes does not cut the chain short.
    std::unique_ptr<mp4tag::Box> top = ReadTopLevel(stream, nullptr);
    ASSERT_NE(top, nullptr);
    uint32_t seen = 0;
    for (mp4tag::Box* child = top->FirstChild(0); child != nullptr; child = child->NextSibling())
        ++seen;
    EXPECT_EQ(seen, children);
    // Destroys the whole chain inside the test body; one stack frame per sibling would exhaust the
    // stack here.
    top.reset();
}

TEST(BoxTreeLimitsTest, DeepNestingStopsAtTheDepthCap) {
    Box inner("leaf");
    // Makes 101 boxes, the leaf included. The file has to be at least as deep as the cap, so
    // kMaxDepth cannot be raised past 101 without more nesting here.
    for (int i = 0; i < 100; ++i)
        inner = Box("nest", {}, {inner});
    MemoryStream stream(Build(inner));
    std::unique_ptr<mp4tag::Box> top = ReadTopLevel(stream, nullptr);
    uint32_t levels = 0;
    for (mp4tag::Box* node = top.get(); node != nullptr; node = node->FirstChild(0)) {
        ++levels;
        EXPECT_LT(node->Depth(), TreeBudget::kMaxDepth);
    }
    EXPECT_EQ(levels, TreeBudget::kMaxDepth);
}

TEST(BoxTreeLimitsTest, BudgetCapsLiveBoxesAndTakesThemBack) {
    const uint32_t children = TreeBudget::kMaxBoxes + 50;
    Bytes file = Cat({U32(8 + 8 * children), Str("boxx")});
    for (uint32_t i = 0; i < children; ++i)
        test::Append(file, Cat({U32(8), Str("free")}));
    MemoryStream stream(std::move(file));
    // Declared before the tree that counts against it, so it outlives the boxes.
    TreeBudget budget;
    std::unique_ptr<mp4tag::Box> top = ReadTopLevel(stream, &budget);
    uint32_t seen = 0;
    for (mp4tag::Box* child = top->FirstChild(0); child != nullptr; child = child->NextSibling())
        ++seen;
    // The top box takes one place of the budget, which leaves kMaxBoxes - 1 for its children. The
    // walk simply ends there, with no error.
    EXPECT_EQ(seen, TreeBudget::kMaxBoxes - 1);
    EXPECT_EQ(budget.LiveBoxes(), TreeBudget::kMaxBoxes);
    // Removing boxes gives room back for new ones.
    top->RemoveChild(top->FirstChild(0));
    // Removing the first child drops the chain behind it too, so only the top box still counts.
    EXPECT_EQ(budget.LiveBoxes(), 1u);
    EXPECT_NE(top->FirstChild(0), nullptr);
    // Children are read on demand: asking for the first one brings in a single box, not the whole
    // chain again.
    EXPECT_EQ(budget.LiveBoxes(), 2u);
    top.reset();
    EXPECT_EQ(budget.LiveBoxes(), 0u);
}

TEST(BoxTreeLimitsTest, MoovWithTooManyChildrenStillOpens) {
    // The mvhd comes first, so it is read before the budget runs out. With a timescale of 1000,
    // its 4321 units are 4321 ms.
    std::vector<Box> kids = {Mvhd(1000, 4321)};
    for (uint32_t i = 0; i < TreeBudget::kMaxBoxes + 10; ++i)
        kids.push_back(Box("free"));
    kids.push_back(test::Trak("soun", {1}));
    MemoryStream stream(Build({Box("ftyp", Str("M4A ")), Box("moov", {}, kids)}));
    std::unique_ptr<Mp4File> file;
    // Reaching the cap is no failure: the file opens with what the tree could hold.
    ASSERT_EQ(Mp4File::Open(stream, file), TagResultOk);
    EXPECT_EQ(file->DurationMs(), 4321);
    // The track lies beyond what the tree may hold.
    EXPECT_EQ(file->TrackCount(), 0u);
}

TEST(BoxRepairTest, AdjustSizeFollowsTheSizeFieldInTheFile) {
    // A first top-level box with size field 0 runs to the end of the file; nothing is written
    // for it, and its recorded size follows the change.
    {
        MemoryStream stream(Build(Box("mdat", Zeros(24)).StoredSize(0)));
        const Bytes before = stream.Bytes();
        std::unique_ptr<mp4tag::Box> top = ReadTopLevel(stream, nullptr);
        ASSERT_NE(top, nullptr);
        // 8 bytes of header and 24 of content; the stored 0 is resolved to a real size on reading.
        ASSERT_EQ(top->Size(), 32u);
        const int32_t grow = 16;
        EXPECT_EQ(top->AdjustSize(grow), 0);
        EXPECT_EQ(top->Size(), 48u);
        EXPECT_EQ(stream.Bytes(), before);
    }
    // The box was read with an 8-byte header, but the file now says a 64-bit size follows:
    // the new size goes there, all 64 bits.
    {
        MemoryStream stream(Build(Box("wrap", Zeros(16))));
        std::unique_ptr<mp4tag::Box> top = ReadTopLevel(stream, nullptr);
        ASSERT_NE(top, nullptr);
        const uint8_t largeSizeFollows[] = {0, 0, 0, 1};
        // Changes the file behind the node's back: the node still records an 8-byte header and 24
        // bytes.
        ASSERT_EQ(stream.WriteAt(0, largeSizeFollows), TagResultOk);
        const int32_t shrink = -4;
        // 24 - 4 is 20. The high half, at byte 8, has to be written as well as the low half at 12,
        // where the content's zeros stood.
        EXPECT_EQ(top->AdjustSize(shrink), 0);
        EXPECT_EQ(top->Size(), 20u);
        EXPECT_EQ(U32At(stream.Bytes(), 0), 1u);
        EXPECT_EQ(U32At(stream.Bytes(), 8), 0u);
        EXPECT_EQ(U32At(stream.Bytes(), 12), 20u);
    }
}

TEST(BoxRepairTest, AdjustSizeStopsAtAStreamFailure) {
    // One repair reads the size field and writes it.
    {
        FaultyChain chain;
        ASSERT_NE(chain.child, nullptr);
        const int32_t grow = 2;
        ASSERT_EQ(chain.child->AdjustSize(grow), 0);
        EXPECT_EQ(chain.fault.Count(), 2u);
    }
    struct Case {
        const char* name;
        uint64_t failAt;
    };
    const Case cases[] = {
        {"reading the size field", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultyChain chain;
        ASSERT_NE(chain.child, nullptr);
        const Bytes before = chain.memory.Bytes();
        chain.fault.FailAt(c.failAt);
        const int32_t grow = 2;
        EXPECT_EQ(chain.child->AdjustSize(grow), TagResultIoError);
        // The recorded size may change only once the size field could be read; otherwise the node
        // would disagree with the file.
        EXPECT_EQ(chain.child->Size(), 12u);
        EXPECT_EQ(chain.memory.Bytes(), before);
    }
}

TEST(BoxRepairTest, AdjustSizeUpwardKeepsWhatWasDoneBeforeAFailure) {
    FaultyChain chain;
    ASSERT_NE(chain.child, nullptr);
    // The child's two steps succeed; the parent's read of its size field fails.
    chain.fault.FailAt(3);
    const int32_t grow = 2;
    // Accesses 1 and 2 take the child from 12 to 14, and access 3 is the parent's read. Nothing is
    // rolled back: the child keeps 14 in node and file, the parent 20 in both. A caller that gets
    // this error must expect a chain repaired only in part.
    EXPECT_EQ(chain.child->AdjustSizeUpward(grow), TagResultIoError);
    EXPECT_EQ(chain.child->Size(), 14u);
    EXPECT_EQ(U32At(chain.memory.Bytes(), 8), 14u);
    EXPECT_EQ(chain.top->Size(), 20u);
    EXPECT_EQ(U32At(chain.memory.Bytes(), 0), 20u);
}

}  // namespace
}  // namespace mp4tag
