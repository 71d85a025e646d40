// A commit broken at each of its stream operations in turn, on the real fixtures and on layouts
// that force every kind of move: the commit reports the failure and the file keeps every byte,
// rolled back in the process or, when the stream stays broken, by the next open from the
// rollback record. A read that fails inside the walk must not be taken for the end of a box: the
// commit would build on a wrong picture.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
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
#include "robustness/ChapterCommits.h"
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

// QuickTime keyed items changed beside the title, whose keyed twin changes too: a key removed
// (the others renumbered), one set longer, one added.
StoredItemList ChangedKeyedItems() {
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
    return stored;
}

// A commit the sweep breaks: the file it starts from and its changes, with the lists they point
// into.
struct FaultCommit {
    Bytes original;
    TagItemList records = {};
    std::optional<StoredItemList> stored = std::nullopt;
    std::optional<std::vector<Chapter>> nero = std::nullopt;
    std::optional<std::vector<Chapter>> quickTime = std::nullopt;
    ItemChanges Changes() const {
        return ItemChanges{records, stored ? &*stored : nullptr, nero ? &*nero : nullptr,
                           quickTime ? &*quickTime : nullptr};
    }
};

// A row of the sweep: its commit is made when the row runs (some start from a commit's result).
struct FaultRow {
    std::string name;
    std::function<FaultCommit()> make;
};

// By name: gtest's fallback prints the record's bytes, padding included, which memcheck reports.
void PrintTo(const FaultRow& row, std::ostream* out) {
    *out << row.name;
}

