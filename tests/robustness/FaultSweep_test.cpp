// A commit broken at each of its stream operations in turn, on the real fixtures and on layouts
// that force every kind of move: the commit reports the failure and the file keeps every byte,
// rolled back in the process or, when the stream stays broken, by the next open from the
// rollback record. A read that fails inside the walk must not be taken for the end of a box: the
// commit would build on a wrong picture.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "metadata/WriterSupport.h"
#include "mp4/boxes/Mp4File.h"
#include "mp4/io/FileStream.h"
#include "mp4/metadata/Reader.h"
#include "mp4/metadata/StoredItems.h"
#include "mp4/metadata/UserDataItems.h"
#include "platform/File.h"
#include "robustness/CommitLayouts.h"
#include "support/FaultStream.h"
#include "support/MemoryStream.h"
#include "support/OpenStream.h"
#include "support/Records.h"
#include "support/TempFile.h"
#include "tags/TagStore.h"

namespace mp4tag::test {
namespace {

struct FaultRun {
    TagResult result = TagResultOk;
    uint64_t operations = 0;
    uint64_t firstChange = 0;
    Bytes after;     // the file when the commit returned
    Bytes reopened;  // the file once the next open has run
    bool recordLeft = false;
};

FaultRun CommitWithFault(const Bytes& original, const ItemChanges& items, uint64_t k, bool sticky) {
    TempFile file(original);
    FaultRun run;
    {
        const std::unique_ptr<FileStream> opened = OpenStream(file.Path16(), FileMode::Update);
        if (!opened) {
            run.result = TagResultIoError;
            return run;
        }
        FileStream& stream = *opened;
        FaultStream fault(stream);
        fault.FailAt(k, sticky);
        CommitOptions options;
        options.chunkSize = 256;  // several writes per moved stretch
        options.apply.file = &stream;
        options.apply.sync = false;
        Failure failure;
        run.result = CommitItems(fault, items, options, failure);
        run.operations = fault.Count();
        run.firstChange = fault.FirstChangeAt();
    }
    run.after = file.Read();
    run.recordLeft = RecordLeft(file.Path());
    // The next open, as every command of the tool and every host makes it.
    {
        std::unique_ptr<TagStore> store;
        TagStore::Open(file.Path16().c_str(), store);
    }
    run.reopened = file.Read();
    EXPECT_FALSE(RecordLeft(file.Path()));
    return run;
}

// Every fault ends as the original with a failure: at once when the stream comes back for
// the rollback, at the next open when it stays broken until the commit has given up.
TEST(FaultSweep, EveryFailingOperationEndsAsTheOriginalFile) {
    uint64_t totalPoints = 0;
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.name);
        ASSERT_FALSE(layout.file.empty());
        const TagItemList records = layout.records();
        const ItemChanges items{records, nullptr};
        const FaultRun clean = CommitWithFault(layout.file, items, 0, false);
        ASSERT_EQ(clean.result, TagResultOk);
        ASSERT_NE(clean.after, layout.file);
        ASSERT_EQ(clean.reopened, clean.after);
        ASSERT_GT(clean.firstChange, 1u);
        uint64_t rolledBack = 0;
        uint64_t recovered = 0;
        for (const bool sticky : {false, true}) {
            for (uint64_t k = 1; k <= clean.operations; ++k) {
                const FaultRun run = CommitWithFault(layout.file, items, k, sticky);
                EXPECT_EQ(run.result, TagResultIoError)
                    << "operation " << k << (sticky ? " on" : "");
                EXPECT_EQ(run.reopened, layout.file) << "operation " << k << (sticky ? " on" : "");
                if (!sticky) {
                    EXPECT_EQ(run.after, layout.file) << "operation " << k;
                    EXPECT_FALSE(run.recordLeft) << "operation " << k;
                }
                rolledBack += run.after == layout.file ? 1 : 0;
                recovered += run.after != layout.file && run.reopened == layout.file ? 1 : 0;
            }
        }
        totalPoints += clean.operations;
        std::printf(
            "[fault sweep] %-20s %4llu operations (%4llu before the first change), %llu runs: "
            "%llu rolled back in the process, %llu by the next open\n",
            layout.name.c_str(), static_cast<unsigned long long>(clean.operations),
            static_cast<unsigned long long>(clean.firstChange - 1),
            static_cast<unsigned long long>(2 * clean.operations),
            static_cast<unsigned long long>(rolledBack),
            static_cast<unsigned long long>(recovered));
    }
    std::printf("[fault sweep] %llu fault points, each once alone and once for good\n",
                static_cast<unsigned long long>(totalPoints));
}

