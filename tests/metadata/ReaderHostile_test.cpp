#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "metadata/ReaderStreams.h"
#include "metadata/ReaderSupport.h"
#include "support/FaultStream.h"

namespace mp4tag::test {
namespace {

// An item box whose data box states `storedSize` while holding `payload`; `trailer` follows the
// data box inside the item box.
Box ItemWithDataSize(const std::string& itemType, uint32_t storedSize, const Bytes& payload,
                     const Bytes& trailer = {}) {
    Box data("data", Cat({FullHeader(0, 1), U32(0), payload}));
    data.StoredSize(storedSize);
    Box item(itemType, {}, {data});
    item.Trailer(trailer);
    return item;
}

size_t Find(const Bytes& haystack, const Bytes& needle) {
    return size_t(std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) -
                  haystack.begin());
}

TEST(ReaderHostile, DataSizeBelowSixteenLeavesNoPayload) {
    // Each data box holds a readable value behind its header but states a size below 16, so
    // there is no payload: no path may read it, and no buffer is sized from size - 16.
    struct Case {
        std::string itemType;
        Bytes payload;
    };
    const Case cases[] = {
        {Copyright("nam"), Str("title")},
        {"covr", Str("\xFF\xD8\xFF\xE0")},
        {"gnre", U16(1)},
        {"mood", U16(2)},
        {"tmpo", U16(120)},
        {"rate", U16(9)},
        {"trkn", Cat({U16(0), U16(5), U16(12), U16(0)})},
    };
    for (uint32_t size : {0u, 1u, 8u, 15u}) {
        for (const Case& c : cases) {
            MemoryStream memory(MovieWithItems({ItemWithDataSize(c.itemType, size, c.payload)}));
            WatchedStream stream(memory);
            ReadOutcome out = ReadThrough(stream);
            EXPECT_EQ(out.result, TagResultOk);
            EXPECT_TRUE(out.items.empty()) << c.itemType << " with data size " << size;
            EXPECT_LE(stream.LargestRead(), memory.Bytes().size());
        }
    }
}

TEST(ReaderHostile, NumbersAreReadOnlyFromTheirOwnPayload) {
    // The payload holds fewer bytes than the number; the bytes behind the data box, still
    // inside the item box, would complete it.
    struct Case {
        std::string itemType;
        Bytes payload;
        Bytes trailer;
    };
    const Case cases[] = {
        {"tmpo", U8(0), U8(120)},
        {"rate", {}, U16(7)},
        {"gnre", U8(0), U8(1)},
        {"mood", {}, U16(3)},
        {"trkn", Cat({U16(0), U16(5), U16(12)}), U16(0)},
    };
    for (const Case& c : cases) {
        const uint32_t dataSize = 16 + uint32_t(c.payload.size());
        ReadOutcome out = ReadBytes(
            MovieWithItems({ItemWithDataSize(c.itemType, dataSize, c.payload, c.trailer)}));
        EXPECT_EQ(out.result, TagResultOk);
        EXPECT_TRUE(out.items.empty()) << c.itemType;
    }
}

TEST(ReaderHostile, DataBoxLargerThanItsItemBoxIsDropped) {
    // The title's data box claims 6 bytes more than its item box holds; they would be taken
    // from the next item box. The next item is still read.
    ReadOutcome out = ReadBytes(MovieWithItems({
        ItemWithDataSize(Copyright("nam"), 16 + 2 + 6, Str("ok")),
        Item(Copyright("ART"), 1, Str("artist")),
    }));
    ASSERT_EQ(out.result, TagResultOk);
    ASSERT_EQ(out.items.size(), 1u);
    EXPECT_EQ(out.items[0]->field, FieldArtist);
    EXPECT_EQ(DataOf(*out.items[0]), Utf16(u"artist"));
}

TEST(ReaderHostile, HugeStatedSizesAllocateNothingBeyondTheFile) {
    // Every box from moov down states gigabytes, and the file ends long before. The reader must
    // neither read nor allocate by those sizes.
    for (const std::string& itemType : {Copyright("nam"), std::string("covr")}) {
        Box data("data", Cat({FullHeader(0, 13), U32(0), Str("short")}));
        data.StoredSize(0xA0000000u);
        Box item(itemType, {}, {data});
        item.StoredSize(0xB0000000u);
        Box ilst("ilst", {}, {item});
        ilst.StoredSize(0xC0000000u);
        Box meta("meta", FullHeader(), {ilst});
        meta.StoredSize(0xD0000000u);
        Box udta("udta", {}, {meta});
        udta.StoredSize(0xE0000000u);
        Box moov("moov", {}, {Mvhd(1000, 5000), udta});
        moov.StoredSize(0xF0000000u);
        MemoryStream memory(Build({Box("ftyp", Str("M4A ")), moov}));
        WatchedStream stream(memory);
        ReadOutcome out = ReadThrough(stream);
        ASSERT_EQ(out.opened, TagResultOk);
        EXPECT_EQ(out.result, TagResultOk);
        EXPECT_TRUE(out.items.empty()) << itemType;
        EXPECT_LE(stream.LargestRead(), memory.Bytes().size());
    }
}

TEST(ReaderHostile, ReadFailureInAnyItemDropsOnlyThatItem) {
    const Bytes file = MovieWithItems({
        Item(Copyright("nam"), 1, Str("first-title")),
        Item("covr", 13, Str("second-cover")),
        Item(Copyright("lyr"), 1, Str("third-lyrics")),
    });
    const Bytes payloads[] = {Str("first-title"), Str("second-cover"), Str("third-lyrics")};
    const FieldId fields[] = {FieldTitle, FieldCoverArt, FieldLyrics};
    for (size_t failing = 0; failing < 3; ++failing) {
        MemoryStream memory(file);
        WatchedStream stream(memory);
        const int64_t at = int64_t(Find(file, payloads[failing]));
        stream.FailReadsIn(at, at + 1);
        ReadOutcome out = ReadThrough(stream);
        EXPECT_EQ(out.result, TagResultOk) << "failing item " << failing;
        ASSERT_EQ(out.items.size(), 2u) << "failing item " << failing;
        size_t next = 0;
        for (size_t i = 0; i < 3; ++i) {
            if (i == failing)
                continue;
            EXPECT_EQ(out.items[next++]->field, fields[i]) << "failing item " << failing;
        }
    }
}

TEST(ReaderHostile, AnyFailingStreamStepGivesOnlyWholeItems) {
    const Bytes file = MovieWithItems({
        Item(Copyright("nam"), 1, Str("title")),
        Item("gnre", 0, U16(18)),
        Item("trkn", 0, Cat({U16(0), U16(5), U16(12), U16(0)})),
        Item("covr", 14, Str("\x89PNG....")),
    });
    const ReadOutcome full = ReadBytes(file);
    ASSERT_EQ(full.items.size(), 4u);
    uint64_t steps = 0;
    {
        MemoryStream memory(file);
        FaultStream stream(memory);
        std::unique_ptr<Mp4File> mp4;
        ASSERT_EQ(Mp4File::Open(stream, mp4), TagResultOk);
        stream.ResetCount();
        TagItemList items;
        ASSERT_EQ(ReadItems(*mp4, items), TagResultOk);
        steps = stream.Count();
    }
    for (uint64_t k = 1; k <= steps; ++k) {
        MemoryStream memory(file);
        FaultStream stream(memory);
        std::unique_ptr<Mp4File> mp4;
        ASSERT_EQ(Mp4File::Open(stream, mp4), TagResultOk);
        stream.ResetCount();
        stream.FailAt(k);
        TagItemList items;
        const TagResult result = ReadItems(*mp4, items);
        // Only a failure to reach the item list at all is reported.
        if (result != TagResultOk) {
            EXPECT_EQ(result, TagResultIoError) << k;
            EXPECT_TRUE(items.empty()) << k;
            continue;
        }
        // Each record read equals its counterpart of the undisturbed read, in order.
        size_t from = 0;
        for (const std::unique_ptr<TagItem>& item : items) {
            while (from < full.items.size() && full.items[from]->field != item->field)
                ++from;
            ASSERT_LT(from, full.items.size()) << k;
            EXPECT_EQ(item->kind, full.items[from]->kind) << k;
            EXPECT_EQ(DataOf(*item), DataOf(*full.items[from])) << k;
            ++from;
        }
    }
}

TEST(ReaderHostile, ItemListBeyondFourGibibytesIsRead) {
    // ftyp, then an mdat of 4 GiB with a 64-bit size, then the movie: every item box lies
    // beyond 2^32, where positions cut to 32 bits would read the start of the file.
    const Bytes head = Build({Box("ftyp", Str("M4A "))});
    const uint64_t mdatSize = (uint64_t(1) << 32) + 16;
    const Bytes mdatHeader = Cat({U32(1), Str("mdat"), U64(mdatSize)});
    const Bytes movie =
        Build(Box("moov", {},
                  {Mvhd(1000, 5000),
                   Udta({Item(Copyright("nam"), 1, Str("far")), Item("tmpo", 21, U16(99))})}));
    const int64_t moovAt = int64_t(head.size() + mdatSize);
    SparseStream stream(moovAt + int64_t(movie.size()));
    stream.Place(0, Cat({head, mdatHeader}));
    stream.Place(moovAt, movie);
    ReadOutcome out = ReadThrough(stream);
    ASSERT_EQ(out.opened, TagResultOk);
    ASSERT_EQ(out.result, TagResultOk);
    ASSERT_EQ(out.items.size(), 2u);
    EXPECT_EQ(out.items[0]->field, FieldTitle);
    EXPECT_EQ(DataOf(*out.items[0]), Utf16(u"far"));
    EXPECT_EQ(out.items[1]->field, FieldTempo);
    EXPECT_EQ(DataOf(*out.items[1]), NativeU16(99));
}

}  // namespace
}  // namespace mp4tag::test
