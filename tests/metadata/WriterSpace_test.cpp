// The free box behind the item list after each kind of item change: its size and place, the
// growth of the file and of every enclosing box, the chunk offsets, and the exact bytes of
// changes that stay inside the item list.

#include <gtest/gtest.h>

#include "WriterSupport.h"
#include "mp4/boxes/MetaBox.h"
#include "mp4/boxes/MoovBox.h"
#include "mp4/metadata/FreeSpace.h"

namespace mp4tag::test {
namespace {

// ilst: ©nam "abc" (27 bytes), ©day "2001" (28 bytes); then a free box of freeSize bytes
// (none when 0), and the media behind the moov.
Bytes TwoItemFile(uint32_t freeSize) {
    return MovieFile(
        {Udta({Item(C("nam"), 1, Str("abc")), Item(C("day"), 1, Str("2001"))}, freeSize)});
}

// The box directly behind the ilst inside the meta.
std::optional<Found> BehindIlst(const Bytes& b) {
    auto ilst = FindBox(b, "moov.udta.meta.ilst");
    auto meta = FindBox(b, "moov.udta.meta");
    if (!ilst || !meta)
        return std::nullopt;
    for (const Found& child : Children(b, meta->offset + 12, meta->End()))
        if (child.offset == ilst->End())
            return child;
    return std::nullopt;
}

std::u16string Letters(size_t n) {
    return std::u16string(n, u'x');
}

TEST(WriterSpace, FreeBoxAfterEachKindOfChange) {
    struct Case {
        const char* name;
        uint32_t freeSize;         // free box in the file before
        TagItemList (*records)();  // what is committed
        int32_t ilstChange;        // change of the ilst's size
        uint32_t expectedFree;     // free box behind the ilst afterwards
        uint32_t growth;           // growth of the file, moov, udta and meta
    };
    const Case cases[] = {
        // A title of 3 + k letters grows the 27-byte item by k.
        {"growth leaves 256 or more in place", 400,
         [] { return List(Text(FieldTitle, Letters(13))); }, 10, 390, 0},
        {"growth leaves less than 256", 300, [] { return List(Text(FieldTitle, Letters(53))); }, 50,
         2048, 2048 - 250},
        {"growth uses the whole free box", 300, [] { return List(Text(FieldTitle, Letters(303))); },
         300, 2048, 2048},
        {"growth one byte beyond the free box", 300,
         [] { return List(Text(FieldTitle, Letters(304))); }, 301, 300, 301},
        {"shrink merges, 256 or more", 300, [] { return List(Text(FieldTitle, u"a")); }, -2, 302,
         0},
        {"shrink merges, less than 256", 8, [] { return List(Text(FieldTitle, u"a")); }, -2, 2048,
         2048 - 10},
        {"delete merges, 256 or more", 300, [] { return List(Cleared(FieldTitle)); }, -27, 327, 0},
        {"delete merges, less than 256", 100, [] { return List(Cleared(FieldTitle)); }, -27, 2048,
         2048 - 127},
        // 36 letters: a new item box of 60 bytes.
        {"insert leaves 256 or more", 400, [] { return List(Text(FieldArtist, Letters(36))); }, 60,
         340, 0},
        {"insert uses the whole free box", 60, [] { return List(Text(FieldArtist, Letters(36))); },
         60, 2048, 2048},
        {"insert one byte beyond the free box", 59,
         [] { return List(Text(FieldArtist, Letters(36))); }, 60, 59, 60},
        {"insert without a free box", 0, [] { return List(Text(FieldArtist, Letters(36))); }, 60,
         2048 - 60, 2048},
        // A small free box stays as it is until a change needs room.
        {"same length", 8, [] { return List(Text(FieldTitle, u"xyz")); }, 0, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = TwoItemFile(c.freeSize);
        const Bytes before = file;
        ASSERT_EQ(CommitInMemory(file, c.records()), TagResultOk);
        EXPECT_EQ(file.size(), before.size() + c.growth);
        for (const char* path : {"moov", "moov.udta", "moov.udta.meta"})
            EXPECT_EQ(SizeOf(file, path), SizeOf(before, path) + c.growth) << path;
        EXPECT_EQ(int64_t(SizeOf(file, "moov.udta.meta.ilst")),
                  int64_t(SizeOf(before, "moov.udta.meta.ilst")) + c.ilstChange);
        auto free = BehindIlst(file);
        ASSERT_TRUE(free.has_value());
        EXPECT_EQ(free->type, "free");
        EXPECT_EQ(free->size, c.expectedFree);
        // The free box is the meta's last child: nothing was left between it and the meta's end.
        EXPECT_EQ(free->End(), FindBox(file, "moov.udta.meta")->End());
        EXPECT_EQ(FirstChunkOffset(file), FirstChunkOffset(before) + c.growth);
        EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
    }
}

// Bytes a change must write, replayed on a copy of the file: everything else stays, also the
// old contents inside a free box that grew.
struct Write {
    uint64_t at;
    Bytes bytes;
};

void Replay(Bytes& file, const std::vector<Write>& writes) {
    for (const Write& w : writes)
        std::copy(w.bytes.begin(), w.bytes.end(), file.begin() + w.at);
}

Bytes NewItem(const std::string& type, uint32_t indicator, const Bytes& payload) {
    const uint32_t n = static_cast<uint32_t>(payload.size());
    return Cat(
        {U32(n + 24), Str(type), U32(n + 16), Str("data"), U8(0), U24(indicator), U32(0), payload});
}

TEST(WriterSpace, ChangesInsideTheItemListWriteOnlyTheirBytes) {
    const Bytes before = TwoItemFile(512);
    const auto ilst = *FindBox(before, "moov.udta.meta.ilst");
    const auto items = IlstChildren(before);
    const Found title = items.at(0);
    const Found year = items.at(1);
    const Found free = *BehindIlst(before);
    const Bytes yearBytes(before.begin() + year.offset, before.begin() + year.End());
    struct Case {
        const char* name;
        TagItemList records;
        std::vector<Write> writes;
    };
    Case cases[] = {
        {"delete the last item",
         List(Cleared(FieldYear)),
         {{ilst.offset, U32(uint32_t(ilst.size - 28))},
          {year.offset, Cat({U32(512 + 28), Str("free")})}}},
        {"delete an item in front of another",
         List(Cleared(FieldTitle)),
         {{ilst.offset, U32(uint32_t(ilst.size - 27))},
          {title.offset, yearBytes},
          {title.offset + 28, Cat({U32(512 + 27), Str("free")})}}},
        {"insert into the free box",
         List(Text(FieldArtist, u"who")),
         {{ilst.offset, U32(uint32_t(ilst.size + 27))},
          {free.offset, NewItem(C("ART"), 1, Str("who"))},
          {free.offset + 27, Cat({U32(512 - 27), Str("free")})}}},
        {"shrink an item in front of another",
         List(Text(FieldTitle, u"a")),
         {{ilst.offset, U32(uint32_t(ilst.size - 2))},
          {title.offset, Cat({NewItem(C("nam"), 1, Str("a")), yearBytes})},
          {title.offset + 25 + 28, Cat({U32(512 + 2), Str("free")})}}},
        {"grow an item in front of another",
         List(Text(FieldTitle, u"abcde")),
         {{ilst.offset, U32(uint32_t(ilst.size + 2))},
          {title.offset, Cat({NewItem(C("nam"), 1, Str("abcde")), yearBytes})},
          {title.offset + 29 + 28, Cat({U32(512 - 2), Str("free")})}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = before;
        ASSERT_EQ(CommitInMemory(file, c.records), TagResultOk);
        Bytes expected = before;
        Replay(expected, c.writes);
        EXPECT_EQ(file, expected);
    }
}

// The tail move makes a free box of H bytes, H being the replaced length or 2048 when that is
// larger, and moves what follows by H - length.
TEST(WriterSpace, RelocateTailBoxSize) {
    struct Case {
        uint32_t length;
        uint32_t boxSize;
    };
    for (const Case c :
         {Case{0, 2048}, Case{255, 2048}, Case{2048, 2048}, Case{2049, 2049}, Case{3000, 3000}}) {
        SCOPED_TRACE(c.length);
        const Bytes before = TwoItemFile(3000);
        const Found free = *BehindIlst(before);
        MemoryStream stream(before);
        TagResult result = TagResultOk;
        Bytes after;
        {
            std::unique_ptr<Mp4File> file;
            result = Mp4File::Open(stream, file);
            ASSERT_EQ(result, TagResultOk);
            auto* meta = static_cast<MetaBox*>(file->Moov()->Udta()->FindPath("meta"));
            ASSERT_NE(meta, nullptr);
            FreeSpace space(*meta);
            ASSERT_EQ(space.RelocateTail(free.offset, c.length), TagResultOk);
        }
        after = stream.Bytes();
        const uint32_t growth = c.boxSize - c.length;
        EXPECT_EQ(after.size(), before.size() + growth);
        for (const char* path : {"moov", "moov.udta", "moov.udta.meta"})
            EXPECT_EQ(SizeOf(after, path), SizeOf(before, path) + growth) << path;
        const Bytes expectedBox = Cat({U32(c.boxSize), Str("free"), Zeros(c.boxSize - 8)});
        EXPECT_EQ(Bytes(after.begin() + free.offset, after.begin() + free.offset + c.boxSize),
                  expectedBox);
        EXPECT_EQ(Bytes(after.begin() + free.offset + c.boxSize, after.end()),
                  Bytes(before.begin() + free.offset + c.length, before.end()));
    }
}

// A layout refused, not a failure to read or write the file.
TEST(WriterSpace, MoovWithoutChildrenCannotTakeTheSkeleton) {
    const Box ftyp("ftyp", Cat({Str("M4A "), U32(0)}));
    const Bytes before = Build({ftyp, Box("moov"), Box("mdat", Str("MEDIA"))});
    Bytes file = before;
    EXPECT_EQ(CommitInMemory(file, List(Text(FieldTitle, u"abc"))), TagResultInvalidData);
    EXPECT_EQ(file, before);
}

// The fix-up gets the udta's change of size: the chunk offsets behind it move by exactly as
// much as the udta grew, with a first commit and with later ones.
TEST(WriterSpace, ChunkOffsetsFollowTheUdtaGrowth) {
    Bytes file = MovieFile({});
    const uint32_t chunk = FirstChunkOffset(file);
    using Records = TagItemList (*)();
    const Records commits[] = {
        [] { return List(Text(FieldTitle, u"abc")); },
        [] { return List(Text(FieldTitle, std::u16string(3000, u'L'))); },
        [] { return List(Text(FieldTitle, u"abc")); },
        [] { return List(Cleared(FieldTitle)); },
    };
    uint32_t udta = 0;
    for (const Records records : commits) {
        ASSERT_EQ(CommitInMemory(file, records()), TagResultOk);
        const uint32_t grown = SizeOf(file, "moov.udta");
        EXPECT_GE(grown, udta);
        udta = grown;
        EXPECT_EQ(FirstChunkOffset(file), chunk + udta);
        EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
    }
}

// A track that lies behind the udta inside the moov moves with every change of the udta; its
// chunk offsets are still found and shifted.
TEST(WriterSpace, TrackBehindTheUdtaKeepsItsMedia) {
    const Box ftyp("ftyp", Cat({Str("M4A "), U32(0)}));
    const Bytes media = Str("MEDIA-BYTES");
    auto build = [&](uint32_t chunk) {
        return Build({ftyp,
                      Box("moov", {},
                          {Mvhd(1000, 5000), Udta({Item(C("nam"), 1, Str("abc"))}, 300),
                           Trak("soun", {chunk})}),
                      Box("mdat", media)});
    };
    const uint32_t chunk = static_cast<uint32_t>(build(0).size() - media.size());
    Bytes file = build(chunk);
    ASSERT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
    const uint32_t udtaBefore = SizeOf(file, "moov.udta");
    ASSERT_EQ(CommitInMemory(file, List(Text(FieldTitle, std::u16string(1000, u'T')),
                                        Text(FieldArtist, std::u16string(300, u'A')))),
              TagResultOk);
    ASSERT_GT(SizeOf(file, "moov.udta"), udtaBefore);
    EXPECT_EQ(FirstChunkOffset(file), chunk + SizeOf(file, "moov.udta") - udtaBefore);
    EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
    EXPECT_EQ(TextOf(FirstOf(ReadAll(file), FieldArtist)), std::u16string(300, u'A'));
}

}  // namespace
}  // namespace mp4tag::test