// The items of the file as the item table reads them, changed as a host of the table would:
// the first item rewritten longer, one removed, a freeform item and two pictures added.
StoredItemList ChangedStoredItems(const Bytes& original) {
    MemoryStream stream(original);
    MovieBox movie;
    BoxHeader list;
    StoredItemList items;
    EXPECT_EQ(FindMovie(stream, movie), TagResultOk);
    // A file without a list has no items yet.
    if (FindItemListIn(stream, movie.header, list)) {
        EXPECT_EQ(ReadStoredItems(stream, list.BodyStart(), list.End(), 0, items), TagResultOk);
    }
    ItemValue text;
    text.indicator = 1;
    text.payload.assign(300, 'x');
    if (!items.empty()) {
        items.front()->SetValues({text});
        items.front()->changed = true;
    }
    if (items.size() > 1) {
        items.back()->removed = true;
        items.back()->changed = true;
    }
    auto added = std::make_unique<StoredItem>();
    added->key = ItemKey{kItemFreeform, "com.apple.iTunes", "MOOD"};
    std::vector<uint8_t> body;
    for (const char* part : {"com.apple.iTunes", "MOOD"}) {
        std::vector<uint8_t> child(4, 0);  // version and flags
        child.insert(child.end(), part, part + std::strlen(part));
        AppendChildBox(body, part[0] == 'c' ? kBoxMean : kBoxName, child);
    }
    added->HoldBody(std::move(body));
    added->SetValues({text});
    added->changed = true;
    items.push_back(std::move(added));
    auto cover = std::make_unique<StoredItem>();
    cover->key.type = FourCC("covr");
    ItemValue jpeg, png;
    jpeg.indicator = 13;
    jpeg.payload.assign(700, 0xD8);
    png.indicator = 14;
    png.payload.assign(500, 0x89);
    cover->SetValues({jpeg, png});
    cover->changed = true;
    items.push_back(std::move(cover));
    return items;
}

// The same sweep for a commit of the item table beside a field: its whole items go through the
// same writer, pending view and rollback record.
TEST(FaultSweep, EveryFailingOperationOfAnItemTableCommitEndsAsTheOriginalFile) {
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.name);
        const StoredItemList stored = ChangedStoredItems(layout.file);
        const TagItemList records = NewArtist();
        const ItemChanges items{records, &stored};
        const FaultRun clean = CommitWithFault(layout.file, items, 0, false);
        ASSERT_EQ(clean.result, TagResultOk);
        ASSERT_NE(clean.after, layout.file);
        for (const bool sticky : {false, true}) {
            for (uint64_t k = 1; k <= clean.operations; ++k) {
                const FaultRun run = CommitWithFault(layout.file, items, k, sticky);
                EXPECT_EQ(run.result, TagResultIoError)
                    << "operation " << k << (sticky ? " on" : "");
                EXPECT_EQ(run.reopened, layout.file) << "operation " << k << (sticky ? " on" : "");
            }
        }
    }
}

// The same sweep for a chapter commit beside a field: the chpl box is added behind the udta's
// children (moving the media on a file whose moov comes first) in the same pending view.
TEST(FaultSweep, EveryFailingOperationOfAChapterCommitEndsAsTheOriginalFile) {
    const std::vector<Chapter> chapters = {
        {0, "One"}, {400, std::string(200, 'c')}, {900, "Three"}};
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.name);
        const TagItemList records = NewArtist();
        const ItemChanges items{records, nullptr, &chapters};
        const FaultRun clean = CommitWithFault(layout.file, items, 0, false);
        ASSERT_EQ(clean.result, TagResultOk);
        ASSERT_NE(clean.after, layout.file);
        for (const bool sticky : {false, true}) {
            for (uint64_t k = 1; k <= clean.operations; ++k) {
                const FaultRun run = CommitWithFault(layout.file, items, k, sticky);
                EXPECT_EQ(run.result, TagResultIoError)
                    << "operation " << k << (sticky ? " on" : "");
                EXPECT_EQ(run.reopened, layout.file) << "operation " << k << (sticky ? " on" : "");
            }
        }
    }
}

