// The store's item table: made from what Open read (the list it kept, or its walk of a larger
// list), so that it costs no second read of the file and describes the same version of it as
// the fields.

#include <gtest/gtest.h>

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

const ItemKey kTitle{FourCC("\xA9nam"), {}, {}};

// A list small enough for Open to keep whole (a title, a freeform item, a small cover), or one
// made larger than that by its cover.
Bytes Tagged(const std::string& title, bool largeList) {
    const Bytes cover(largeList ? kLargestReadBlob + 1000 : 300, 0xD8);
    return FileWithItems({Item(Copyright("nam"), 1, Str(title)),
                          Box("----", {},
                              {Box("mean", Cat({FullHeader(), Str("com.apple.iTunes")})),
                               Box("name", Cat({FullHeader(), Str("MOOD")})),
                               Box("data", Cat({FullHeader(0, 1), U32(0), Str("calm")}))}),
                          Item("covr", 13, cover)});
}

Answer GetItemOf(TagStore& store, const ItemKey& key) {
    Answer answer;
    uint32_t length = 0;
    answer.result = GetItemForHost(store, key, &answer.kind, nullptr, &length);
    if (answer.result != TagResultOk)
        return answer;
    answer.bytes.resize(length);
    answer.result = GetItemForHost(store, key, &answer.kind, answer.bytes.data(), &length);
    return answer;
}

// Another program writes the file anew, a second later than it was.
void WrittenByAnother(const TempFile& file, const Bytes& bytes) {
    const auto before = std::filesystem::last_write_time(file.Path());
    file.Write(bytes);
    std::filesystem::last_write_time(file.Path(), before + std::chrono::seconds(1));
}

// Every answer of the table but a large picture's bytes comes from what Open read, whether Open
// kept the list whole or walked a larger one in the file: no file call is made for it.
TEST(TagStoreItems, TheTableReadsNothingOfTheFile) {
    for (const bool largeList : {false, true}) {
        SCOPED_TRACE(largeList ? "large list" : "kept list");
        LoadedStore loaded(Tagged("Old", largeList));
        ASSERT_EQ(loaded.result, TagResultOk);
        FileFaults faults;
        faults.At(1, FileFault::Fail, true);
        uint32_t count = 0;
        ASSERT_EQ(loaded.store->ItemCount(count), TagResultOk);
        EXPECT_EQ(count, 3u);
        const Answer title = GetItemOf(*loaded.store, kTitle);
        ASSERT_EQ(title.result, TagResultOk);
        EXPECT_EQ(title.bytes, Get(*loaded.store, FieldTitle).bytes);
        ItemKey mood;
        ASSERT_EQ(TagStore::MakeKey(kItemFreeform, nullptr, u"MOOD", mood), TagResultOk);
        EXPECT_EQ(GetItemOf(*loaded.store, mood).bytes, BytesOf(u"calm"));
        uint32_t pictures = 0;
        ASSERT_EQ(loaded.store->PictureCount(pictures), TagResultOk);
        EXPECT_EQ(pictures, 1u);
        uint32_t kind = 0;
        uint32_t length = 0;
        ASSERT_EQ(GetPictureForHost(*loaded.store, 0, &kind, nullptr, &length), TagResultOk);
        EXPECT_EQ(kind, uint32_t(DataKindJpeg));
        EXPECT_EQ(length, largeList ? kLargestReadBlob + 1000 : 300u);
        if (!largeList) {
            Bytes cover(300);
            ASSERT_EQ(GetPictureForHost(*loaded.store, 0, &kind, cover.data(), &length),
                      TagResultOk);
            EXPECT_EQ(cover, Bytes(300, 0xD8));
        }
        bool same = false;
        ASSERT_EQ(loaded.store->PictureIsCoverField(0, same), TagResultOk);
        EXPECT_TRUE(same);
        EXPECT_EQ(faults.Count(), 0u);
    }
}

