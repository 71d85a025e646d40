// Hostile files, each built here: every one opens or fails with a result code, reads, and
// commits or refuses, without a crash, a hang or a leak; a refused commit leaves the bytes as
// they were, and a commit that succeeds leaves a file that opens and reads back the title.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "metadata/WriterSupport.h"
#include "server/HostBuffers.h"
#include "support/TempFile.h"
#include "tags/TagStore.h"

namespace mp4tag::test {
namespace {

const std::filesystem::path kData = MP4TAG_TEST_DATA_DIR;

TagItemList Changes() {
    return List(Text(FieldTitle, u"hostile"), Text(FieldGenre, u"Rock"), Cleared(FieldCoverArt),
                Number(FieldTrackNumber, 3), Text(FieldLyrics, u"la", 1));
}

struct Outcome {
    TagResult opened = TagResultOk;
    TagResult committed = TagResultOk;
    size_t items = 0;
};

// Opens, reads and commits the bytes in memory, and checks what every outcome promises.
Outcome Exercise(const Bytes& file) {
    Outcome outcome;
    {
        MemoryStream stream(file);
        std::unique_ptr<Mp4File> tree;
        outcome.opened = Mp4File::Open(stream, tree);
        TagItemList items;
        if (outcome.opened == TagResultOk) {
            ReadItems(*tree, items);
            tree->DurationMs();
            tree->TrackCount();
        }
        outcome.items = items.size();
    }
    Bytes bytes = file;
    outcome.committed = CommitInMemory(bytes, Changes(), 4096);
    if (outcome.committed != TagResultOk) {
        EXPECT_EQ(bytes, file) << "a refused commit changed the bytes";
    } else {
        EXPECT_EQ(TextOf(FirstOf(ReadAll(bytes), FieldTitle)), u"hostile");
    }
    return outcome;
}

Bytes Fixture(const char* name) {
    return TempFile::CopyOf(kData / name).Read();
}

void PutU32(Bytes& bytes, uint64_t at, uint32_t value) {
    const Bytes encoded = U32(value);
    std::copy(encoded.begin(), encoded.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Every box of a file that the engine walks into, with its parent's end, found by a walk of
// the test's own: the top level, the movie's and the item list's containers, items and data.
struct Place {
    uint64_t offset = 0;
    uint64_t parentEnd = 0;
};

void CollectBoxes(const Bytes& bytes, uint64_t from, uint64_t to, std::vector<Place>& out) {
    static const std::vector<std::string> containers = {"moov", "trak", "mdia", "minf",
                                                        "stbl", "udta", "meta", "ilst"};
    for (const Found& box : Children(bytes, from, to)) {
        out.push_back({box.offset, to});
        const bool container =
            std::find(containers.begin(), containers.end(), box.type) != containers.end();
        const bool item = to != bytes.size() && FindBox(bytes, "moov.udta.meta.ilst") &&
                          box.offset > FindBox(bytes, "moov.udta.meta.ilst")->offset &&
                          box.End() <= FindBox(bytes, "moov.udta.meta.ilst")->End();
        if (container || item)
            CollectBoxes(bytes, box.offset + 8 + (box.type == "meta" ? 4 : 0), box.End(), out);
    }
}

Bytes TaggedMovie() {
    return MovieFile({Udta(
        {Item(C("nam"), 1, Str("title")), Item("trkn", 0, Cat({U16(0), U16(2), U16(9), U16(0)})),
         Item("gnre", 0, U16(8)), Item("covr", 13, Str("jpeg-bytes"))},
        300)});
}

TEST(HostileFiles, TruncatedAtEveryByte) {
    for (const char* name : {"aac_tagged.m4a", "aac_moov_first.m4a"}) {
        SCOPED_TRACE(name);
        const Bytes whole = Fixture(name);
        ASSERT_FALSE(whole.empty());
        size_t opened = 0;
        for (size_t length = 0; length <= whole.size(); ++length) {
            const Outcome outcome = Exercise(Bytes(whole.begin(), whole.begin() + length));
            opened += outcome.opened == TagResultOk ? 1 : 0;
        }
        // The prefixes that still hold the whole moov open.
        EXPECT_GT(opened, 0u);
    }
}

// The same through the tag store and a real file, where reads go through the file layer's own
// buffering: the short files and a spread of longer prefixes open or fail, and commit or refuse.
TEST(HostileFiles, TruncatedFilesThroughTheStore) {
    const Bytes whole = Fixture("aac_tagged.m4a");
    ASSERT_FALSE(whole.empty());
    TempFile file(Bytes{});
    for (size_t length = 0; length <= whole.size(); length += length < 64 ? 1 : 61) {
        SCOPED_TRACE(length);
        const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        file.Write(prefix);
        TagResult result = TagResultOk;
        std::unique_ptr<TagStore> store;
        result = TagStore::Open(file.Path16().c_str(), store);
        if (result != TagResultOk)
            continue;
        const Bytes title = Utf16(u"cut");
        ASSERT_EQ(SetFieldFromHost(*store, FieldTitle, DataKindText, title.data(),
                                   uint32_t(title.size())),
                  TagResultOk);
        if (store->Save() != TagResultOk) {
            EXPECT_EQ(file.Read(), prefix);
        }
    }
}

// Each box in turn gets the size field 0, 1 (with whatever follows as the 64-bit size), 2 to
// 7, one byte past its parent, and 2^32 - 1; then a 64-bit size of 0 and of 8 to 15.
TEST(HostileFiles, BrokenSizesAtEveryLevel) {
    const Bytes file = TaggedMovie();
    std::vector<Place> places;
    CollectBoxes(file, 0, file.size(), places);
    ASSERT_GT(places.size(), 20u);
    for (const Place& place : places) {
        SCOPED_TRACE(place.offset);
        const uint32_t past = static_cast<uint32_t>(place.parentEnd - place.offset + 1);
        for (uint32_t size : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, past, 0xFFFFFFFFu}) {
            Bytes broken = file;
            PutU32(broken, place.offset, size);
            Exercise(broken);
        }
        for (uint64_t large : {0ull, 8ull, 15ull}) {
            // A 64-bit size over the first eight bytes of the box's content.
            Bytes broken = file;
            PutU32(broken, place.offset, 1);
            if (place.offset + 16 > broken.size())
                continue;
            const Bytes encoded = U64(large);
            std::copy(encoded.begin(), encoded.end(),
                      broken.begin() + static_cast<std::ptrdiff_t>(place.offset + 8));
            Exercise(broken);
        }
    }
}

// `depth` boxes of `type`, each the only child of the one before, around `inner`.
Bytes Nested(const std::string& type, uint32_t depth, const Bytes& inner) {
    Bytes out(static_cast<size_t>(depth) * 8 + inner.size());
    for (uint32_t level = 0; level < depth; ++level) {
        const uint64_t at = static_cast<uint64_t>(level) * 8;
        PutU32(out, at, static_cast<uint32_t>(out.size() - at));
        std::copy(type.begin(), type.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 4));
    }
    std::copy(inner.begin(), inner.end(), out.begin() + static_cast<std::ptrdiff_t>(depth) * 8);
    return out;
}

// A movie whose last child is the given bytes.
Bytes MovieEndingWith(const Bytes& tail) {
    const Bytes head = Build(Box("ftyp", Str("M4A ")));
    const Bytes mvhd = Build(Mvhd(1000, 5000));
    const uint32_t moovSize = static_cast<uint32_t>(8 + mvhd.size() + tail.size());
    return Cat({head, U32(moovSize), Str("moov"), mvhd, tail});
}

TEST(HostileFiles, TenThousandNestedLevels) {
    const Bytes title = Build(Item(C("nam"), 1, Str("deep")));
    for (const char* type : {"moov", "udta", "trak", "ilst", "free"}) {
        SCOPED_TRACE(type);
        Exercise(MovieEndingWith(Nested(type, 10000, title)));
    }
    // meta boxes carry four bytes of version and flags in front of their child.
    Bytes metas;
    for (uint32_t level = 0; level < 10000; ++level)
        metas = level == 0 ? Build(Box("meta", FullHeader(), {Box("ilst")}))
                           : Cat({U32(static_cast<uint32_t>(metas.size() + 12)), Str("meta"),
                                  FullHeader(), metas});
    Exercise(
        MovieEndingWith(Cat({U32(static_cast<uint32_t>(metas.size() + 8)), Str("udta"), metas})));
    Exercise(Nested("moov", 10000, Build(Mvhd(1000, 5000))));
}

// n copies of an 8-byte box of the given type.
Bytes Siblings(const std::string& type, uint32_t n) {
    const Bytes one = Cat({U32(8), Str(type)});
    Bytes out;
    out.reserve(static_cast<size_t>(n) * 8);
    for (uint32_t i = 0; i < n; ++i)
        Append(out, one);
    return out;
}

TEST(HostileFiles, AMillionSiblings) {
    const uint32_t million = 1000000;
    // In the movie, in front of the metadata.
    const Bytes udta = Build(Udta({Item(C("nam"), 1, Str("t"))}, 2048));
    Exercise(MovieEndingWith(Cat({Siblings("free", million), udta})));
    // In the item list, as items of an unknown type, and as title items.
    for (const char* type : {"xxxx", "\xA9nam"}) {
        const Bytes items = Siblings(type, million);
        const Bytes ilst = Cat({U32(static_cast<uint32_t>(items.size() + 8)), Str("ilst"), items});
        const Bytes hdlr = Build(MetadataHandler());
        const Bytes meta = Cat({U32(static_cast<uint32_t>(12 + hdlr.size() + ilst.size())),
                                Str("meta"), FullHeader(), hdlr, ilst});
        Exercise(
            MovieEndingWith(Cat({U32(static_cast<uint32_t>(meta.size() + 8)), Str("udta"), meta})));
    }
    // At the top level, in front of the movie.
    const Bytes movie = MovieFile({});
    Exercise(Cat({Siblings("free", million), movie}));
}

// Chunk offset tables that claim 2^32 - 1 entries and hold one: a commit that must shift
// them refuses.
TEST(HostileFiles, ChunkTablesClaimingFourBillionEntries) {
    for (const char* type : {"stco", "co64"}) {
        SCOPED_TRACE(type);
        const Box table(type, Cat({FullHeader(), U32(0xFFFFFFFFu), U64(100)}));
        const Bytes file = Build({Box("ftyp", Str("M4A ")),
                                  Box("moov", {}, {Mvhd(1000, 5000), TrakWithTable("soun", table)}),
                                  Box("mdat", Str("MEDIA"))});
        const Outcome outcome = Exercise(file);
        EXPECT_EQ(outcome.opened, TagResultOk);
        EXPECT_NE(outcome.committed, TagResultOk);
    }
}

// Every item type the reader knows, with data box sizes 0 to 15 and 2^32 - 1.
TEST(HostileFiles, DataBoxSizesBelowTheHeaderAndHuge) {
    const char* types[] = {"\xA9nam",
                           "\xA9NAM",
                           "\xA9"
                           "ART",
                           "\xA9"
                           "art",
                           "aART",
                           "\xA9"
                           "alb",
                           "\xA9"
                           "ALB",
                           "\xA9gen",
                           "\xA9"
                           "day",
                           "\xA9wrt",
                           "\xA9lyr",
                           "desc",
                           "gnre",
                           "mood",
                           "trkn",
                           "\xA9trk",
                           "tmpo",
                           "rate",
                           "covr",
                           "vulm",
                           "qiro",
                           "pexa"};
    for (const char* type : types) {
        SCOPED_TRACE(type);
        for (uint32_t size = 0; size <= 16; ++size) {
            const uint32_t stored = size == 16 ? 0xFFFFFFFFu : size;
            Box item(type, {},
                     {Box("data", Cat({FullHeader(0, 1), U32(0), U16(1), U16(2), U16(3), U16(4)}))
                          .StoredSize(stored)});
            const Bytes file = MovieFile({Udta({item, Item(C("day"), 1, Str("2024"))}, 2048)});
            const Outcome outcome = Exercise(file);
            EXPECT_EQ(outcome.opened, TagResultOk);
        }
    }
}

// 100,000 items, most of them of types the store keeps: reading and committing must stay far
// from quadratic. The tree holds at most 100,000 boxes, so that list is refused whole; one just
// below the budget commits, also with every record read from it, as the tag store does.
TEST(HostileFiles, AHundredThousandItems) {
    const char* types[] = {"\xA9nam",
                           "\xA9"
                           "ART",
                           "\xA9"
                           "alb",
                           "aART",
                           "\xA9wrt",
                           "xxxx"};
    for (uint32_t count : {100000u, 99000u}) {
        SCOPED_TRACE(count);
        Bytes items;
        for (uint32_t i = 0; i < count; ++i)
            Append(items, Build(Item(types[i % 6], 1, Str("v" + std::to_string(i)))));
        const Box hdlr = MetadataHandler();
        const Box meta("meta", FullHeader(), {hdlr, Box("ilst", items), Box("free", Zeros(2040))});
        const Bytes file = MovieFile({Box("udta", {}, {meta})});
        const Outcome outcome = Exercise(file);
        EXPECT_EQ(outcome.opened, TagResultOk);
        if (count == 99000) {
            EXPECT_EQ(outcome.committed, TagResultOk);
            Bytes bytes = file;
            const TagItemList read = ReadAll(file);
            ASSERT_EQ(CommitInMemory(bytes, read, 4096), TagResultOk);
            const TagItemList after = ReadAll(bytes);
            EXPECT_EQ(CountOf(after, FieldTitle), 1u);
            EXPECT_EQ(TextOf(FirstOf(after, FieldTitle)), u"v0");
            EXPECT_EQ(after.size(), 5u);
            EXPECT_EQ(IlstChildren(bytes).size(), 5u + count / 6);
        }
    }
}

// Many boxes of one field: all but the first go in one pass, the others keep their order and
// bytes, and the sizes of the list and the free box add up.
TEST(HostileFiles, DuplicatesGoInOnePass) {
    const Box artist = Item(C("ART"), 1, Str("artist"));
    const Box album = Item(C("alb"), 1, Str("album"));
    const Bytes file =
        MovieFile({Udta({Item(C("NAM"), 1, Str("one")), artist, Item(C("nam"), 1, Str("two")),
                         album, Item(C("nam"), 1, Str("three")), Item(C("NAM"), 1, Str("four"))},
                        2048)});
    Bytes bytes = file;
    ASSERT_EQ(CommitInMemory(bytes, List(Text(FieldTitle, u"new")), 64), TagResultOk);
    const std::vector<Found> children = IlstChildren(bytes);
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0].type,
              "\xA9"
              "ART");
    EXPECT_EQ(children[1].type, "\xA9nam");
    EXPECT_EQ(children[2].type,
              "\xA9"
              "alb");
    EXPECT_EQ(TextOf(FirstOf(ReadAll(bytes), FieldTitle)), u"new");
    EXPECT_EQ(TextOf(FirstOf(ReadAll(bytes), FieldArtist)), u"artist");
    EXPECT_EQ(TextOf(FirstOf(ReadAll(bytes), FieldAlbum)), u"album");
    const auto ilst = FindBox(bytes, "moov.udta.meta.ilst");
    const auto free = FindBox(bytes, "moov.udta.meta.free");
    ASSERT_TRUE(ilst && free);
    EXPECT_EQ(free->offset, ilst->End());
    EXPECT_EQ(free->End(), FindBox(bytes, "moov.udta.meta")->End());
    EXPECT_EQ(bytes.size(), file.size());
    EXPECT_EQ(MediaAtChunk(bytes), "MEDIA-BYTES");
}

}  // namespace
}  // namespace mp4tag::test