// The same sweep for the chapter text track in both directions, on the real files: added beside
// the chpl box and a field (a new trak, a reference, the samples' mdat; the media moves on the
// file whose moov comes first), then taken out again with its samples.
TEST(FaultSweep, EveryFailingOperationOfAChapterTrackCommitEndsAsTheOriginalFile) {
    const std::vector<Chapter> chapters = {
        {0, "One"}, {400, std::string(200, 'c')}, {900, "Three"}};
    const std::vector<Chapter> none;
    const TagItemList records = NewArtist();
    const TagItemList nothing;
    for (const Layout& layout : Layouts()) {
        if (layout.name.find(".m4a") == std::string::npos)
            continue;
        SCOPED_TRACE(layout.name);
        const ItemChanges add{records, nullptr, &chapters, &chapters};
        const FaultRun added = CommitWithFault(layout.file, add, 0, false);
        ASSERT_EQ(added.result, TagResultOk);
        const ItemChanges remove{nothing, nullptr, nullptr, &none};
        for (const auto& [from, items] :
             {std::pair{&layout.file, &add}, std::pair{&added.after, &remove}}) {
            const FaultRun clean = CommitWithFault(*from, *items, 0, false);
            ASSERT_EQ(clean.result, TagResultOk);
            ASSERT_NE(clean.after, *from);
            for (const bool sticky : {false, true}) {
                for (uint64_t k = 1; k <= clean.operations; ++k) {
                    const FaultRun run = CommitWithFault(*from, *items, k, sticky);
                    EXPECT_EQ(run.result, TagResultIoError)
                        << "operation " << k << (sticky ? " on" : "");
                    EXPECT_EQ(run.reopened, *from) << "operation " << k << (sticky ? " on" : "");
                }
            }
        }
    }
}

// udta texts of their own and one of a QuickTime list, written beside a field.
StoredItemList ChangedUserTexts() {
    StoredItemList items;
    for (const char* name : {"titl", "\xC2\xA9nam"}) {
        auto item = std::make_unique<StoredItem>();
        item->key = ItemKey{kItemUserData, "eng", name};
        ItemValue text;
        text.indicator = 1;
        text.payload.assign(300, 'u');
        item->SetValues({text});
        item->changed = true;
        items.push_back(std::move(item));
    }
    return items;
}

// The same sweep for a commit of udta texts: each box goes into the movie's udta (making one
// where there is none) on a tree of its own over the same pending view.
TEST(FaultSweep, EveryFailingOperationOfAUdtaTextCommitEndsAsTheOriginalFile) {
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.name);
        const StoredItemList stored = ChangedUserTexts();
        const TagItemList records = NewArtist();
        const ItemChanges items{records, &stored};
        const FaultRun clean = CommitWithFault(layout.file, items, 0, false);
        ASSERT_EQ(clean.result, TagResultOk);
        ASSERT_NE(clean.after, layout.file);
        for (const bool sticky : {false, true}) {
            for (uint64_t k = 1; k <= clean.operations; ++k) {
                const FaultRun run = CommitWithFault(layout.file, items, k, sticky);
                EXPECT_EQ(run.result, TagResultIoError)
                    << "operation " << k << (sticky ? " on" : "");
                EXPECT_EQ(run.reopened, layout.file) << "operation " << k << (sticky ? " on" : "");
            }
        }
    }
}

// The same sweep for a commit of QuickTime keyed items beside the title, whose keyed twin changes
// too: a key removed (the others renumbered), one set longer, one added; on ffmpeg's keyed file
// and on files that get their first keyed meta (the media in front of the moov or behind it).
TEST(FaultSweep, EveryFailingOperationOfAKeyedCommitEndsAsTheOriginalFile) {
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"keyed_ffmpeg.mov", TempFile::CopyOf(kData / "keyed_ffmpeg.mov").Read()},
        {"no keys, moov first", MovieFile({})},
        {"no keys, moov last", MovieFileMoovLast({})},
    };
    const auto keyed = [](const std::string& key, const std::string& text) {
        auto item = std::make_unique<StoredItem>();
        item->key = ItemKey{kItemKeyed, {}, key};
        item->changed = true;
        ItemValue value;
        value.indicator = 1;
        value.payload.assign(text.begin(), text.end());
        item->SetValues({value});
        return item;
    };
    StoredItemList stored;
    stored.push_back(keyed("com.apple.quicktime.make", ""));
    stored.back()->removed = true;
    stored.push_back(keyed("com.apple.quicktime.artist", std::string(300, 'a')));
    stored.push_back(keyed("com.example.custom", "Custom"));
    const TagItemList records = List(Text(FieldTitle, u"New title"));
    const ItemChanges items{records, &stored};
    for (const auto& [name, original] : files) {
        SCOPED_TRACE(name);
        const FaultRun clean = CommitWithFault(original, items, 0, false);
        ASSERT_EQ(clean.result, TagResultOk);
        ASSERT_NE(clean.after, original);
        for (const bool sticky : {false, true}) {
            for (uint64_t k = 1; k <= clean.operations; ++k) {
                const FaultRun run = CommitWithFault(original, items, k, sticky);
                EXPECT_EQ(run.result, TagResultIoError)
                    << "operation " << k << (sticky ? " on" : "");
                EXPECT_EQ(run.reopened, original) << "operation " << k << (sticky ? " on" : "");
            }
        }
    }
}

}  // namespace
}  // namespace mp4tag::test
