#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mp4/boxes/HdlrBox.h"
#include "mp4/boxes/HeaderFields.h"
#include "mp4/boxes/MoovBox.h"
#include "mp4/boxes/Mp4File.h"
#include "support/BoxBuilder.h"
#include "support/MemoryStream.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

using test::Box;
using test::Build;
using test::Bytes;
using test::Cat;
using test::Ftyp;
using test::FullHeader;
using test::MemoryStream;
using test::Mvhd;
using test::Str;
using test::U32;
using test::U64;
using test::Zeros;

struct Opened {
    MemoryStream stream;
    TagResult err = TagResultOk;
    std::unique_ptr<Mp4File> file;
    explicit Opened(const std::vector<Box>& moovChildren, bool largeMoov = false)
        : stream(Build({Ftyp(), largeMoov ? Box("moov", {}, moovChildren).Large()
                                          : Box("moov", {}, moovChildren)})) {
        err = Mp4File::Open(stream, file);
    }
};

// The movie header's fields as the movie's read decodes them.
struct MovieTimes {
    TagResult result = TagResultNotFound;
    uint32_t timescale = 0;
    uint64_t duration = 0;
};
MovieTimes TimesOf(ByteStream& stream, mp4tag::Box& moov) {
    MovieTimes times;
    BoxHeader mvhd;
    if (FindChildHeader(stream, moov.Header(), 0, kBoxMvhd, BoxMatchFirst, mvhd))
        times.result = ReadMediaTimes(stream, mvhd, times.timescale, times.duration);
    return times;
}

