/*
 * Opens small MP4 files built in memory through the store and checks what loading, reading,
 * setting, finding and clearing tag fields give back. Each load test takes its outcome from the
 * result, the store pointer and the failure notes; the other tests open a file that loads and then
 * work on its records in memory. Reads and writes mostly go through the host-buffer calls, while
 * the record list is inspected directly where a count, an order or a record's inner fields matter.
 * One test also saves and opens the file again, to prove that the value reached the disk.
 */
#include "tags/TagStore.h"
#include "server/HostBuffers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tags/StoreSupport.h"

namespace mp4tag::test {
namespace {

// Four items that load as four records, in an order the tests build on: a new record makes the
// count five, and records added later are found at index 4 and 5. Changing the number of items
// here means changing those figures too.
const Bytes kTitledFile = FileWithItems({
    Item(Copyright("nam"), 1, Str("Song")),
    Item(Copyright("alb"), 1, Str("Record")),
    Item("covr", 13, Str("\xFF\xD8\xFF\xE0jpeg")),
    Item("tmpo", 21, U16(120)),
});

// Runs a table of files through the same checks. A movie without a udta still opens, as a file
// with no records, whereas a file without a moov, or one of three bytes, which cannot hold even an
// 8-byte box header, is no MP4 at all.
TEST(TagStoreLoad, OpensFilesAndReportsWhyNot) {
    struct Case {
        const char* name;
        Bytes file;
        TagResult expected;
        size_t items;
        int64_t durationMs;
    };
    // Durations are in milliseconds, worked out from the movie header's timescale and length: 1800
    // units at 600 a second make 3 seconds, so 3000. The failing cases leave their last two
    // columns unused.
    const Case cases[] = {
        {"tagged", kTitledFile, TagResultOk, 4, 5000},
        {"moov without udta", Build({Box("ftyp", Str("M4A ")), Box("moov", {}, {Mvhd(600, 1800)})}),
         TagResultOk, 0, 3000},
        {"no moov", Build({Box("ftyp", Str("M4A ")), Box("free"), Box("mdat", Zeros(8))}),
         TagResultNotMp4, 0, 0},
        {"shorter than a header", Bytes{0, 0, 0}, TagResultNotMp4, 0, 0},
    };
    for (const Case& c : cases) {
        LoadedStore loaded(c.file);
        EXPECT_EQ(loaded.result, c.expected) << c.name;
        // A store must exist exactly when the open succeeds. This has to be an assertion, since
        // the checks further down dereference the pointer.
        ASSERT_EQ(loaded.store != nullptr, c.expected == TagResultOk) << c.name;
        if (loaded.store == nullptr)
            continue;
        EXPECT_EQ(loaded.store->Records().size(), c.items) << c.name;
        EXPECT_EQ(loaded.store->DurationMs(), c.durationMs) << c.name;
    }
}

// A failed open leaves the store pointer null and tells in the notes which step failed and with
// what system error. The last check catches an open mode that would create the file as a side
// effect.
TEST(TagStoreLoad, MissingFileIsAnIoErrorAndIsNotCreated) {
    const std::filesystem::path missing =
        std::filesystem::temp_directory_path() / "mp4tag-no-such-file.m4a";
    std::unique_ptr<TagStore> store;
    OpenNotes notes;
    EXPECT_EQ(TagStore::Open(missing.u16string().c_str(), store, &notes), TagResultIoError);
    EXPECT_EQ(store, nullptr);
    EXPECT_EQ(notes.failure.step, FailureStepOpen);
    EXPECT_EQ(notes.failure.systemError, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(TagStoreLoad, KeepsPathsLongerThan259Units) {
    // A folder chain that makes the path well over 259 units.
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("mp4tag-long-" + std::to_string(::getpid()));
    // Six folders of 60 characters, each with its separator, add 366 units to the base path, so
    // the total passes 259 whatever the temporary directory is. The process id in the base name
    // keeps parallel runs apart.
    std::filesystem::path folder = base;
    for (int i = 0; i < 6; ++i)
        folder /= std::string(60, char('a' + i));
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "tagged.m4a";
    TempFile bytes(kTitledFile);
    std::filesystem::copy_file(bytes.Path(), file);
    const std::u16string path = file.u16string();
    ASSERT_GT(path.size(), 259u);
    std::unique_ptr<TagStore> store;
    ASSERT_EQ(TagStore::Open(path.c_str(), store), TagResultOk);
    EXPECT_EQ(store->Path(), path);
    EXPECT_EQ(TextOf(Get(*store, FieldTitle)), u"Song");
    // Save reaches the same file by the whole path.
    EXPECT_EQ(SetText(*store, FieldTitle, u"Saved far away"), TagResultOk);
    EXPECT_EQ(store->Save(), TagResultOk);
    // A second store reads the file afresh, so the text can only come from what the save wrote and
    // not from the first store's memory.
    std::unique_ptr<TagStore> reread;
    ASSERT_EQ(TagStore::Open(path.c_str(), reread), TagResultOk);
    EXPECT_EQ(TextOf(Get(*reread, FieldTitle)), u"Saved far away");
    RemoveTree(base);
}

// The length goes in as the buffer's capacity and comes out as the size needed. A null buffer asks
// for kind and size alone: "Song" is four UTF-16 units, so 8 bytes with no terminator counted.
TEST(TagStoreGet, SizeQueryShortBufferAndCopy) {
    LoadedStore loaded(kTitledFile);
    TagStore& store = *loaded.store;
    uint32_t kind = 0;
    uint32_t length = 0;
    EXPECT_EQ(GetFieldForHost(store, FieldTitle, &kind, nullptr, &length), TagResultOk);
    EXPECT_EQ(kind, DataKindText);
    EXPECT_EQ(length, 8u);

    uint8_t buffer[8];
    // The fill pattern shows up a partial copy: with room for 7 of 8 bytes the call must leave the
    // whole buffer untouched and still report 8.
    std::memset(buffer, 0xEE, sizeof(buffer));
    length = 7;
    EXPECT_EQ(GetFieldForHost(store, FieldTitle, &kind, buffer, &length), TagResultBufferTooSmall);
    EXPECT_EQ(length, 8u);
    for (uint8_t b : buffer)
        EXPECT_EQ(b, 0xEE);

    length = 8;
    EXPECT_EQ(GetFieldForHost(store, FieldTitle, &kind, buffer, &length), TagResultOk);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(Bytes(buffer, buffer + 8), BytesOf(u"Song"));
}

// An integer comes back as two bytes in the host's own byte order, which is why a plain memcpy
// gives 120. A field with no record answers not found, which differs from a record whose value is
// empty.
TEST(TagStoreGet, AnswersKindsAndMissingFields) {
    LoadedStore loaded(kTitledFile);
    const Answer cover = Get(*loaded.store, FieldCoverArt);
    EXPECT_EQ(cover.result, TagResultOk);
    EXPECT_EQ(cover.kind, DataKindJpeg);
    EXPECT_EQ(cover.bytes, Str("\xFF\xD8\xFF\xE0jpeg"));
    const Answer tempo = Get(*loaded.store, FieldTempo);
    EXPECT_EQ(tempo.kind, DataKindInteger);
    uint16_t value = 0;
    ASSERT_EQ(tempo.bytes.size(), 2u);
    std::memcpy(&value, tempo.bytes.data(), 2);
    EXPECT_EQ(value, 120);
    EXPECT_EQ(Get(*loaded.store, FieldArtist).result, TagResultNotFound);
    EXPECT_EQ(Get(*loaded.store, FieldGenre).result, TagResultNotFound);
}

// Emptying is not removing: the field still answers OK with no bytes, and the count stays at four.
// The zero length decides this, whether the data pointer is null or not.
TEST(TagStoreSet, EmptyValueEmptiesTheRecordButKeepsIt) {
    LoadedStore loaded(kTitledFile);
    TagStore& store = *loaded.store;
    EXPECT_EQ(SetFieldFromHost(store, FieldAlbum, DataKindText, nullptr, 0), TagResultOk);
    const Answer album = Get(store, FieldAlbum);
    EXPECT_EQ(album.result, TagResultOk);
    EXPECT_TRUE(album.bytes.empty());
    EXPECT_EQ(store.Records().size(), 4u);
    // A zero length with data present empties too.
    EXPECT_EQ(SetFieldFromHost(store, FieldTitle, DataKindText, u"x", 0), TagResultOk);
    EXPECT_TRUE(Get(store, FieldTitle).bytes.empty());
}

TEST(TagStoreSet, ReplacesTheValueOrAddsARecord) {
    LoadedStore loaded(kTitledFile);
    TagStore& store = *loaded.store;
    EXPECT_EQ(SetText(store, FieldTitle, u"A much longer title"), TagResultOk);
    EXPECT_EQ(TextOf(Get(store, FieldTitle)), u"A much longer title");
    EXPECT_EQ(SetText(store, FieldTitle, u"Short"), TagResultOk);
    EXPECT_EQ(TextOf(Get(store, FieldTitle)), u"Short");
    EXPECT_EQ(SetText(store, FieldComposer, u"Ravel"), TagResultOk);
    ASSERT_EQ(store.Records().size(), 5u);
    // A new record goes to the end of the list, so the last one is the composer just set.
    const TagItem& added = *store.Records().back().value;
    EXPECT_EQ(added.marker, 1);
    EXPECT_EQ(added.field, FieldComposer);
    EXPECT_EQ(added.kind, DataKindText);
    EXPECT_EQ(added.descFlag, 0);
    EXPECT_EQ(TextOf(Get(store, FieldComposer)), u"Ravel");
}

// The four bytes are the two UTF-16 units of "ab"; the binary kind passed with them is ignored
// because the record already holds text.
TEST(TagStoreSet, TextKindOfARecordStaysWhenTheHostPassesAnother) {
    LoadedStore loaded(kTitledFile);
    EXPECT_EQ(SetFieldFromHost(*loaded.store, FieldTitle, DataKindBinary, u"ab", 4), TagResultOk);
    EXPECT_EQ(Get(*loaded.store, FieldTitle).kind, DataKindText);
}

// For blob records the kind follows the caller, but only if it names a picture: PNG replaces JPEG
// on the cover, and a private blob becomes JPEG, while a later text kind changes nothing and
// leaves PNG.
TEST(TagStoreSet, PictureKindReplacesTheKindOfBlobRecords) {
    LoadedStore loaded(FileWithItems({Item("covr", 13, Str("jpeg")), Item("vulm", 0, Zeros(24))}));
    TagStore& store = *loaded.store;
    const Bytes png = Str("\x89PNG\r\n\x1A\n");
    EXPECT_EQ(SetFieldFromHost(store, FieldCoverArt, DataKindPng, png.data(), uint32_t(png.size())),
              TagResultOk);
    Answer cover = Get(store, FieldCoverArt);
    EXPECT_EQ(cover.kind, DataKindPng);
    EXPECT_EQ(cover.bytes, png);
    const Bytes blob(20, 7);
    EXPECT_EQ(SetFieldFromHost(store, FieldPrivateA, DataKindJpeg, blob.data(), 20), TagResultOk);
    EXPECT_EQ(Get(store, FieldPrivateA).kind, DataKindJpeg);
    // Text is no picture kind; the record keeps its kind.
    EXPECT_EQ(
        SetFieldFromHost(store, FieldCoverArt, DataKindText, png.data(), uint32_t(png.size())),
        TagResultOk);
    EXPECT_EQ(Get(store, FieldCoverArt).kind, DataKindPng);
}

// Different item types can load into the same field, such as a genre text and a genre index, so
// one field may have two records. Setting it must reach both, or the old value would survive in
// the second.
TEST(TagStoreSet, EveryRecordOfTheFieldGetsTheValue) {
    struct Case {
        const char* name;
        std::vector<Box> items;
        FieldId field;
    };
    const Case cases[] = {
        {"two titles",
         {Item(Copyright("nam"), 1, Str("a")), Item(Copyright("nam"), 1, Str("b"))},
         FieldTitle},
        {"album beside its capital type",
         {Item(Copyright("alb"), 1, Str("a")), Item(Copyright("ALB"), 1, Str("b"))},
         FieldAlbum},
        {"genre text beside index",
         {Item(Copyright("gen"), 1, Str("x")), Item("gnre", 0, U16(3))},
         FieldGenre},
    };
    for (const Case& c : cases) {
        LoadedStore loaded(FileWithItems(c.items));
        ASSERT_EQ(loaded.store->Records().size(), 2u) << c.name;
        EXPECT_EQ(SetText(*loaded.store, c.field, u"New"), TagResultOk);
        for (const FieldRecord& record : loaded.store->Records()) {
            const TagItem& value = *record.value;
            // Three UTF-16 units make 6 bytes, also in the record that was loaded from a numeric
            // genre index.
            EXPECT_EQ(value.length, 6u) << c.name;
            EXPECT_EQ(Bytes(value.data.get(), value.data.get() + value.length), BytesOf(u"New"))
                << c.name;
        }
        EXPECT_EQ(SetFieldFromHost(*loaded.store, c.field, DataKindText, nullptr, 0), TagResultOk);
        for (const FieldRecord& record : loaded.store->Records())
            EXPECT_FALSE(record.value->HasValue()) << c.name;
    }
}

// Unlike text fields, these cannot be emptied by a null value: anything under 20 bytes is refused.
// A refused call must not leave a record behind, hence the not-found check before the 20-byte blob
// is accepted.
TEST(TagStoreSet, PrivateBlobsNeedTwentyBytes) {
    LoadedStore loaded(kTitledFile);
    TagStore& store = *loaded.store;
    const Bytes blob(20, 0x5A);
    for (uint32_t field : {FieldPrivateA, FieldPrivateB, FieldPrivateC}) {
        EXPECT_EQ(SetFieldFromHost(store, field, DataKindBinary, blob.data(), 19),
                  TagResultInvalidData);
        EXPECT_EQ(SetFieldFromHost(store, field, DataKindBinary, nullptr, 0), TagResultInvalidData);
        EXPECT_EQ(Get(store, field).result, TagResultNotFound);
        EXPECT_EQ(SetFieldFromHost(store, field, DataKindBinary, blob.data(), 20), TagResultOk);
        EXPECT_EQ(Get(store, field).bytes, blob);
    }
}

// Both values are kept as records behind the four loaded ones, even for the bare field number 30.
// Setting the duration field to 1234 does not alter the store's own duration, which stays at the
// loaded 5000.
TEST(TagStoreSet, FieldsWithoutItemTypeAreKept) {
    LoadedStore loaded(kTitledFile);
    TagStore& store = *loaded.store;
    int64_t duration = 1234;
    EXPECT_EQ(SetFieldFromHost(store, FieldDuration, DataKindInteger, &duration, 8), TagResultOk);
    EXPECT_EQ(SetText(store, 30, u"thirty"), TagResultOk);
    ASSERT_EQ(store.Records().size(), 6u);
    EXPECT_EQ(store.Records()[4].value->field, FieldDuration);
    EXPECT_EQ(uint32_t(store.Records()[5].value->field), 30u);
    EXPECT_EQ(store.DurationMs(), 5000);
}

// Both items load under the lyrics field and are told apart by the flag alone: 1 for the desc
// item, 0 for the lyrics. A lookup needs both to match, so flag 2 finds nothing although the field
// has records.
TEST(TagStoreFind, MatchesFieldAndDescFlag) {
    LoadedStore loaded(
        FileWithItems({Item("desc", 1, Str("d")), Item(Copyright("lyr"), 1, Str("l"))}));
    TagStore& store = *loaded.store;
    ValueView desc;
    ValueView lyrics;
    ASSERT_EQ(store.FieldValue(FieldLyrics, 1, desc), TagResultOk);
    ASSERT_EQ(store.FieldValue(FieldLyrics, 0, lyrics), TagResultOk);
    EXPECT_EQ(Bytes(desc.bytes.begin(), desc.bytes.end()), BytesOf(u"d"));
    EXPECT_EQ(Bytes(lyrics.bytes.begin(), lyrics.bytes.end()), BytesOf(u"l"));
    ValueView none;
    EXPECT_EQ(store.FieldValue(FieldTitle, 0, none), TagResultNotFound);
    EXPECT_EQ(store.FieldValue(FieldLyrics, 2, none), TagResultNotFound);
}

// After clearing, a field answers not found instead of OK with an empty value, because the records
// themselves are gone.
TEST(TagStoreClear, FreesEveryRecord) {
    LoadedStore loaded(kTitledFile);
    loaded.store->Clear();
    EXPECT_TRUE(loaded.store->Records().empty());
    EXPECT_EQ(Get(*loaded.store, FieldTitle).result, TagResultNotFound);
}

}  // namespace
}  // namespace mp4tag::test
