// The commit chain: skeletons for files without metadata, the chunk offset fix-up, refusals of
// shapes that cannot be written, and the all-or-nothing rule over a pending view.

#include <gtest/gtest.h>

#include <optional>

#include "WriterSupport.h"

namespace mp4tag::test {
namespace {

// The 72-byte udta skeleton as it must appear in the file, before the item writer runs.
Bytes UdtaSkeleton() {
    return Cat({U32(72), Str("udta"), U32(64), Str("meta"), U32(0),  // meta version+flags
                U32(36), Str("hdlr"), U32(0), U32(0), Str("mdir"),   // handler type
                Str("zelk"), U32(0), U32(0), U32(0),                 // reserved, name
                U32(16), Str("ilst"), U32(8), Str("free")});         // ilst with a free box
}

TEST(Commit, FirstCommitIntoAFileWithoutUdta) {
    Bytes file = MovieFile({});
    const Bytes before = file;
    const uint32_t chunkBefore = FirstChunkOffset(file);
    const uint32_t moovBefore = SizeOf(file, "moov");
    ASSERT_EQ(CommitInMemory(file, List(Text(FieldTitle, u"abc"))), TagResultOk);
    EXPECT_EQ(file.size(), before.size() + 2120);
    EXPECT_EQ(SizeOf(file, "moov"), moovBefore + 2120);
    EXPECT_EQ(SizeOf(file, "moov.udta"), 2120u);
    EXPECT_EQ(SizeOf(file, "moov.udta.meta"), 2112u);
    EXPECT_EQ(SizeOf(file, "moov.udta.meta.ilst"), 43u);
    auto udta = FindBox(file, "moov.udta");
    ASSERT_TRUE(udta);
    // The skeleton's bytes up to the ilst, with the sizes the commit gave them.
    Bytes head(file.begin() + udta->offset, file.begin() + udta->offset + 56);
    Bytes expectedHead = UdtaSkeleton();
    expectedHead.resize(56);
    std::copy_n(U32(2120).begin(), 4, expectedHead.begin());
    std::copy_n(U32(2112).begin(), 4, expectedHead.begin() + 8);
    EXPECT_EQ(head, expectedHead);
    // The ilst keeps its inner free box first; the title follows it.
    auto items = IlstChildren(file);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].type, "free");
    EXPECT_EQ(items[0].size, 8u);
    EXPECT_EQ(items[1].type, C("nam"));
    EXPECT_EQ(items[1].size, 27u);
    auto meta = FindBox(file, "moov.udta.meta");
    auto free = Children(file, meta->offset + 12, meta->End()).back();
    EXPECT_EQ(free.type, "free");
    EXPECT_EQ(free.size, 2048u - 27);
    EXPECT_EQ(FirstChunkOffset(file), chunkBefore + 2120);
    EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
    EXPECT_EQ(TextOf(FirstOf(ReadAll(file), FieldTitle)), u"abc");
}

TEST(Commit, SkeletonOnAFileWithTheMoovLastMovesNoMedia) {
    Bytes file = MovieFileMoovLast({});
    const uint32_t chunkBefore = FirstChunkOffset(file);
    ASSERT_EQ(CommitInMemory(file, List(Text(FieldTitle, u"abc"))), TagResultOk);
    EXPECT_EQ(SizeOf(file, "moov.udta"), 2120u);
    EXPECT_EQ(FirstChunkOffset(file), chunkBefore);
    EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
}

TEST(Commit, MetaSkeletonInAUdtaWithOtherChildren) {
    Bytes file = MovieFile({Box("udta", {}, {Box("cprt", Str("(c) someone"))})});
    const uint32_t udtaBefore = SizeOf(file, "moov.udta");
    ASSERT_EQ(CommitInMemory(file, List(Text(FieldArtist, u"someone"))), TagResultOk);
    auto udta = FindBox(file, "moov.udta");
    auto meta = FindBox(file, "moov.udta.meta");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->offset, udta->offset + 8 + 19);  // behind the cprt box
    // From the meta type to the ilst, whose size the items changed.
    Bytes metaHead(file.begin() + meta->offset + 4, file.begin() + meta->offset + 48);
    const Bytes skeleton = UdtaSkeleton();
    const Bytes expected(skeleton.begin() + 12, skeleton.begin() + 56);
    EXPECT_EQ(metaHead, expected);
    EXPECT_EQ(SizeOf(file, "moov.udta"), udtaBefore + 64 + 2048);
    EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
    EXPECT_EQ(TextOf(FirstOf(ReadAll(file), FieldArtist)), u"someone");
}

