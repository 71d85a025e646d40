// Sparse files above 4 GiB, through the tag store as the host drives it: open, read, set,
// commit, open again. Every position the commit touches or shifts lies beyond 4 GiB.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "metadata/WriterSupport.h"
#include "server/HostBuffers.h"
#include "support/TempFile.h"
#include "tags/TagStore.h"

namespace mp4tag::test {
namespace {

constexpr uint64_t kFourGiB = uint64_t(1) << 32;

void WriteAt(const TempFile& file, uint64_t at, const Bytes& bytes) {
    std::fstream out(file.Path(), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(at));
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes ReadAt(const TempFile& file, uint64_t at, size_t length) {
    std::ifstream in(file.Path(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(at));
    Bytes bytes(length);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(length));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

std::u16string TextField(TagStore& store, uint32_t field) {
    uint32_t kind = 0;
    uint32_t length = 0;
    if (GetFieldForHost(store, field, &kind, nullptr, &length) != TagResultOk)
        return u"<none>";
    std::u16string text(length / 2 + 1, u'\0');
    if (GetFieldForHost(store, field, &kind, text.data(), &length) != TagResultOk)
        return u"<none>";
    text.resize(length / 2);
    return text;
}

void SetText(TagStore& store, uint32_t field, const std::u16string& text) {
    const Bytes bytes = Utf16(text);
    ASSERT_EQ(SetFieldFromHost(store, field, DataKindText, bytes.data(), uint32_t(bytes.size())),
              TagResultOk);
}

// Moving 4 GiB of media writes real blocks even over a hole; a machine without that much room
// in its temporary folder cannot run the test.
bool RoomForMovedMedia() {
    std::error_code error;
    const auto space = std::filesystem::space(std::filesystem::temp_directory_path(), error);
    return !error && space.available > kFourGiB + (kFourGiB / 2);
}

// A marker that is unlike its neighbours, so that a wrong shift cannot find it by chance.
Bytes Marker(uint32_t n) {
    return Cat({Str("CHUNK"), U32(n), Str("-END")});
}

// ftyp and the header of a 64-bit mdat of more than 4 GiB; a moov goes at `moovAt`, behind the
// media (a hole when the file is sized to it).
struct MediaHead {
    Bytes head;
    uint64_t mdatAt = 0;
    uint64_t moovAt = 0;
};

MediaHead FourGibibyteMedia() {
    const uint64_t mediaSize = kFourGiB + 4096;
    const Bytes ftyp = Build(Box("ftyp", Cat({Str("M4A "), U32(0), Str("M4A ")})));
    const uint64_t mdatAt = ftyp.size();
    return {Cat({ftyp, U32(1), Str("mdat"), U64(16 + mediaSize)}), mdatAt, mdatAt + 16 + mediaSize};
}

// ftyp, a 64-bit mdat of more than 4 GiB, and the tagged moov behind it: the item list lies
// beyond 4 GiB, and an update that outgrows the free box moves the end of the file there.
TEST(HugeFiles, TaggedMoovBehindFourGibibytesOfMedia) {
    const MediaHead media = FourGibibyteMedia();
    const uint64_t mdatAt = media.mdatAt;
    const uint64_t moovAt = media.moovAt;
    const Bytes& head = media.head;
    const std::vector<uint64_t> chunks = {mdatAt + 16, kFourGiB + 100, moovAt - 16};
    const Bytes moov =
        Build(Box("moov", {},
                  {Mvhd(1000, 5000), TrakWithTable("soun", ChunkTable("co64", chunks)),
                   Udta({Item(C("nam"), 1, Str("old")), Item(C("ART"), 1, Str("artist"))}, 300)}));
    TempFile file(head);
    std::filesystem::resize_file(file.Path(), moovAt);
    WriteAt(file, moovAt, moov);
    for (uint32_t i = 0; i < chunks.size(); ++i)
        WriteAt(file, chunks[i], Marker(i));

    TagResult result = TagResultOk;
    {
        std::unique_ptr<TagStore> store;
        result = TagStore::Open(file.Path16().c_str(), store);
        ASSERT_EQ(result, TagResultOk);
        EXPECT_EQ(store->DurationMs(), 5000);
        EXPECT_EQ(TextField(*store, FieldTitle), u"old");
        SetText(*store, FieldTitle, std::u16string(500, u't'));  // outgrows the 300-byte free box
        SetText(*store, FieldAlbum, u"album");
        ASSERT_EQ(store->Save(), TagResultOk);
    }
    std::unique_ptr<TagStore> reopened;
    result = TagStore::Open(file.Path16().c_str(), reopened);
    ASSERT_EQ(result, TagResultOk);
    EXPECT_EQ(TextField(*reopened, FieldTitle), std::u16string(500, u't'));
    EXPECT_EQ(TextField(*reopened, FieldArtist), u"artist");
    EXPECT_EQ(TextField(*reopened, FieldAlbum), u"album");
    // The media in front is untouched, and so are its chunk offsets.
    EXPECT_EQ(ReadAt(file, 0, head.size()), head);
    const Bytes tail =
        ReadAt(file, moovAt, static_cast<size_t>(std::filesystem::file_size(file.Path()) - moovAt));
    EXPECT_EQ(U32At(tail, 0), tail.size());  // the moov reaches to the end of the file
    const auto co64 = FindBox(tail, "moov.trak.mdia.minf.stbl.co64");
    ASSERT_TRUE(co64);
    for (uint32_t i = 0; i < chunks.size(); ++i) {
        const uint64_t entry = (uint64_t(U32At(tail, co64->offset + 16 + 8 * i)) << 32) |
                               U32At(tail, co64->offset + 20 + 8 * i);
        EXPECT_EQ(entry, chunks[i]);
        EXPECT_EQ(ReadAt(file, entry, 13), Marker(i));
    }
    const auto ilst = FindBox(tail, "moov.udta.meta.ilst");
    const auto free = FindBox(tail, "moov.udta.meta.free");
    ASSERT_TRUE(ilst && free);
    EXPECT_EQ(free->offset, ilst->End());
}

// The moov in front, without metadata, and more than 4 GiB of media behind it with a co64 table
// pointing into it: the first commit inserts the metadata and moves all of the media, and every
// chunk offset, 32-bit range or not, follows its bytes.
TEST(HugeFiles, MoovInFrontWithChunkOffsetsBeyondFourGibibytes) {
    if (!RoomForMovedMedia())
        GTEST_SKIP() << "needs 6 GiB free in the temporary folder to move 4 GiB of media";
    const uint64_t mediaSize = kFourGiB + 8192;
    auto build = [](const std::vector<uint64_t>& chunks) {
        return Build({Box("ftyp", Cat({Str("M4A "), U32(0)})),
                      Box("moov", {},
                          {Mvhd(600, 6000), TrakWithTable("soun", ChunkTable("co64", chunks)),
                           TrakWithTable("vide", ChunkTable("stco", {chunks[0]}))})});
    };
    const uint64_t mdatAt = build({0, 0, 0}).size();
    const std::vector<uint64_t> chunks = {mdatAt + 16, kFourGiB - 6, kFourGiB + 4000};
    const Bytes head = Cat({build(chunks), U32(1), Str("mdat"), U64(16 + mediaSize)});
    TempFile file(head);
    std::filesystem::resize_file(file.Path(), mdatAt + 16 + mediaSize);
    for (uint32_t i = 0; i < chunks.size(); ++i)
        WriteAt(file, chunks[i], Marker(i));

    TagResult result = TagResultOk;
    {
        std::unique_ptr<TagStore> store;
        result = TagStore::Open(file.Path16().c_str(), store);
        ASSERT_EQ(result, TagResultOk);
        EXPECT_EQ(store->DurationMs(), 10000);
        SetText(*store, FieldTitle, u"big");
        // What is measured here is where the bytes go, not how long the disk takes.
        store->SetSync(false);
        ASSERT_EQ(store->Save(), TagResultOk);
    }
    // The udta skeleton and a 2048-byte free box that takes the item.
    const uint64_t delta = 2120;
    EXPECT_EQ(std::filesystem::file_size(file.Path()), mdatAt + 16 + mediaSize + delta);
    std::unique_ptr<TagStore> reopened;
    result = TagStore::Open(file.Path16().c_str(), reopened);
    ASSERT_EQ(result, TagResultOk);
    EXPECT_EQ(TextField(*reopened, FieldTitle), u"big");
    const Bytes front = ReadAt(file, 0, static_cast<size_t>(mdatAt + delta + 16));
    EXPECT_EQ(std::string(front.end() - 12, front.end() - 8), "mdat");
    const auto co64 = FindBox(front, "moov.trak.mdia.minf.stbl.co64");
    ASSERT_TRUE(co64);
    for (uint32_t i = 0; i < chunks.size(); ++i) {
        const uint64_t entry = (uint64_t(U32At(front, co64->offset + 16 + 8 * i)) << 32) |
                               U32At(front, co64->offset + 20 + 8 * i);
        EXPECT_EQ(entry, chunks[i] + delta);
        EXPECT_EQ(ReadAt(file, entry, 13), Marker(i));
    }
    // The video track's 32-bit table moved too.
    const auto traks =
        Children(front, FindBox(front, "moov")->offset + 8, FindBox(front, "moov")->End());
    bool sawVideo = false;
    for (const Found& trak : traks) {
        if (trak.type != "trak" || trak.offset == FindBox(front, "moov.trak")->offset)
            continue;
        const Bytes one(front.begin() + trak.offset, front.begin() + trak.End());
        const auto stco = FindBox(one, "trak.mdia.minf.stbl.stco");
        ASSERT_TRUE(stco);
        EXPECT_EQ(U32At(one, stco->offset + 16), chunks[0] + delta);
        sawVideo = true;
    }
    EXPECT_TRUE(sawVideo);
}

// Chapters in both forms on a file whose moov lies behind 4 GiB of media: the text track's
// samples go in front of the moov, beyond 4 GiB, so its chunk offset is a co64 entry; the list
// reads back, and removing it gives back the file's length, the media offsets untouched.
TEST(HugeFiles, ChapterTrackBehindFourGibibytesOfMedia) {
    const MediaHead media = FourGibibyteMedia();
    const uint64_t mdatAt = media.mdatAt;
    const uint64_t moovAt = media.moovAt;
    const Bytes& head = media.head;
    const std::vector<uint64_t> chunks = {mdatAt + 16, kFourGiB + 100};
    // version 0, flags "enabled", creation and modification times, the track id 1, the rest
    const Box tkhd("tkhd", Cat({FullHeader(0, 1), U32(0), U32(0), U32(1), Zeros(68)}));
    const Box hdlr("hdlr", Cat({FullHeader(), U32(0), Str("soun"), Zeros(12), U8(0)}));
    const Box stbl("stbl", {}, {ChunkTable("co64", chunks)});
    const Bytes moov =
        Build(Box("moov", {},
                  {Mvhd(1000, 5000),
                   Box("trak", {}, {tkhd, Box("mdia", {}, {hdlr, Box("minf", {}, {stbl})})})}));
    TempFile file(head);
    std::filesystem::resize_file(file.Path(), moovAt);
    WriteAt(file, moovAt, moov);
    for (uint32_t i = 0; i < chunks.size(); ++i)
        WriteAt(file, chunks[i], Marker(i));
    const std::vector<Chapter> chapters = {{0, "Start"}, {2500, "Half way"}};
    for (const std::vector<Chapter>& list : {chapters, std::vector<Chapter>{}}) {
        {
            std::unique_ptr<TagStore> store;
            ASSERT_EQ(TagStore::Open(file.Path16().c_str(), store), TagResultOk);
            ASSERT_EQ(store->SetChapters(ChapterFormNero | ChapterFormQuickTime, list),
                      TagResultOk);
            ASSERT_EQ(store->Save(), TagResultOk);
        }
        std::unique_ptr<TagStore> reopened;
        ASSERT_EQ(TagStore::Open(file.Path16().c_str(), reopened), TagResultOk);
        EXPECT_EQ(reopened->Chapters().quickTime.chapters, list);
        EXPECT_EQ(reopened->Chapters().nero.chapters, list);
        EXPECT_EQ(ReadAt(file, 0, head.size()), head);
        for (uint32_t i = 0; i < chunks.size(); ++i)
            EXPECT_EQ(ReadAt(file, chunks[i], 13), Marker(i));
        const uint64_t size = std::filesystem::file_size(file.Path());
        if (list.empty())
            continue;
        // ftyp, the media, the samples' mdat, the moov
        const Bytes samplesHeader = ReadAt(file, moovAt, 8);
        EXPECT_EQ(Bytes(samplesHeader.begin() + 4, samplesHeader.end()), Str("mdat"));
        const uint64_t newMoovAt = moovAt + U32At(samplesHeader, 0);
        const Bytes tail = ReadAt(file, newMoovAt, static_cast<size_t>(size - newMoovAt));
        size_t co64Count = 0;
        for (size_t at = 0; at + 4 <= tail.size(); ++at)
            co64Count += std::equal(tail.begin() + at, tail.begin() + at + 4, "co64") ? 1 : 0;
        EXPECT_EQ(co64Count, 2u);  // the sound track's, and the text track's
    }
}

}  // namespace
}  // namespace mp4tag::test