// Changed after Open and before the table's first use: the table gives what Open read, the same
// as the fields; a large picture's bytes, which are read from the file, are refused rather than
// read from another version of the file or from under a commit at work.
TEST(TagStoreItems, TheTableIsOfTheFileOpenRead) {
    const struct {
        const char* name;
        bool largeList;
        bool record;  // a commit's record past the end, else another title written over it
    } cases[] = {
        {"kept list, file rewritten", false, false},
        {"kept list, a commit at work", false, true},
        {"large list, file rewritten", true, false},
        {"large list, a commit at work", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedStore loaded(Tagged("Old", c.largeList));
        ASSERT_EQ(loaded.result, TagResultOk);
        if (c.record)
            PlantRecord(loaded.file.Path());
        else
            WrittenByAnother(loaded.file, Tagged("New", c.largeList));
        uint32_t count = 0;
        EXPECT_EQ(loaded.store->ItemCount(count), TagResultOk);
        EXPECT_EQ(count, 3u);
        const Answer title = GetItemOf(*loaded.store, kTitle);
        EXPECT_EQ(title.bytes, BytesOf(u"Old"));
        EXPECT_EQ(title.bytes, Get(*loaded.store, FieldTitle).bytes);
        if (c.largeList) {
            Bytes piece(10);
            uint32_t length = uint32_t(piece.size());
            EXPECT_EQ(GetPicturePartForHost(*loaded.store, 0, 5000, piece.data(), &length),
                      TagResultIoError);
        }
    }
}

// A large list's cover is listed by its headers and given in pieces from the file Open read.
TEST(TagStoreItems, ALargeListsCoverIsReadInPiecesFromTheFileOpenRead) {
    LoadedStore loaded(Tagged("Old", true));
    ASSERT_EQ(loaded.result, TagResultOk);
    EXPECT_EQ(GetItemOf(*loaded.store, kTitle).bytes, BytesOf(u"Old"));
    uint32_t kind = 0;
    uint32_t length = 0;
    ASSERT_EQ(GetPictureForHost(*loaded.store, 0, &kind, nullptr, &length), TagResultOk);
    EXPECT_EQ(length, kLargestReadBlob + 1000);
    Bytes piece(10);
    length = uint32_t(piece.size());
    ASSERT_EQ(GetPicturePartForHost(*loaded.store, 0, 5000, piece.data(), &length), TagResultOk);
    EXPECT_EQ(piece, Bytes(10, 0xD8));
    bool same = false;
    ASSERT_EQ(loaded.store->PictureIsCoverField(0, same), TagResultOk);
    EXPECT_TRUE(same);
}

// After a commit the table is read from the file as it stands at the table's first use: the
// commit's, or another program's written since.
TEST(TagStoreItems, AfterACommitTheTableIsReadFromTheFile) {
    for (const bool largeList : {false, true}) {
        SCOPED_TRACE(largeList ? "large list" : "kept list");
        LoadedStore loaded(Tagged("Old", largeList));
        ASSERT_EQ(loaded.result, TagResultOk);
        uint32_t count = 0;
        ASSERT_EQ(loaded.store->ItemCount(count), TagResultOk);
        ASSERT_EQ(SetText(*loaded.store, FieldTitle, u"Committed"), TagResultOk);
        ASSERT_EQ(loaded.store->Save(), TagResultOk);
        EXPECT_EQ(GetItemOf(*loaded.store, kTitle).bytes, BytesOf(u"Committed"));
        ASSERT_EQ(loaded.store->ItemCount(count), TagResultOk);
        EXPECT_EQ(count, 3u);
        ASSERT_EQ(SetText(*loaded.store, FieldTitle, u"Again"), TagResultOk);
        ASSERT_EQ(loaded.store->Save(), TagResultOk);
        WrittenByAnother(loaded.file, Tagged("Theirs", largeList));
        EXPECT_EQ(GetItemOf(*loaded.store, kTitle).bytes, BytesOf(u"Theirs"));
        // Not read under a commit at work in the file.
        ASSERT_EQ(SetText(*loaded.store, FieldTitle, u"Third"), TagResultOk);
        ASSERT_EQ(loaded.store->Save(), TagResultOk);
        PlantRecord(loaded.file.Path());
        EXPECT_EQ(loaded.store->ItemCount(count), TagResultIoError);
    }
}

}  // namespace
}  // namespace mp4tag::test