// An empty udta takes the meta skeleton at the start of its content; the file comes out as
// if it had had no udta at all.
TEST(Commit, EmptyUdtaTakesTheMetaSkeleton) {
    Bytes file = MovieFile({Box("udta")});
    const uint32_t chunkBefore = FirstChunkOffset(file);
    const size_t sizeBefore = file.size();
    ASSERT_EQ(CommitInMemory(file, List(Text(FieldTitle, u"abc"))), TagResultOk);
    EXPECT_EQ(SizeOf(file, "moov.udta"), 2120u);
    EXPECT_EQ(SizeOf(file, "moov.udta.meta"), 2112u);
    EXPECT_EQ(file.size(), sizeBefore + 2112);
    EXPECT_EQ(FirstChunkOffset(file), chunkBefore + 2112);
    EXPECT_EQ(MediaAtChunk(file), "MEDIA-BYTES");
    EXPECT_EQ(TextOf(FirstOf(ReadAll(file), FieldTitle)), u"abc");
}

// Shapes the commit cannot write into are refused, and the file stays as it was.
TEST(Commit, RefusedShapesLeaveTheFileUnchanged) {
    const Box hdlr = MetadataHandler();
    struct Case {
        const char* name;
        Bytes file;
        TagResult expected;
    };
    const Case cases[] = {
        {"udta with bytes but no child", MovieFile({Box("udta", Str("abc"))}),
         TagResultInvalidData},
        {"udta with bytes behind its last child",
         MovieFile({Box("udta", {}, {Box("cprt", Str("x"))}).Trailer(Str("junk"))}),
         TagResultInvalidData},
        {"ilst with bytes behind its last child",
         MovieFile({Box(
             "udta", {},
             {Box("meta", FullHeader(),
                  {hdlr, Box("ilst", {}, {Item(C("nam"), 1, Str("a"))}).Trailer(Str("tail"))})})}),
         TagResultInvalidData},
        {"ilst cut short by a malformed child",
         MovieFile({Box("udta", {},
                        {Box("meta", FullHeader(),
                             {hdlr, Box("ilst", {}, {Item(C("nam"), 1, Str("a"))})
                                        .Trailer(Cat({U32(3), Str("bad!")}))})})}),
         TagResultInvalidData},
        {"no moov", Build({Box("ftyp", Str("M4A ")), Box("mdat", Str("x"))}), TagResultNotMp4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.file;
        EXPECT_EQ(CommitInMemory(file, List(Text(FieldTitle, u"title"))), c.expected);
        EXPECT_EQ(file, c.file);
    }
}

// A moov whose last child leaves bytes behind it cannot take the udta skeleton.
TEST(Commit, MoovWithTrailingBytesIsRefused) {
    Bytes file = MovieFile({});
    // Grow the moov's stored size over four bytes of the mdat header: they now lie inside the
    // moov behind its last child.
    auto moov = FindBox(file, "moov");
    Bytes broken = file;
    std::copy_n(U32(static_cast<uint32_t>(moov->size + 4)).begin(), 4,
                broken.begin() + moov->offset);
    Bytes committed = broken;
    EXPECT_EQ(CommitInMemory(committed, List(Text(FieldTitle, u"t"))), TagResultInvalidData);
    EXPECT_EQ(committed, broken);
}

TEST(Commit, UnchangedListLeavesTheFileAsItWas) {
    Bytes file = MovieFile(
        {Udta({Item(C("nam"), 1, Str("t")), Item("trkn", 0, Cat({U16(0), U16(1), U16(0), U16(1)}))},
              600)});
    const Bytes before = file;
    TagItemList records = ReadAll(file);
    ASSERT_EQ(CommitInMemory(file, records), TagResultOk);
    EXPECT_EQ(file, before);
}

// A failure anywhere in the list leaves every byte as it was, also after earlier records
// moved the media.
TEST(Commit, FailureLeavesTheFileAsItWas) {
    struct Case {
        const char* name;
        Bytes file;
        std::unique_ptr<TagItem> (*bad)();
    };
    const Case cases[] = {
        {"mood outside the table, no udta", MovieFile({}),
         [] { return Text(FieldMood, u"Grumpy"); }},
        {"text that cannot be converted", MovieFile({Udta({Item(C("nam"), 1, Str("a"))}, 300)}),
         [] { return Record(FieldComposer, DataKindText, Str("x")); }},
        {"mood outside the table, tight free box",
         MovieFile({Udta({Item(C("nam"), 1, Str("a"))}, 8)}),
         [] { return Text(FieldMood, u"Grumpy"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.file;
        TagItemList records =
            List(Text(FieldTitle, std::u16string(3000, u'T')), Text(FieldArtist, u"a"),
                 Text(FieldAlbum, u"b"), Number(FieldTempo, 99), c.bad(), Text(FieldYear, u"2024"));
        EXPECT_EQ(CommitInMemory(file, records), TagResultInvalidData);
        EXPECT_EQ(file, c.file);
    }
}

// A chunk offset that cannot be moved refuses the whole commit.
TEST(Commit, RefusedChunkOffsetFixUpLeavesTheFileAsItWas) {
    const Box ftyp("ftyp", Cat({Str("M4A "), U32(0)}));
    const Bytes file =
        Build({ftyp, Box("moov", {}, {Mvhd(1000, 5000), Trak("soun", {0xFFFFFF00u})}),
               Box("mdat", Str("MEDIA"))});
    Bytes committed = file;
    EXPECT_NE(CommitInMemory(committed, List(Text(FieldTitle, u"abc"))), TagResultOk);
    EXPECT_EQ(committed, file);
}

// A move of the media needs every chunk and fragment offset. A malformed box that ends the
// offset walk early could hide a table, so a commit that moves the media refuses and writes
// nothing; with the moov last nothing moves, and the same boxes do not stop the commit.
TEST(Commit, MediaMovesOnlyWhenEveryOffsetTableIsFound) {
    const uint64_t media = 1 << 20;  // an entry far behind the metadata
    Box edtsOverrun = TrakWithTable("vide", ChunkTable("stco", {media}));
    edtsOverrun.children.insert(edtsOverrun.children.begin(),
                                Box("edts", Zeros(16)).StoredSize(1 << 16));  // past its trak
    const Box stcoOverrun =
        TrakWithTable("vide", ChunkTable("stco", {media}).StoredSize(1 << 16));  // past its stbl
    Box stblJunk = TrakWithTable("vide", ChunkTable("stco", {media}));
    stblJunk.children[0].children[1].children[0].Trailer(Cat({U32(3), Str("bad!")}));
    const Bytes trafOverrun =
        Build({Box("moof", {}, {Box("traf", {}, {Tfhd(1, media)}).StoredSize(1 << 16)})});
    struct Case {
        const char* name;
        Bytes moovFirst;
        std::optional<Bytes> moovLast;  // the same boxes in a file whose media stays put
    };
    const Case cases[] = {
        {"edts overruns its trak", MovieFile({edtsOverrun}), MovieFileMoovLast({edtsOverrun})},
        {"stco overruns its stbl", MovieFile({stcoOverrun}), MovieFileMoovLast({stcoOverrun})},
        {"bytes that are no box in the stbl", MovieFile({stblJunk}), MovieFileMoovLast({stblJunk})},
        {"traf overruns its moof", Cat({MovieFile({}), trafOverrun}), std::nullopt},
        {"a header cut by the end of the file", Cat({MovieFile({}), Str("junk!")}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.moovFirst;
        EXPECT_EQ(CommitInMemory(file, List(Text(FieldTitle, u"abc"))), TagResultInvalidData);
        EXPECT_EQ(file, c.moovFirst);
        if (!c.moovLast)
            continue;
        Bytes still = *c.moovLast;
        EXPECT_EQ(CommitInMemory(still, List(Text(FieldTitle, u"abc"))), TagResultOk);
        EXPECT_EQ(TextOf(FirstOf(ReadAll(still), FieldTitle)), u"abc");
    }
}

// Chunked moves of every size give the same file.
TEST(Commit, ChunkSizeDoesNotChangeTheResult) {
    Bytes reference = MovieFile({}, Bytes(5000, 0x5A));
    ASSERT_EQ(CommitInMemory(reference, List(Text(FieldTitle, u"abc")), 1u << 20), TagResultOk);
    for (uint32_t chunk : {1u, 7u, 64u, 4096u}) {
        SCOPED_TRACE(chunk);
        Bytes file = MovieFile({}, Bytes(5000, 0x5A));
        ASSERT_EQ(CommitInMemory(file, List(Text(FieldTitle, u"abc")), chunk), TagResultOk);
        EXPECT_EQ(file, reference);
    }
}

}  // namespace
}  // namespace mp4tag::test
