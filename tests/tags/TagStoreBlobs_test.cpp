// Covers and private blobs left in the file at Open: read when their bytes are asked for, only
// from the file Open read, and kept by every commit.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "mp4/metadata/Reader.h"
#include "server/HostBuffers.h"
#include "support/FileFaults.h"
#include "support/Records.h"
#include "tags/StoreSupport.h"
#include "tags/TagStore.h"

namespace mp4tag::test {
namespace {

// Larger than the covers read with the list, and different from their first byte on.
Bytes Picture(uint8_t seed) {
    Bytes bytes(kLargestReadBlob + 1000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(seed + i * 13 + (i >> 9));
    return bytes;
}

const Bytes kJpeg = Picture(1);
const Bytes kOtherJpeg = Picture(2);

// A title in front of the cover, so that a longer title moves the cover's box.
Bytes TitleThenCover() {
    return FileWithItems({Item(Copyright("nam"), 1, Str("Old")), Item("covr", 13, kJpeg)});
}

size_t OffsetOf(const Bytes& bytes, const Bytes& part) {
    return size_t(std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) -
                  bytes.begin());
}

// Another program writes `part` over the bytes at `at` and the file's time moves on by a
// second, as a write a clock tick later leaves it.
void WriteOver(const TempFile& file, size_t at, const Bytes& part) {
    const auto before = std::filesystem::last_write_time(file.Path());
    {
        std::fstream stream(file.Path(), std::ios::in | std::ios::out | std::ios::binary);
        stream.seekp(std::streamoff(at));
        stream.write(reinterpret_cast<const char*>(part.data()), std::streamsize(part.size()));
    }
    std::filesystem::last_write_time(file.Path(), before + std::chrono::seconds(1));
}

TEST(TagStoreBlobs, ASizeQueryReadsNothingAndTheBytesAreReadWhenAsked) {
    LoadedStore loaded(TitleThenCover());
    ASSERT_EQ(loaded.result, TagResultOk);
    FileFaults faults;
    faults.At(1, FileFault::Fail, true);
    uint32_t kind = 0;
    uint32_t length = 0;
    EXPECT_EQ(GetFieldForHost(*loaded.store, FieldCoverArt, &kind, nullptr, &length), TagResultOk);
    EXPECT_EQ(kind, uint32_t{DataKindJpeg});
    EXPECT_EQ(length, kJpeg.size());
    EXPECT_EQ(faults.Count(), 0u);
    // With the file out of reach the bytes cannot be had.
    Bytes bytes(length);
    EXPECT_EQ(GetFieldForHost(*loaded.store, FieldCoverArt, &kind, bytes.data(), &length),
              TagResultIoError);
    faults.Clear();
    EXPECT_EQ(Get(*loaded.store, FieldCoverArt).bytes, kJpeg);
    // The item table's picture alike: listed by its headers, its bytes read in pieces when
    // asked, and known to be the cover field's without reading them.
    uint32_t pictures = 0;
    ASSERT_EQ(loaded.store->PictureCount(pictures), TagResultOk);
    faults.ResetCount();
    faults.At(1, FileFault::Fail, true);
    ASSERT_EQ(GetPictureForHost(*loaded.store, 0, &kind, nullptr, &length), TagResultOk);
    EXPECT_EQ(length, kJpeg.size());
    bool same = false;
    ASSERT_EQ(loaded.store->PictureIsCoverField(0, same), TagResultOk);
    EXPECT_TRUE(same);
    EXPECT_EQ(faults.Count(), 0u);
    Bytes piece(1000);
    uint32_t pieceLength = uint32_t(piece.size());
    EXPECT_EQ(GetPicturePartForHost(*loaded.store, 0, 0, piece.data(), &pieceLength),
              TagResultIoError);
    faults.Clear();
    Bytes joined;
    for (uint32_t offset = 0;; offset += pieceLength) {
        pieceLength = uint32_t(piece.size());
        ASSERT_EQ(GetPicturePartForHost(*loaded.store, 0, offset, piece.data(), &pieceLength),
                  TagResultOk);
        if (pieceLength == 0)
            break;
        joined.insert(joined.end(), piece.begin(), piece.begin() + pieceLength);
    }
    EXPECT_EQ(joined, kJpeg);
    // Every step of a piece's read failing in turn gives the error, never other bytes.
    const Bytes want(kJpeg.begin() + 3000, kJpeg.begin() + 4000);
    for (uint64_t step = 1;; ++step) {
        faults.ResetCount();
        faults.At(step, FileFault::Fail);
        pieceLength = uint32_t(piece.size());
        const TagResult result =
            GetPicturePartForHost(*loaded.store, 0, 3000, piece.data(), &pieceLength);
        const bool reached = faults.Count() >= step;
        faults.Clear();
        if (!reached) {
            ASSERT_EQ(result, TagResultOk);
            EXPECT_EQ(piece, want);
            EXPECT_GT(step, 2u);  // the sweep failed some step of the read
            break;
        }
        EXPECT_TRUE(result == TagResultIoError || (result == TagResultOk && piece == want))
            << "step " << step;
    }
}

TEST(TagStoreBlobs, AFileWrittenSinceOpenGivesNoBytesFromIt) {
    const struct {
        const char* name;
        void (*change)(const TempFile& file);
    } changes[] = {
        {"the cover rewritten in place",
         [](const TempFile& file) { WriteOver(file, OffsetOf(file.Read(), kJpeg), kOtherJpeg); }},
        {"a longer file",
         [](const TempFile& file) {
             Bytes bytes = file.Read();
             bytes.push_back(0);
             file.Write(bytes);
         }},
        {"a commit's record past the file's end",
         [](const TempFile& file) { PlantRecord(file.Path()); }},
        {"another file under the name",
         [](const TempFile& file) {
             const std::filesystem::path other = file.Path().string() + ".other";
             std::filesystem::copy_file(file.Path(), other);
             std::filesystem::rename(other, file.Path());
         }},
    };
    for (const auto& change : changes) {
        LoadedStore loaded(TitleThenCover());
        ASSERT_EQ(loaded.result, TagResultOk);
        // The item table, read before the change, lists the cover as a picture left in the file.
        uint32_t pictures = 0;
        ASSERT_EQ(loaded.store->PictureCount(pictures), TagResultOk);
        ASSERT_EQ(pictures, 1u);
        change.change(loaded.file);
        EXPECT_EQ(Get(*loaded.store, FieldCoverArt).result, TagResultIoError) << change.name;
        Bytes piece(100);
        uint32_t pieceLength = uint32_t(piece.size());
        EXPECT_EQ(GetPicturePartForHost(*loaded.store, 0, 5000, piece.data(), &pieceLength),
                  TagResultIoError)
            << change.name;
        // The size and kind are what Open read; only bytes need the file.
        uint32_t length = 0;
        EXPECT_EQ(GetFieldForHost(*loaded.store, FieldCoverArt, nullptr, nullptr, &length),
                  TagResultOk);
        EXPECT_EQ(length, kJpeg.size()) << change.name;
    }
}

TEST(TagStoreBlobs, ACommitKeepsTheCoverItMovesAndTheStoreStillGivesIt) {
    LoadedStore loaded(TitleThenCover());
    ASSERT_EQ(loaded.result, TagResultOk);
    ASSERT_EQ(SetText(*loaded.store, FieldTitle, u"A title long enough to move the cover"),
              TagResultOk);
    ASSERT_EQ(loaded.store->Save(), TagResultOk);
    EXPECT_EQ(Get(*loaded.store, FieldCoverArt).bytes, kJpeg);
    LoadedStore reread(loaded.file.Read());
    ASSERT_EQ(reread.result, TagResultOk);
    const Answer cover = Get(*reread.store, FieldCoverArt);
    EXPECT_EQ(cover.kind, uint32_t{DataKindJpeg});
    EXPECT_EQ(cover.bytes, kJpeg);
}

TEST(TagStoreBlobs, TheSameCoverSetAgainWritesNothing) {
    LoadedStore loaded(TitleThenCover());
    ASSERT_EQ(loaded.result, TagResultOk);
    const Bytes before = loaded.file.Read();
    ASSERT_EQ(SetFieldFromHost(*loaded.store, FieldCoverArt, DataKindJpeg, kJpeg.data(),
                               uint32_t(kJpeg.size())),
              TagResultOk);
    FileFaults faults;
    faults.Refuse(platform::FileCallWrite, 1, EIO);
    EXPECT_EQ(loaded.store->Save(), TagResultOk);
    EXPECT_EQ(faults.Count(platform::FileCallWrite), 0u);
    EXPECT_EQ(loaded.file.Read(), before);
}

TEST(TagStoreBlobs, ACommitAfterAnotherWriterKeepsTheirCover) {
    LoadedStore loaded(TitleThenCover());
    ASSERT_EQ(loaded.result, TagResultOk);
    WriteOver(loaded.file, OffsetOf(loaded.file.Read(), kJpeg), kOtherJpeg);
    ASSERT_EQ(SetText(*loaded.store, FieldTitle, u"A title long enough to move the cover"),
              TagResultOk);
    ASSERT_EQ(loaded.store->Save(), TagResultOk);
    // What Open found is gone from the file, so the store has no bytes to give.
    EXPECT_EQ(Get(*loaded.store, FieldCoverArt).result, TagResultIoError);
    LoadedStore reread(loaded.file.Read());
    EXPECT_EQ(Get(*reread.store, FieldCoverArt).bytes, kOtherJpeg);
    EXPECT_EQ(TextOf(Get(*reread.store, FieldTitle)), u"A title long enough to move the cover");
}

TEST(TagStoreBlobs, ACoverSetOverAChangedFileIsWritten) {
    LoadedStore loaded(TitleThenCover());
    ASSERT_EQ(loaded.result, TagResultOk);
    WriteOver(loaded.file, OffsetOf(loaded.file.Read(), kJpeg), kOtherJpeg);
    // The same bytes as Open found: with the file changed they cannot be compared, so the
    // host's value is what the file gets.
    ASSERT_EQ(SetFieldFromHost(*loaded.store, FieldCoverArt, DataKindJpeg, kJpeg.data(),
                               uint32_t(kJpeg.size())),
              TagResultOk);
    ASSERT_EQ(loaded.store->Save(), TagResultOk);
    LoadedStore reread(loaded.file.Read());
    EXPECT_EQ(Get(*reread.store, FieldCoverArt).bytes, kJpeg);
}

TEST(TagStoreBlobs, ACoverNoLargerThanTheListsReadIsReadWithIt) {
    const Bytes small(kLargestReadBlob, 0x5A);
    LoadedStore loaded(FileWithItems({Item("covr", 13, small)}));
    ASSERT_EQ(loaded.result, TagResultOk);
    FileFaults faults;
    faults.At(1, FileFault::Fail, true);
    EXPECT_EQ(Get(*loaded.store, FieldCoverArt).bytes, small);
    EXPECT_EQ(faults.Count(), 0u);
}

TEST(TagStoreBlobs, PartsOfAValueJoinToTheValue) {
    LoadedStore loaded(
        FileWithItems({Item("covr", 13, kJpeg), Item(Copyright("nam"), 1, Str("Title"))}));
    ASSERT_EQ(loaded.result, TagResultOk);
    const Bytes title = BytesOf(u"Title");
    const struct {
        uint32_t field;
        Bytes value;
    } cases[] = {{FieldCoverArt, kJpeg}, {FieldTitle, title}};
    for (const auto& c : cases) {
        Bytes joined;
        uint8_t part[4099];
        for (uint32_t offset = 0;; offset += sizeof(part)) {
            uint32_t length = sizeof(part);
            ASSERT_EQ(GetFieldPartForHost(*loaded.store, c.field, offset, part, &length),
                      TagResultOk);
            if (length == 0)
                break;
            joined.insert(joined.end(), part, part + length);
        }
        EXPECT_EQ(joined, c.value) << c.field;
    }
    uint32_t length = 4;
    uint8_t part[4];
    EXPECT_EQ(
        GetFieldPartForHost(*loaded.store, FieldCoverArt, uint32_t(kJpeg.size()), part, &length),
        TagResultOk);
    EXPECT_EQ(length, 0u);
    length = 4;
    EXPECT_EQ(GetFieldPartForHost(*loaded.store, FieldArtist, 0, part, &length), TagResultNotFound);
    EXPECT_EQ(GetFieldPartForHost(*loaded.store, FieldLyrics, 0, part, &length),
              TagResultInvalidData);
}

}  // namespace
}  // namespace mp4tag::test
