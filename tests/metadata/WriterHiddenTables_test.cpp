// Commits that would move media past offset tables the walk along the tree cannot reach, though a
// tolerant reader finds them: refused, with every byte of the file kept. A commit that moves no
// media is not concerned.

#include <gtest/gtest.h>

#include "WriterSupport.h"

namespace mp4tag::test {
namespace {

// ftyp, moov(mvhd trak(tkhd edts(elst) mdia(hdlr minf(stbl(stco))))), mdat: the moov in front,
// so a growing item list moves the media. The chunk points at the mdat's payload. `edtsExtra`
// is added to the edts's stored size: 8 makes it swallow the mdia's header.
Bytes MovieWithEdts(uint32_t edtsExtra, bool moovLast = false) {
    const Bytes media = Str("MEDIA-BYTES");
    const Box ftyp("ftyp", Cat({Str("M4A "), U32(0)}));
    auto build = [&](uint32_t chunk) {
        const Box elst("elst", Cat({FullHeader(), U32(0)}));
        const Box edts = Box("edts", {}, {elst}).StoredSize(8 + 16 + edtsExtra);
        const Box hdlr("hdlr", Cat({FullHeader(), U32(0), Str("soun"), Zeros(12), U8(0)}));
        const Box stbl("stbl", {}, {ChunkTable("stco", {chunk})});
        const Box mdia("mdia", {}, {hdlr, Box("minf", {}, {stbl})});
        const Box moov("moov", {},
                       {Mvhd(1000, 5000), Box("trak", {}, {Box("tkhd", Zeros(84)), edts, mdia})});
        return moovLast ? Build({ftyp, Box("mdat", media), moov})
                        : Build({ftyp, moov, Box("mdat", media)});
    };
    const Bytes first = build(0);
    const uint32_t chunk = moovLast ? 16 + 8 : static_cast<uint32_t>(first.size() - media.size());
    return build(chunk);
}

// ftyp, moov(mvhd), then two fragments whose track fragment headers carry absolute base
// offsets; the first mdat is `mdatExtra` bytes larger than it says, taking in the second moof's
// header when 8.
Bytes Fragments(uint32_t mdatExtra) {
    const Box ftyp("ftyp", Cat({Str("M4A "), U32(0)}));
    const Box moov("moov", {}, {Mvhd(1000, 5000)});
    const Bytes head = Build({ftyp, moov});
    const Box mfhd("mfhd", Zeros(8));
    const uint64_t moofSize = 8 + 16 + 8 + 24;  // header, mfhd, traf header, tfhd
    const uint64_t mdatSize = 8 + 16;
    const uint64_t first = head.size() + moofSize + 8;
    const uint64_t second = first + 16 + moofSize;
    auto moof = [&](uint64_t base) {
        return Box("moof", {}, {mfhd, Box("traf", {}, {Tfhd(1, base)})});
    };
    return Build({ftyp, moov, moof(first), Box("mdat", Zeros(16)).StoredSize(mdatSize + mdatExtra),
                  moof(second), Box("mdat", Zeros(16))});
}

TagItemList LongTitle() {
    return List(Text(FieldTitle, std::u16string(600, u't')));
}

TEST(WriterHiddenTables, WellFormedFilesStillMoveTheirMedia) {
    for (const Bytes& original : {MovieWithEdts(0), Fragments(0)}) {
        Bytes file = original;
        ASSERT_EQ(CommitInMemory(file, LongTitle()), TagResultOk);
        EXPECT_GT(file.size(), original.size());
    }
    Bytes file = MovieWithEdts(0);
    ASSERT_EQ(CommitInMemory(file, LongTitle()), TagResultOk);
    EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
}

// An edts 8 bytes too large swallows the mdia's header: the stco is only found by type. A walk
// along the tree sees mdia's children as the trak's and would leave the table unchanged.
TEST(WriterHiddenTables, RefusesToMoveMediaPastATableBehindABoxTooLarge) {
    const Bytes original = MovieWithEdts(8);
    Bytes file = original;
    EXPECT_EQ(CommitInMemory(file, LongTitle()), TagResultInvalidData);
    EXPECT_EQ(file, original);
}

TEST(WriterHiddenTables, RefusesToMoveMediaPastAFragmentAnMdatSwallowed) {
    const Bytes original = Fragments(8);
    Bytes file = original;
    EXPECT_EQ(CommitInMemory(file, LongTitle()), TagResultInvalidData);
    EXPECT_EQ(file, original);
}

// The same hostile layout with the media in front of the moov: nothing moves, so nothing can
// point wrongly afterwards, and the commit goes ahead.
TEST(WriterHiddenTables, ACommitThatMovesNoMediaIsNotRefused) {
    Bytes file = MovieWithEdts(8, true);
    ASSERT_EQ(CommitInMemory(file, LongTitle()), TagResultOk);
    EXPECT_EQ(TextOf(FirstOf(ReadAll(file), FieldTitle)), std::u16string(600, u't'));
}

}  // namespace
}  // namespace mp4tag::test
