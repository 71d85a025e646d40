// Header boxes whose stated size is smaller than their fields: the fields are read where the
// layout puts them, and the walk of the movie goes on behind such a box.

#include <gtest/gtest.h>

#include <memory>

#include "mp4/boxes/HdlrAtom.h"
#include "mp4/boxes/MoovAtom.h"
#include "mp4/boxes/Mp4File.h"
#include "mp4/boxes/MvhdAtom.h"
#include "support/BoxBuilder.h"
#include "support/MemoryStream.h"

namespace mp4tag {
namespace {

using test::Box;
using test::Build;
using test::Cat;
using test::FullHeader;
using test::MemoryStream;
using test::Str;
using test::U32;
using test::Zeros;

TEST(MovieAuditTest, ShortMovieHeaderDoesNotHideTheBoxesBehindIt) {
    // The mvhd states 20 bytes: header, version and flags, and the two times. Its timescale
    // and duration would be the next 8 bytes, which belong to the following free box
    // (size 16, then the timescale 1000 and the duration 7000 as its content).
    const Box shortMvhd("mvhd", Cat({FullHeader(), U32(0), U32(0)}));
    const Box filler("free", Cat({U32(1000), U32(7000)}));
    MemoryStream stream(
        Build({Box("ftyp", Str("M4A ")),
               Box("moov", {}, {shortMvhd, filler, test::Trak("soun", {64}), test::Udta({})})}));
    TagResult err = TagResultNotMp4;
    Mp4File file(stream, err);
    ASSERT_EQ(err, TagResultOk);
    MoovAtom* moov = file.Moov();
    ASSERT_NE(moov, nullptr);
    auto* mvhd = static_cast<MvhdAtom*>(moov->FindPath("mvhd"));
    ASSERT_NE(mvhd, nullptr);
    // Fixed positions from the start of the box: H+12 and H+16.
    EXPECT_EQ(mvhd->Timescale(), 16u);
    EXPECT_EQ(mvhd->Duration(), FourCC("free"));
    EXPECT_EQ(moov->TrackCount(), 1u);
    ASSERT_NE(moov->Udta(), nullptr);
    EXPECT_EQ(moov->Udta()->Type(), FourCC("udta"));
}

TEST(MovieAuditTest, HandlerTypeIsReadWhereTheLayoutPutsIt) {
    // An hdlr that states only its header, version and flags (12 bytes): the handler type
    // lies 8 bytes behind the header all the same, where the next box has its type.
    const Box hdlr = Box("hdlr", FullHeader());
    const Box after("soun", Zeros(4));
    MemoryStream stream(
        Build(Box("moov", {}, {Box("trak", {}, {Box("mdia", {}, {hdlr, after})})})));
    TagResult err = TagResultNotMp4;
    Mp4File file(stream, err);
    ASSERT_EQ(err, TagResultOk);
    auto* node = static_cast<HdlrAtom*>(file.Moov()->FindPath("trak.mdia.hdlr"));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->HandlerType(), FourCC("soun"));
    EXPECT_EQ(file.Moov()->FindPath("trak.mdia.soun")->Type(), FourCC("soun"));
}

}  // namespace
}  // namespace mp4tag