TEST(ScaleDurationTest, RoundsToTheNearestUnitHalvesUp) {
    struct Case {
        uint64_t duration;
        uint32_t timescale;
        int64_t expected;
    };
    const Case cases[] = {
        {1, 400, 3},
        {1, 3, 333},
        {2, 3, 667},
        {441, 441, 1000},
        {0, 1000, 0},
        {5, 0, -1},
        // Version-1 durations beyond 32 bits.
        {uint64_t(1) << 40, 1000, int64_t(1) << 40},
        {~uint64_t(0), 1, INT64_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScaleDuration(c.duration, c.timescale, 1000), c.expected)
            << c.duration << "/" << c.timescale;
}

TEST(MovieTest, DurationFromTheMovieHeader) {
    struct Case {
        const char* name;
        std::vector<Box> children;
        bool largeMvhd;
        int64_t expected;
    };
    const Case cases[] = {
        {"no mvhd", {Box("free")}, false, 0},
        {"timescale 0", {Mvhd(0, 100)}, false, -1},
        {"version 0", {Mvhd(600, 900)}, false, 1500},
        {"version 0 with a 16-byte header", {Mvhd(600, 900)}, true, 1500},
        // Regression: a version-1 header was read in the version-0 layout.
        {"version 1",
         {test::MvhdV1(1000, (uint64_t(1) << 33) + 7)},
         false,
         int64_t((uint64_t(1) << 33) + 7)},
        {"version 1 with a 16-byte header", {test::MvhdV1(90000, 180000)}, true, 2000},
        {"too small for its fields", {Box("mvhd", Cat({FullHeader(), Zeros(8)}))}, false, 0},
        {"version 1 too small for its fields",
         {Box("mvhd", Cat({FullHeader(1), Zeros(20)}))},
         false,
         0},
    };
    for (const Case& c : cases) {
        std::vector<Box> children = c.children;
        if (c.largeMvhd)
            children[0].Large();
        Opened opened(children);
        ASSERT_EQ(opened.err, TagResultOk) << c.name;
        EXPECT_EQ(opened.file->DurationMs(), c.expected) << c.name;
    }
}

TEST(MovieTest, SixteenByteMvhdHeaderMovesEveryField) {
    Box mvhd = Mvhd(1000, 2500);
    mvhd.Large();
    Opened opened({mvhd});
    const MovieTimes times = TimesOf(opened.stream, *opened.file->Moov());
    ASSERT_EQ(times.result, TagResultOk);
    EXPECT_EQ(times.timescale, 1000u);
    EXPECT_EQ(times.duration, 2500u);
}

// The media header has the movie header's layout of times.
TEST(MovieTest, MediaHeaderTimesInBothVersions) {
    // mdhd: version, flags, times, timescale, duration, language, pre-defined
    Box mdhd0("mdhd", Cat({FullHeader(0), U32(0), U32(0), U32(44100), U32(45124), U32(0)}));
    Box mdhd1("mdhd",
              Cat({FullHeader(1), U64(0), U64(0), U32(48000), U64(uint64_t(1) << 35), U32(0)}));
    struct Case {
        const Box& box;
        uint32_t timescale;
        uint64_t duration;
    };
    const Case cases[] = {{mdhd0, 44100, 45124}, {mdhd1, 48000, uint64_t(1) << 35}};
    for (const Case& c : cases) {
        MemoryStream stream(Build(c.box));
        BoxHeader header;
        ASSERT_TRUE(ReadFirstHeader(stream, header));
        uint32_t timescale = 0;
        uint64_t duration = 0;
        ASSERT_EQ(ReadMediaTimes(stream, header, timescale, duration), TagResultOk);
        EXPECT_EQ(timescale, c.timescale);
        EXPECT_EQ(duration, c.duration);
    }
}

TEST(MovieTest, OnlySoundTracksAreKept) {
    Box noHandler("trak", {}, {Box("mdia", {}, {Box("minf")})});
    Opened opened({Mvhd(1000, 1), test::Trak("vide", {}), test::Trak("soun", {100}),
                   test::Trak("text", {}), noHandler, test::Trak("soun", {200}),
                   test::TrakWithTable("soun", test::ChunkTable("co64", {300}))});
    ASSERT_EQ(opened.err, TagResultOk);
    EXPECT_EQ(opened.file->TrackCount(), 3u);
    auto* hdlr = static_cast<HdlrBox*>(opened.file->Moov()->FindPath("trak[3].mdia.hdlr"));
    ASSERT_NE(hdlr, nullptr);
    EXPECT_EQ(hdlr->HandlerType(), FourCC("text"));
}

TEST(MovieTest, TheLastUdtaWins) {
    Opened opened({Mvhd(1000, 1), Box("udta", Zeros(4)), Box("free"), Box("udta")});
    mp4tag::Box* moov = opened.file->Moov();
    mp4tag::Box* second = moov->FindPath("udta[2]");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(opened.file->Moov()->Udta(), second);
}

// Header boxes whose stated size is smaller than their fields: the fields are read where the
// layout puts them, and the walk of the movie goes on behind such a box.
TEST(MovieTest, ShortMovieHeaderDoesNotHideTheBoxesBehindIt) {
    // The mvhd states 20 bytes: header, version and flags, and the two times. Its timescale
    // and duration would be the next 8 bytes, which belong to the following free box
    // (size 16, then the timescale 1000 and the duration 7000 as its content).
    const Box shortMvhd("mvhd", Cat({FullHeader(), U32(0), U32(0)}));
    const Box filler("free", Cat({U32(1000), U32(7000)}));
    MemoryStream stream(
        Build({Box("ftyp", Str("M4A ")),
               Box("moov", {}, {shortMvhd, filler, test::Trak("soun", {64}), test::Udta({})})}));
    std::unique_ptr<Mp4File> file;
    ASSERT_EQ(Mp4File::Open(stream, file), TagResultOk);
    MoovBox* moov = file->Moov();
    ASSERT_NE(moov, nullptr);
    const MovieTimes times = TimesOf(stream, *moov);
    ASSERT_EQ(times.result, TagResultOk);
    // Fixed positions from the start of the box: H+12 and H+16.
    EXPECT_EQ(times.timescale, 16u);
    EXPECT_EQ(times.duration, FourCC("free"));
    EXPECT_EQ(moov->TrackCount(), 1u);
    ASSERT_NE(moov->Udta(), nullptr);
    EXPECT_EQ(moov->Udta()->Type(), FourCC("udta"));
}

TEST(MovieTest, HandlerTypeIsReadWhereTheLayoutPutsIt) {
    // An hdlr that states only its header, version and flags (12 bytes): the handler type
    // lies 8 bytes behind the header all the same, where the next box has its type.
    const Box hdlr = Box("hdlr", FullHeader());
    const Box after("soun", Zeros(4));
    MemoryStream stream(
        Build(Box("moov", {}, {Box("trak", {}, {Box("mdia", {}, {hdlr, after})})})));
    std::unique_ptr<Mp4File> file;
    ASSERT_EQ(Mp4File::Open(stream, file), TagResultOk);
    auto* node = static_cast<HdlrBox*>(file->Moov()->FindPath("trak.mdia.hdlr"));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->HandlerType(), FourCC("soun"));
    EXPECT_EQ(file->Moov()->FindPath("trak.mdia.soun")->Type(), FourCC("soun"));
}

}  // namespace
}  // namespace mp4tag
