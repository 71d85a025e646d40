// The walk of a tolerant reader: the boxes that place media, found by type wherever a size that
// is a little wrong hides them from a walk along the tree.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mp4/boxes/LenientWalk.h"
#include "support/BoxBuilder.h"
#include "support/MemoryStream.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

using test::Box;
using test::Build;
using test::Bytes;
using test::Cat;
using test::ChunkTable;
using test::FullHeader;
using test::Str;
using test::Tfhd;
using test::U32;
using test::Zeros;

std::vector<PlacingBox> Found(const Bytes& file, TagResult expected = TagResultOk) {
    test::MemoryStream stream(file);
    std::vector<PlacingBox> found;
    EXPECT_EQ(FindPlacingBoxes(stream, found), expected);
    return found;
}

// The types found, in order of position.
std::string Types(const std::vector<PlacingBox>& found) {
    std::string types;
    for (const PlacingBox& box : found) {
        for (int shift = 24; shift >= 0; shift -= 8)
            types += static_cast<char>(box.type >> shift);
        types += ' ';
    }
    return types;
}

// moov > trak > tkhd edts(elst) mdia(mdhd minf(dinf(dref) stbl(stco))), behind ftyp. `edts` and
// `dinf` are the boxes a test may give a wrong size.
Bytes Movie(const Box& edts, const Box& dinf) {
    const Box stbl("stbl", {}, {ChunkTable("stco", {4000})});
    const Box minf("minf", {}, {dinf, stbl});
    const Box mdia("mdia", {}, {Box("mdhd", Zeros(24)), minf});
    const Box trak("trak", {}, {Box("tkhd", Zeros(84)), edts, mdia});
    return Build({Box("ftyp", Str("M4A ")), Box("moov", {}, {trak}), Box("mdat", Zeros(16))});
}

Box Edts() {
    return Box("edts", {}, {Box("elst", Cat({FullHeader(), U32(0)}))});
}

Box Dinf() {
    return Box("dinf", {}, {Box("dref", Cat({FullHeader(), U32(0)}))});
}

TEST(LenientWalk, FindsTheBoxesOfTheTreeInAWellFormedFile) {
    const Bytes file = Movie(Edts(), Dinf());
    const std::vector<PlacingBox> found = Found(file);
    EXPECT_EQ(Types(found), "trak stbl stco ");
    // ftyp (12 bytes), moov header, then the trak.
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].offset, 20u);
}

// A box a few bytes too large runs into its next sibling, whose header a walk along the tree
// then skips: edts swallows the header of mdia, dinf that of stbl. The tolerant walk still reads
// the hidden header inside the box that swallowed it.
TEST(LenientWalk, FindsTablesBehindABoxThatIsTooLarge) {
    const Box edts = Edts();
    const Box dinf = Dinf();
    const uint64_t edtsSize = Build(edts).size();
    const uint64_t dinfSize = Build(dinf).size();
    for (const uint64_t extra : {1u, 4u, 8u, 12u}) {
        SCOPED_TRACE(extra);
        EXPECT_EQ(Types(Found(Movie(Box(edts).StoredSize(edtsSize + extra), dinf))),
                  "trak stbl stco ");
        EXPECT_EQ(Types(Found(Movie(edts, Box(dinf).StoredSize(dinfSize + extra)))),
                  "trak stbl stco ");
    }
}

// A stbl too small leaves its chunk table behind it, in the minf, where a tolerant reader finds
// it all the same.
TEST(LenientWalk, FindsATableLeftOutsideAContainerTooSmall) {
    const Box stco = ChunkTable("stco", {4000});
    const uint64_t stcoSize = Build(stco).size();
    const Box stbl = Box("stbl", {}, {Box("stsz", Zeros(12)), stco}).StoredSize(8 + 20);
    const Box trak("trak", {}, {Box("mdia", {}, {Box("minf", {}, {stbl})})});
    const Bytes file = Build({Box("moov", {}, {trak})});
    ASSERT_EQ(Build(stbl).size(), 8 + 20 + stcoSize);
    EXPECT_EQ(Types(Found(file)), "trak stbl stco ");
}

// An mdat 8 bytes too large takes in the moof's header: the moof's traf and tfhd then stand at
// the top level, where a tolerant reader still reads them.
TEST(LenientWalk, FindsTheFragmentOfAMoofWhoseHeaderAnMdatSwallowed) {
    const Box moof("moof", {}, {Box("mfhd", Zeros(8)), Box("traf", {}, {Tfhd(1, 500)})});
    const Box mdat = Box("mdat", Zeros(32)).StoredSize(40 + 8);
    const Bytes file = Build({Box("moov", {}, {}), mdat, moof, Box("mdat", Zeros(8))});
    const std::vector<PlacingBox> found = Found(file);
    EXPECT_EQ(Types(found), "traf tfhd ");
    // moov (8) and the mdat as written (40), then the moof's header (8) and the mfhd (16).
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].offset, 8u + 40 + 8 + 16);
}

TEST(LenientWalk, ASizeOfZeroInsideAContainerReachesItsEnd) {
    const Box stbl = Box("stbl", {}, {ChunkTable("co64", {4000})}).StoredSize(0);
    const Bytes file = Build({Box("moov", {}, {Box("trak", {}, {stbl})}), Box("free", Zeros(8))});
    EXPECT_EQ(Types(Found(file)), "trak stbl co64 ");
}

// Containers nested deeper than any real file, built straight or as a chain of boxes that each
// hold the header of the next one: the walk gives up instead of following them on.
TEST(LenientWalk, EndsOnFilesBuiltToMakeItEndless) {
    Box deep("trak");
    for (int level = 0; level < 200; ++level)
        deep = Box("trak", {}, {deep});
    Found(Build(deep), TagResultInvalidData);

    Bytes chained;
    for (int link = 0; link < 3000; ++link)
        test::Append(chained, Cat({U32(16), Str("udta")}));
    Found(chained, TagResultInvalidData);
}

}  // namespace
}  // namespace mp4tag
