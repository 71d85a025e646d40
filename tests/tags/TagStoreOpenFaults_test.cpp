// An open broken at each call of the file layer in turn, over a movie larger than the read
// window: every run fails or finds exactly what the clean open found. A walk that met a failed
// read must not pass for one that reached the end of its box.

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "mp4/metadata/StoredItems.h"
#include "platform/ReadWindow.h"
#include "support/FileFaults.h"
#include "tags/StoreSupport.h"
#include "tags/TagStore.h"

namespace mp4tag::test {
namespace {

constexpr uint16_t kEng = 0x15C7;

// The movie's first boxes, a free box larger than the read window (as a large cover's list
// places what follows), then the udta: Nero chapters, a 3GPP title and the item list; with
// `cover`, a cover between the list's two texts makes the list larger than kReadAtOnce, so that
// Open walks it in the file and reads the texts' bodies into the table's memory.
Bytes LargeMovie(bool cover) {
    const Box chpl("chpl", Cat({FullHeader(1), U32(0),  // version 1: a reserved word
                                U8(2),                  // two chapters
                                U64(0), U8(5), Str("Intro"), U64(20000000), U8(4), Str("Main")}));
    const Box titl("titl", Cat({FullHeader(), U16(kEng), Str("Asset title"), U8(0)}));
    std::vector<Box> items = {Item(Copyright("nam"), 1, Str("Hello")),
                              Item(Copyright("ART"), 1, Str("Artist"))};
    if (cover)
        items.insert(items.begin() + 1, Item("covr", 13, Bytes(kReadAtOnce + 4096, 0xD8)));
    const Box list("ilst", {}, items);
    const Box meta("meta", FullHeader(), {MetadataHandler(), list});
    return Build({Box("ftyp", Str("M4A ")),
                  Box("moov", {},
                      {Mvhd(1000, 5000), Box("free", Zeros(platform::ReadWindow::kSize + 16384)),
                       Box("udta", {}, {chpl, titl, meta})}),
                  Box("mdat", Zeros(64))});
}

// What an open found, as the host and the tool see it.
struct Found {
    std::vector<std::pair<uint32_t, Bytes>> fields;
    std::vector<std::pair<TagResult, Bytes>> itemBoxes;  // a udta text has no item box
    FileChapters chapters;
    int64_t durationMs = 0;
};

Found Take(TagStore& store) {
    Found found;
    for (const FieldRecord& record : store.Records()) {
        const std::span<const uint8_t> bytes = record.value->Bytes();
        found.fields.emplace_back(record.value->field, Bytes(bytes.begin(), bytes.end()));
    }
    uint32_t count = 0;
    EXPECT_EQ(store.ItemCount(count), TagResultOk);
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> box;
        const TagResult result = store.GetItemBox(i, box);
        found.itemBoxes.emplace_back(result, Bytes(box.begin(), box.end()));
    }
    found.chapters = store.Chapters();
    found.durationMs = store.DurationMs();
    return found;
}

void ExpectSame(const Found& found, const Found& clean) {
    EXPECT_EQ(found.fields, clean.fields);
    EXPECT_EQ(found.itemBoxes, clean.itemBoxes);
    EXPECT_EQ(found.chapters.nero.present, clean.chapters.nero.present);
    EXPECT_EQ(found.chapters.nero.chapters, clean.chapters.nero.chapters);
    EXPECT_EQ(found.chapters.quickTime.present, clean.chapters.quickTime.present);
    EXPECT_EQ(found.chapters.quickTime.chapters, clean.chapters.quickTime.chapters);
    EXPECT_EQ(found.durationMs, clean.durationMs);
}

void ExpectEveryFailedCallFailsOrFindsAllTheCleanOpenFound(bool cover) {
    SCOPED_TRACE(cover ? "a list walked in the file" : "a list read whole");
    const Bytes bytes = LargeMovie(cover);
    const TempFile file(bytes);
    const std::u16string path = file.Path16();
    uint64_t calls = 0;
    Found clean;
    {
        FileFaults faults;
        std::unique_ptr<TagStore> store;
        ASSERT_EQ(TagStore::Open(path.c_str(), store), TagResultOk);
        calls = faults.Count();
        clean = Take(*store);
    }
    // The fixture is what it claims: the list, its title, the chapters and the text are found.
    ASSERT_EQ(clean.itemBoxes.size(), cover ? 4u : 3u);  // ©nam, (covr,) ©ART and the titl
    ASSERT_TRUE(clean.chapters.nero.present);
    ASSERT_EQ(clean.chapters.nero.chapters.size(), 2u);
    ASSERT_GT(calls, 2u);
    for (uint64_t k = 1; k <= calls; ++k) {
        SCOPED_TRACE("call " + std::to_string(k));
        std::unique_ptr<TagStore> store;
        OpenNotes notes;
        TagResult result = TagResultOk;
        {
            FileFaults faults;
            faults.At(k, FileFault::Fail);
            result = TagStore::Open(path.c_str(), store, &notes);
        }
        if (result != TagResultOk) {
            EXPECT_EQ(result, TagResultIoError);
            EXPECT_EQ(store, nullptr);
            EXPECT_NE(notes.failure.step, FailureStepNone);
            EXPECT_EQ(notes.failure.systemError, EIO);
            continue;
        }
        ExpectSame(Take(*store), clean);
    }
    EXPECT_EQ(file.Read(), bytes);
}

TEST(TagStoreOpenFaults, EveryFailedCallFailsOrFindsAllTheCleanOpenFound) {
    ExpectEveryFailedCallFailsOrFindsAllTheCleanOpenFound(false);
    ExpectEveryFailedCallFailsOrFindsAllTheCleanOpenFound(true);
}

}  // namespace
}  // namespace mp4tag::test
