// Inputs that the fuzz targets found breaking a promise, each kept with its bytes.

#include <gtest/gtest.h>

#include "metadata/WriterSupport.h"
#include "server/HostBuffers.h"
#include "support/TempFile.h"
#include "tags/TagStore.h"

namespace mp4tag::test {
namespace {

uint16_t TrackNumberOf(TagStore& store) {
    uint16_t value = 0;
    uint32_t kind = 0;
    uint32_t length = sizeof value;
    if (GetFieldForHost(store, FieldTrackNumber, &kind, &value, &length) != TagResultOk)
        return 0;
    return value;
}

// A trkn box with only four payload bytes is not a track number to the reader, so the number
// came from the ©trk box behind it. Committing another field rewrote the number into the short
// trkn box in place and deleted the ©trk box: the track number was gone.
TEST(FuzzFindings, ShortStoredTrackNumberIsRewrittenWhole) {
    const Bytes file = MovieFile({Udta({Item(C("trk"), 0, Cat({U16(0), U16(7), U16(0), U16(0)})),
                                        Item("trkn", 0, Cat({U16(0), U16(5)}))},  // 4 bytes
                                       2048)});
    TempFile temp(file);
    TagResult result = TagResultOk;
    {
        std::unique_ptr<TagStore> store;
        result = TagStore::Open(temp.Path16().c_str(), store);
        ASSERT_EQ(result, TagResultOk);
        ASSERT_EQ(TrackNumberOf(*store), 7);
        const Bytes title = Utf16(u"ABC");
        ASSERT_EQ(SetFieldFromHost(*store, FieldTitle, DataKindText, title.data(),
                                   uint32_t(title.size())),
                  TagResultOk);
        ASSERT_EQ(store->Save(), TagResultOk);
    }
    std::unique_ptr<TagStore> reopened;
    result = TagStore::Open(temp.Path16().c_str(), reopened);
    ASSERT_EQ(result, TagResultOk);
    EXPECT_EQ(TrackNumberOf(*reopened), 7);
    const TagItemList items = ReadAll(temp.Read());
    EXPECT_EQ(CountOf(items, FieldTrackNumber), 1u);
}

// A chunk offset that names the first byte behind a moov without udta: the new udta goes in
// at exactly that place and the byte moves, so the offset must move with it (it stayed, and
// then pointed into the new udta).
TEST(FuzzFindings, ChunkOffsetAtTheInsertionPointMoves) {
    const Box ftyp("ftyp", Cat({Str("M4A "), U32(0)}));
    auto build = [&](uint32_t chunk) {
        return Build({ftyp, Box("moov", {}, {Mvhd(1000, 5000), Trak("soun", {chunk, chunk + 8})}),
                      Box("mdat", Str("MEDIA-BYTES"))});
    };
    const Bytes first = build(0);
    const uint32_t moovEnd = static_cast<uint32_t>(first.size() - 8 - 11);
    Bytes bytes = build(moovEnd);
    ASSERT_EQ(CommitInMemory(bytes, List(Text(FieldTitle, u"abc"))), TagResultOk);
    const auto stco = FindBox(bytes, "moov.trak.mdia.minf.stbl.stco");
    ASSERT_TRUE(stco);
    const uint32_t moved = U32At(bytes, stco->offset + 16);
    EXPECT_EQ(moved, moovEnd + 2120);
    EXPECT_EQ(U32At(bytes, stco->offset + 20), moovEnd + 8 + 2120);
    ASSERT_LE(moved + 8u, bytes.size());
    EXPECT_EQ(std::string(bytes.begin() + moved + 4, bytes.begin() + moved + 8), "mdat");
}

}  // namespace
}  // namespace mp4tag::test
