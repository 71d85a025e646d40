#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "mp4/boxes/MoovBox.h"
#include "mp4/boxes/Mp4File.h"
#include "support/BoxBuilder.h"
#include "support/MemoryStream.h"

namespace mp4tag {
namespace {

using test::Box;
using test::Build;
using test::Bytes;
using test::ChunkTable;
using test::Ftyp;
using test::Mvhd;
using test::Str;
using test::TrakWithTable;
using test::Zeros;

// Entries far behind every udta in these files, as the media of a moov-first file would be.
constexpr uint64_t kBehind = 100000;

// A file described by the padding of its udta (zeros, so that growing the udta by inserting
// zeros gives the same bytes as building it bigger) and by the shift applied to the entries
// that lie behind the udta.
using Layout = std::function<Bytes(uint32_t udtaPadding, int64_t shift)>;

struct Opened {
    test::MemoryStream stream;
    TagResult err = TagResultOk;
    std::unique_ptr<Mp4File> file;
    explicit Opened(Bytes bytes) : stream(std::move(bytes)) { err = Mp4File::Open(stream, file); }
    MoovBox* Moov() const { return file->Moov(); }
};

// Resizes the udta the way a commit does: the bytes behind it move, the udta and the moov get
// their new sizes, then the fix-up runs.
TagResult ResizeUdta(Opened& opened, int32_t delta) {
    mp4tag::Box* udta = opened.Moov()->Udta();
    const uint64_t end = udta->End();
    MP4TAG_TRY(opened.stream.MoveTail(end, end + static_cast<uint64_t>(int64_t{delta})));
    MP4TAG_TRY(udta->AdjustSizeUpward(delta));
    return opened.Moov()->ShiftChunkOffsets(delta);
}

void ExpectResizeGives(const Layout& layout, int32_t delta, const char* name) {
    Opened opened(layout(64, 0));
    ASSERT_EQ(opened.err, TagResultOk) << name;
    ASSERT_NE(opened.Moov()->Udta(), nullptr) << name;
    EXPECT_EQ(ResizeUdta(opened, delta), TagResultOk) << name << " " << delta;
    EXPECT_EQ(opened.stream.Bytes(), layout(uint32_t(64 + delta), delta)) << name << " " << delta;
}

uint64_t Shifted(uint64_t value, int64_t shift) {
    return uint64_t(int64_t(value) + shift);
}

Box Udta(uint32_t padding) {
    return Box("udta", Zeros(padding));
}

// Offset of the udta in a file whose moov starts with ftyp and mvhd.
constexpr uint64_t kUdtaAfterMvhd = 12 + 8 + 108;

TEST(ChunkOffsetFixupTest, MovesTablesOfEveryKindOfTrack) {
    struct Case {
        const char* name;
        std::function<std::vector<Box>(int64_t shift)> tracks;
    };
    const Case cases[] = {
        {"sound stco",
         [](int64_t s) {
             return std::vector<Box>{TrakWithTable(
                 "soun", ChunkTable("stco", {Shifted(kBehind, s), Shifted(kBehind + 700, s)}))};
         }},
        // Regression: the media of video and other tracks stayed behind.
        {"video, text and handlerless tracks",
         [](int64_t s) {
             Box noHandler(
                 "trak", {},
                 {Box("mdia", {},
                      {Box("minf", {},
                           {Box("stbl", {}, {ChunkTable("stco", {Shifted(kBehind + 3, s)})})})})});
             return std::vector<Box>{
                 TrakWithTable("vide", ChunkTable("stco", {Shifted(kBehind, s)})),
                 TrakWithTable("text", ChunkTable("stco", {Shifted(kBehind + 1, s)})), noHandler,
                 TrakWithTable("soun", ChunkTable("stco", {Shifted(kBehind + 2, s)}))};
         }},
        // Regression: co64 tables were not touched, and a sound track without stco failed.
        {"co64 tables",
         [](int64_t s) {
             return std::vector<Box>{
                 TrakWithTable("soun", ChunkTable("co64", {Shifted(kBehind, s),
                                                           Shifted((uint64_t(1) << 33) + 5, s)})),
                 TrakWithTable("vide", ChunkTable("co64", {Shifted(kBehind + 9, s)}))};
         }},
        // Regression: the entries of a table with a 16-byte header were taken 8 bytes early.
        {"16-byte table headers",
         [](int64_t s) {
             return std::vector<Box>{
                 TrakWithTable("soun", ChunkTable("stco", {Shifted(kBehind, s)}).Large()),
                 TrakWithTable("vide", ChunkTable("co64", {Shifted(kBehind, s)}).Large())};
         }},
        {"empty table",
         [](int64_t) { return std::vector<Box>{TrakWithTable("soun", ChunkTable("stco", {}))}; }},
    };
    for (const Case& c : cases) {
        // The tracks before the udta, as in a moov-first file.
        Layout before = [&](uint32_t padding, int64_t shift) {
            std::vector<Box> children = {Mvhd(1000, 1000)};
            for (const Box& t : c.tracks(shift))
                children.push_back(t);
            children.push_back(Udta(padding));
            return Build({Ftyp(), Box("moov", {}, children), Box("mdat", Zeros(16))});
        };
        // Regression: tracks behind the udta moved with it and were written at stale places.
        Layout behind = [&](uint32_t padding, int64_t shift) {
            std::vector<Box> children = {Mvhd(1000, 1000), Udta(padding)};
            for (const Box& t : c.tracks(shift))
                children.push_back(t);
            return Build({Ftyp(), Box("moov", {}, children), Box("mdat", Zeros(16))});
        };
        for (int32_t delta : {24, -16}) {
            ExpectResizeGives(before, delta, c.name);
            ExpectResizeGives(behind, delta, c.name);
        }
    }
}

TEST(ChunkOffsetFixupTest, JudgesEveryEntryOnItsOwn) {
    // Regression: a table was judged by its first entry, so chunks behind the metadata stayed
    // put when the first chunk lay before it.
    Layout layout = [](uint32_t padding, int64_t shift) {
        Box table = ChunkTable("stco", {20, kUdtaAfterMvhd, Shifted(kUdtaAfterMvhd + 1, shift),
                                        Shifted(kBehind, shift), 30});
        return Build(
            {Ftyp(),
             Box("moov", {}, {Mvhd(1000, 1000), Udta(padding), TrakWithTable("soun", table)})});
    };
    Opened probe(layout(64, 0));
    ASSERT_EQ(probe.Moov()->Udta()->Offset(), kUdtaAfterMvhd);
    for (int32_t delta : {40, -32})
        ExpectResizeGives(layout, delta, "mixed");
}

TEST(ChunkOffsetFixupTest, MovesFragmentOffsetsBehindTheMetadata) {
    Layout layout = [](uint32_t padding, int64_t shift) {
        Box moov("moov", {},
                 {Mvhd(1000, 1000), TrakWithTable("vide", ChunkTable("stco", {})), Udta(padding)});
        Box moof = test::Moof({test::Tfhd(1, Shifted(kBehind, shift)), test::Tfhd(2, std::nullopt),
                               test::Tfhd(3, uint64_t(10))});
        Box mfra(
            "mfra", {},
            {test::Tfra(0, 1, {10, Shifted(kBehind, shift)}),
             test::Tfra(1, 2, {Shifted((uint64_t(1) << 34), shift), 12}), Box("mfro", Zeros(8))});
        return Build({Ftyp(), moov, moof, Box("mdat", Zeros(8)), mfra});
    };
    for (int32_t delta : {48, -8})
        ExpectResizeGives(layout, delta, "fragments");
}

TEST(ChunkOffsetFixupTest, RefusesBeforeWritingAnything) {
    struct Case {
        const char* name;
        std::vector<Box> moovTail;  // behind the mvhd
        int32_t delta;
    };
    Box overCount = ChunkTable("stco", {kBehind});
    overCount.payload[7] = 2;  // entry count 2, one entry present
    Box overCount64 = ChunkTable("co64", {kBehind});
    overCount64.payload[4] = 0x40;  // entry count far beyond the box
    const Case cases[] = {
        {"stco count beyond its box",
         {TrakWithTable("vide", ChunkTable("stco", {kBehind})), Udta(8),
          TrakWithTable("soun", overCount)},
         8},
        {"co64 count beyond its box", {Udta(8), TrakWithTable("soun", overCount64)}, 8},
        {"stco entry past 2^32 - 1",
         {TrakWithTable("soun", ChunkTable("stco", {kBehind})), Udta(8),
          TrakWithTable("vide", ChunkTable("stco", {kBehind, 0xFFFFFFF0u}))},
         0x20},
        {"stco entry below 0",
         {Udta(8), TrakWithTable("soun", ChunkTable("stco", {kUdtaAfterMvhd + 1}))},
         -int32_t(kUdtaAfterMvhd + 2)},
        {"table too small for its count",
         {Udta(8), TrakWithTable("soun", Box("stco", Zeros(6)))},
         8},
        {"tfra version 0 offset past 2^32 - 1", {Udta(8)}, 0x100},
    };
    for (const Case& c : cases) {
        std::vector<Box> children = {Mvhd(1000, 1000)};
        for (const Box& b : c.moovTail)
            children.push_back(b);
        std::vector<Box> top = {Ftyp(), Box("moov", {}, children)};
        if (std::string(c.name).rfind("tfra", 0) == 0)
            top.push_back(Box("mfra", {}, {test::Tfra(0, 1, {kBehind, 0xFFFFFF80u})}));
        Opened opened(Build(top));
        ASSERT_EQ(opened.err, TagResultOk) << c.name;
        const Bytes before = opened.stream.Bytes();
        EXPECT_EQ(opened.Moov()->ShiftChunkOffsets(c.delta), TagResultInvalidData) << c.name;
        EXPECT_EQ(opened.stream.Bytes(), before) << c.name;
    }
}

TEST(ChunkOffsetFixupTest, NothingToDo) {
    Bytes withUdta = Build({Ftyp(), Box("moov", {},
                                        {Mvhd(1000, 1000), Udta(8),
                                         TrakWithTable("soun", ChunkTable("stco", {kBehind}))})});
    Bytes withoutUdta = Build(
        {Ftyp(), Box("moov", {},
                     {Mvhd(1000, 1000), TrakWithTable("soun", ChunkTable("stco", {kBehind}))})});
    struct Case {
        const char* name;
        Bytes file;
        int32_t delta;
    };
    const Case cases[] = {{"delta 0", withUdta, 0}, {"no udta", withoutUdta, 16}};
    for (const Case& c : cases) {
        Opened opened(c.file);
        ASSERT_EQ(opened.err, TagResultOk);
        EXPECT_EQ(opened.Moov()->ShiftChunkOffsets(c.delta), TagResultOk) << c.name;
        EXPECT_EQ(opened.stream.Bytes(), c.file) << c.name;
    }
}

TEST(ChunkOffsetFixupTest, VideoOnlyFileIsShiftedThoughItCountsNoSoundTrack) {
    Layout layout = [](uint32_t padding, int64_t shift) {
        return Build(
            {Ftyp(), Box("moov", {},
                         {Mvhd(1000, 1000), Udta(padding),
                          TrakWithTable("vide", ChunkTable("stco", {Shifted(kBehind, shift)}))})});
    };
    Opened opened(layout(64, 0));
    EXPECT_EQ(opened.file->TrackCount(), 0u);
    ExpectResizeGives(layout, 12, "video only");
}

}  // namespace
}  // namespace mp4tag
