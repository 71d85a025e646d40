// The store over real files: the ffmpeg-made sample, and saves read back by a fresh store.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "server/HostBuffers.h"
#include "tags/StoreSupport.h"
#include "tags/TagStore.h"

namespace mp4tag::test {
namespace {

// Opens stores on temporary files, reads and sets fields through the host-facing calls, and
// compares the answers with known values. The tests that check saved values drop the first store
// and open a second one on the same path, so those answers come from the file and not from the
// memory of the store that wrote it. Two tests delete the file under an open store, which
// separates a save that needs the file from one that has nothing to write. The ffmpeg sample is
// used through a temporary copy, since saving rewrites the file in place.
const std::filesystem::path kDataDir = MP4TAG_TEST_DATA_DIR;

// An answer that is not exactly two bytes gives 0, so a wrong size fails the caller's comparison
// with 3 instead of copying past the end of the answer.
uint16_t IntegerOf(const Answer& answer) {
    uint16_t value = 0;
    if (answer.bytes.size() == 2)
        std::memcpy(&value, answer.bytes.data(), 2);
    return value;
}

// Lyrics are not fetched through Get, because the host passes a LyricsPair pointing at two buffers
// of its own instead of one flat buffer. The sizes inside the pair are in bytes, not characters,
// while the length argument is the size of the pair itself. A failed call returns a marker text,
// so it cannot be mistaken for empty lyrics.
std::u16string LyricsOf(TagStore& store) {
    char16_t desc[64] = {};
    char16_t lyrics[64] = {};
    LyricsPair pair = {desc, sizeof(desc), lyrics, sizeof(lyrics)};
    uint32_t kind = 0;
    uint32_t length = sizeof(pair);
    if (GetFieldForHost(store, FieldLyrics, &kind, &pair, &length) != TagResultOk)
        return u"<failed>";
    return lyrics;
}

TEST(TagStoreRealFile, ReadsWhatFfprobeReports) {
    // ffprobe -show_entries format=duration:format_tags on the sample gives these values and a
    // duration of 1.000000 seconds.
    const TempFile copy = TempFile::CopyOf(kDataDir / "aac_tagged.m4a");
    const std::u16string path = copy.Path16();
    std::unique_ptr<TagStore> store;
    ASSERT_EQ(TagStore::Open(path.c_str(), store), TagResultOk);
    EXPECT_EQ(store->DurationMs(), 1000);
    const struct {
        FieldId field;
        std::u16string text;
    } texts[] = {
        {FieldTitle, u"Grüße aus Köln"},  {FieldArtist, u"Zoë Ångström"},
        {FieldAlbum, u"Café ☕ Sessions"}, {FieldAlbumArtist, u"Various Artists"},
        {FieldComposer, u"Dvořák"},       {FieldYear, u"2024"},
        {FieldGenre, u"Nu Jazz"},
    };
    for (const auto& t : texts) {
        const Answer answer = Get(*store, t.field);
        EXPECT_EQ(answer.result, TagResultOk) << t.field;
        EXPECT_EQ(answer.kind, DataKindText) << t.field;
        EXPECT_EQ(TextOf(answer), t.text) << t.field;
    }
    const Answer track = Get(*store, FieldTrackNumber);
    EXPECT_EQ(track.kind, DataKindInteger);
    EXPECT_EQ(IntegerOf(track), 3);
    // The last character lies outside the 16-bit range: U+1D11E has to arrive as the surrogate
    // pair D834 DD1E, so this also covers four-byte UTF-8.
    EXPECT_EQ(LyricsOf(*store), u"La la lá, ♪ 𝄞");
    EXPECT_EQ(Get(*store, FieldCoverArt).result, TagResultNotFound);
}

TEST(TagStoreSave, EmptyListDoesNotOpenTheFile) {
    // Held by pointer so that the test can delete the file while the store is still open.
    auto file = std::make_unique<TempFile>(
        Build({Box("ftyp", Str("M4A ")), Box("moov", {}, {Mvhd(1000, 2000)})}));
    const std::u16string path = file->Path16();
    std::unique_ptr<TagStore> store;
    ASSERT_EQ(TagStore::Open(path.c_str(), store), TagResultOk);
    ASSERT_TRUE(store->Records().empty());
    file.reset();  // the file is gone; opening it would fail
    EXPECT_EQ(store->Save(), TagResultOk);
    // Save must not have created a new file under the old name either.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path)));
}

TEST(TagStoreSave, FailsWhenTheFileHasGone) {
    auto file = std::make_unique<TempFile>(FileWithItems({Item(Copyright("nam"), 1, Str("a"))}));
    const std::u16string path = file->Path16();
    std::unique_ptr<TagStore> store;
    ASSERT_EQ(TagStore::Open(path.c_str(), store), TagResultOk);
    file.reset();
    // The new value differs from the stored "a", so Save has a change to write and must reach for
    // the file. Setting it still succeeds, as only Save needs the file.
    ASSERT_EQ(SetText(*store, FieldTitle, u"b"), TagResultOk);
    EXPECT_EQ(store->Save(), TagResultIoError);
}

TEST(TagStoreSave, WritesTheSetValuesIntoTheSameFile) {
    const TempFile copy = TempFile::CopyOf(kDataDir / "aac_tagged.m4a");
    const std::u16string path = copy.Path16();
    TagResult result = TagResultIoError;
    {
        std::unique_ptr<TagStore> store;
        result = TagStore::Open(path.c_str(), store);
        ASSERT_EQ(result, TagResultOk);
        EXPECT_EQ(SetText(*store, FieldTitle, u"Neuer Titel ✓"), TagResultOk);
        // A null value of length zero removes the field: the reopened file answers NotFound for
        // the album.
        EXPECT_EQ(SetFieldFromHost(*store, FieldAlbum, DataKindText, nullptr, 0), TagResultOk);
        // The store accepts this field number, yet no record for it may turn up after reopening.
        EXPECT_EQ(SetText(*store, 30, u"never written"), TagResultOk);
        EXPECT_EQ(store->Save(), TagResultOk);
        EXPECT_EQ(TextOf(Get(*store, FieldTitle)), u"Neuer Titel ✓");
    }
    std::unique_ptr<TagStore> reread;
    result = TagStore::Open(path.c_str(), reread);
    ASSERT_EQ(result, TagResultOk);
    EXPECT_EQ(TextOf(Get(*reread, FieldTitle)), u"Neuer Titel ✓");
    EXPECT_EQ(Get(*reread, FieldAlbum).result, TagResultNotFound);
    // The artist was never set, so it has to survive the rewrite around it.
    EXPECT_EQ(TextOf(Get(*reread, FieldArtist)), u"Zoë Ångström");
    EXPECT_EQ(reread->DurationMs(), 1000);
    for (const FieldRecord& record : reread->Records())
        EXPECT_NE(uint32_t(record.value->field), 30u);
}

// The title has two boxes of the same type, the album two whose types differ only in letter case.
// Each field is set once, and neither "first" or "second" nor "album" or "ALBUM" may be the answer
// after reopening.
TEST(TagStoreSave, EveryDuplicateRecordIsWrittenWithTheNewValue) {
    const TempFile file(FileWithItems({
        Item(Copyright("nam"), 1, Str("first")),
        Item(Copyright("alb"), 1, Str("album")),
        Item(Copyright("ALB"), 1, Str("ALBUM")),
        Item(Copyright("nam"), 1, Str("second")),
    }));
    const std::u16string path = file.Path16();
    TagResult result = TagResultIoError;
    {
        std::unique_ptr<TagStore> store;
        result = TagStore::Open(path.c_str(), store);
        ASSERT_EQ(result, TagResultOk);
        EXPECT_EQ(SetText(*store, FieldTitle, u"Both"), TagResultOk);
        EXPECT_EQ(SetText(*store, FieldAlbum, u"Same"), TagResultOk);
        ASSERT_EQ(store->Save(), TagResultOk);
    }
    std::unique_ptr<TagStore> reread;
    result = TagStore::Open(path.c_str(), reread);
    ASSERT_EQ(result, TagResultOk);
    // The further records were written into the same boxes, so the answer is the new value.
    EXPECT_EQ(TextOf(Get(*reread, FieldTitle)), u"Both");
    EXPECT_EQ(TextOf(Get(*reread, FieldAlbum)), u"Same");
}

TEST(TagStoreSave, PngSetOverAJpegCoverIsWrittenAsPng) {
    const TempFile file(FileWithItems({Item("covr", 13, Str("\xFF\xD8\xFF\xE0 old jpeg"))}));
    const std::u16string path = file.Path16();
    const Bytes png = Str("\x89PNG\r\n\x1A\n new png bytes");
    TagResult result = TagResultIoError;
    {
        std::unique_ptr<TagStore> store;
        result = TagStore::Open(path.c_str(), store);
        ASSERT_EQ(result, TagResultOk);
        // Makes sure the kind starts as JPEG, so that PNG at the end can only come from the save.
        ASSERT_EQ(Get(*store, FieldCoverArt).kind, DataKindJpeg);
        EXPECT_EQ(
            SetFieldFromHost(*store, FieldCoverArt, DataKindPng, png.data(), uint32_t(png.size())),
            TagResultOk);
        ASSERT_EQ(store->Save(), TagResultOk);
    }
    std::unique_ptr<TagStore> reread;
    result = TagStore::Open(path.c_str(), reread);
    ASSERT_EQ(result, TagResultOk);
    const Answer cover = Get(*reread, FieldCoverArt);
    // The kind is checked besides the bytes: new bytes stored under the old type 13 would still
    // read back as a JPEG.
    EXPECT_EQ(cover.kind, DataKindPng);
    EXPECT_EQ(cover.bytes, png);
}

}  // namespace
}  // namespace mp4tag::test