std::string FaultRowName(const testing::TestParamInfo<FaultRow>& info) {
    std::string name;
    for (const char c : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

const std::vector<Chapter> kSweepList = {{0, "One"}, {400, std::string(200, 'c')}, {900, "Three"}};

std::vector<FaultRow> FaultRows() {
    std::vector<FaultRow> rows;
    for (const Layout& layout : Layouts()) {
        // The layout's own edit.
        rows.push_back({layout.name + ", fields", [layout] {
                            return FaultCommit{.original = layout.file,
                                               .records = layout.records()};
                        }});
        // The item table beside a field: its whole items go through the same writer, pending
        // view and rollback record.
        rows.push_back({layout.name + ", item table", [layout] {
                            return FaultCommit{.original = layout.file,
                                               .records = NewArtist(),
                                               .stored = ChangedStoredItems(layout.file)};
                        }});
        // A chpl box beside a field, added behind the udta's children (moving the media on a
        // file whose moov comes first).
        rows.push_back({layout.name + ", chapters", [layout] {
                            return FaultCommit{.original = layout.file,
                                               .records = NewArtist(),
                                               .nero = kSweepList};
                        }});
        // udta texts, each box into the movie's udta (made where there is none) on a tree of
        // its own over the same pending view.
        rows.push_back({layout.name + ", udta texts", [layout] {
                            return FaultCommit{.original = layout.file,
                                               .records = NewArtist(),
                                               .stored = ChangedUserTexts()};
                        }});
        if (layout.name.find(".m4a") == std::string::npos)
            continue;
        // The text track beside the chpl box and a field (a new trak, a reference, the samples'
        // mdat; the media moves on the file whose moov comes first), then taken out again with
        // its samples.
        rows.push_back({layout.name + ", chapter track added", [layout] {
                            return FaultCommit{.original = layout.file,
                                               .records = NewArtist(),
                                               .nero = kSweepList,
                                               .quickTime = kSweepList};
                        }});
        rows.push_back({layout.name + ", chapter track removed", [layout] {
                            const FaultCommit added{.original = layout.file,
                                                    .records = NewArtist(),
                                                    .nero = kSweepList,
                                                    .quickTime = kSweepList};
                            TempFile file(layout.file);
                            EXPECT_EQ(CommitChanges(file, added.Changes(), false), TagResultOk);
                            return FaultCommit{.original = file.Read(),
                                               .quickTime = std::vector<Chapter>{}};
                        }});
    }
    // Both forms replaced and removed on ffmpeg's books, whose old samples are cut out from in
    // front of the sound.
    for (const ChapterCommit& commit : ChapterCommits()) {
        if (!commit.cutsSamples)
            continue;
        rows.push_back({commit.name, [commit] {
                            return FaultCommit{.original = commit.original,
                                               .nero = commit.list,
                                               .quickTime = commit.list};
                        }});
    }
    // Keyed items on ffmpeg's keyed file and on files that get their first keyed meta (the
    // media in front of the moov or behind it).
    const std::vector<std::pair<std::string, Bytes>> keyedFiles = {
        {"keyed_ffmpeg.mov", TempFile::CopyOf(kData / "keyed_ffmpeg.mov").Read()},
        {"no keys, moov first", MovieFile({})},
        {"no keys, moov last", MovieFileMoovLast({})},
    };
    for (const auto& [name, original] : keyedFiles) {
        rows.push_back({name + ", keyed items", [original] {
                            return FaultCommit{.original = original,
                                               .records = List(Text(FieldTitle, u"New title")),
                                               .stored = ChangedKeyedItems()};
                        }});
    }
    // udta texts or keyed items alone on a moov-first file without any free box: no room, so the
    // media moves and a free box is left behind the moov.
    rows.push_back({"no free, moov first, udta texts alone", [] {
                        return FaultCommit{.original = MovieFile({}), .stored = ChangedUserTexts()};
                    }});
    rows.push_back(
        {"no free, moov first, keyed items alone",
         [] { return FaultCommit{.original = MovieFile({}), .stored = ChangedKeyedItems()}; }});
    return rows;
}

class FaultSweep : public testing::TestWithParam<FaultRow> {};

// Every fault ends as the original with a failure: at once when the stream comes back for
// the rollback, at the next open when it stays broken until the commit has given up.
TEST_P(FaultSweep, EveryFailingOperationEndsAsTheOriginalFile) {
    const FaultCommit commit = GetParam().make();
    ASSERT_FALSE(commit.original.empty());
    const ItemChanges changes = commit.Changes();
    const FaultRun clean = CommitWithFault(commit.original, changes, 0, false);
    ASSERT_EQ(clean.result, TagResultOk);
    ASSERT_NE(clean.after, commit.original);
    ASSERT_EQ(clean.reopened, clean.after);
    ASSERT_GT(clean.firstChange, 1u);
    uint64_t rolledBack = 0;
    uint64_t recovered = 0;
    for (const bool sticky : {false, true}) {
        for (uint64_t k = 1; k <= clean.operations; ++k) {
            SCOPED_TRACE("operation " + std::to_string(k) + (sticky ? " on" : ""));
            const FaultRun run = CommitWithFault(commit.original, changes, k, sticky);
            EXPECT_EQ(run.result, TagResultIoError);
            EXPECT_EQ(run.reopened, commit.original);
            if (!sticky) {
                EXPECT_EQ(run.after, commit.original);
                EXPECT_FALSE(run.recordLeft);
            }
            rolledBack += run.after == commit.original ? 1 : 0;
            recovered += run.after != commit.original && run.reopened == commit.original ? 1 : 0;
        }
    }
    std::printf(
        "[fault sweep] %-40s %4llu operations (%4llu before the first change), %llu runs: "
        "%llu rolled back in the process, %llu by the next open\n",
        GetParam().name.c_str(), static_cast<unsigned long long>(clean.operations),
        static_cast<unsigned long long>(clean.firstChange - 1),
        static_cast<unsigned long long>(2 * clean.operations),
        static_cast<unsigned long long>(rolledBack), static_cast<unsigned long long>(recovered));
}

INSTANTIATE_TEST_SUITE_P(Commits, FaultSweep, testing::ValuesIn(FaultRows()), FaultRowName);

}  // namespace
}  // namespace mp4tag::test
