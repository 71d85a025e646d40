// A commit broken at each of its stream operations in turn, on the real fixtures and on layouts
// that force every kind of move: the commit reports the failure, and when the failure comes
// before the first change reaches the file, the file keeps every byte. A read that fails inside
// the walk must not be taken for the end of a box: the commit would build on a wrong picture.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "metadata/WriterSupport.h"
#include "mp4/io/FileStream.h"
#include "support/FaultStream.h"
#include "support/TempFile.h"

namespace mp4tag::test {
namespace {

const std::filesystem::path kData = MP4TAG_TEST_DATA_DIR;

struct Layout {
    std::string name;
    Bytes file;
    TagItemList (*records)();
};

TagItemList Title400() {
    return List(Text(FieldTitle, std::u16string(400, u'n')));
}

TagItemList NewArtist() {
    return List(Text(FieldArtist, u"someone"));
}

// A 60-byte item into a 300-byte free box leaves 240 bytes: the tail moves.
TagItemList SixtyByteItem() {
    return List(Text(FieldArtist, std::u16string(36, u'a')));
}

TagItemList Deletions() {
    return List(Cleared(FieldArtist), Cleared(FieldGenre), Number(FieldTempo, 90));
}

TagItemList EveryKind() {
    return List(Text(FieldTitle, std::u16string(3000, u'\u00e9')), Text(FieldGenre, u"Jazz"),
                Number(FieldTrackNumber, 4), Record(FieldCoverArt, DataKindPng, Str("png-bytes")),
                Text(FieldLyrics, u"la la"), Cleared(FieldAlbum), Text(FieldMood, u"Happy"));
}

std::vector<Layout> Layouts() {
    std::vector<Layout> layouts;
    for (const char* name :
         {"aac_moov_first.m4a", "aac_moov_last.m4a", "aac_tagged.m4a", "video_audio.mp4"}) {
        TempFile copy = TempFile::CopyOf(kData / name);
        layouts.push_back({name, copy.Read(), EveryKind});
    }
    const Box title = Item(C("nam"), 1, Str("abc"));
    layouts.push_back({"no udta", MovieFile({}), Title400});
    layouts.push_back({"no udta, moov last", MovieFileMoovLast({}), Title400});
    layouts.push_back(
        {"no meta", MovieFile({Box("udta", {}, {Box("name", Str("x"))})}), NewArtist});
    layouts.push_back({"free box created", MovieFile({Udta({title})}), NewArtist});
    layouts.push_back({"tail move", MovieFile({Udta({title}, 300)}), SixtyByteItem});
    layouts.push_back({"growing update", MovieFile({Udta({title}, 300)}), Title400});
    layouts.push_back({"deletion",
                       MovieFile({Udta({Item(C("ART"), 1, Str("who")), title,
                                        Item("gnre", 0, U16(3)), Item("tmpo", 21, U16(120))},
                                       2048)}),
                       Deletions});
    return layouts;
}

struct FaultRun {
    TagResult result = TagResultOk;
    uint64_t operations = 0;
    uint64_t firstChange = 0;
    Bytes after;
};

FaultRun CommitWithFault(const Bytes& original, const TagItemList& items, uint64_t k, bool sticky) {
    TempFile file(original);
    FaultRun run;
    {
        int32_t err = 0;
        FileStream stream(file.Path16().c_str(), 1, err);
        if (err != 0) {
            run.result = TagResultIoError;
            return run;
        }
        FaultStream fault(stream);
        fault.FailAt(k, sticky);
        CommitOptions options;
        options.chunkSize = 256;  // several writes per moved stretch
        run.result = CommitItems(fault, items, options);
        run.operations = fault.Count();
        run.firstChange = fault.FirstChangeAt();
    }
    run.after = file.Read();
    return run;
}

TEST(FaultSweep, EveryFailingOperationFailsTheCommitAndEarlyOnesLeaveTheFile) {
    uint64_t totalPoints = 0;
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.name);
        ASSERT_FALSE(layout.file.empty());
        const TagItemList items = layout.records();
        const FaultRun clean = CommitWithFault(layout.file, items, 0, false);
        ASSERT_EQ(clean.result, TagResultOk);
        ASSERT_NE(clean.after, layout.file);
        ASSERT_GT(clean.firstChange, 1u);
        std::map<TagResult, uint64_t> results;
        uint64_t identical = 0;
        uint64_t lateIdentical = 0;
        for (const bool sticky : {false, true}) {
            for (uint64_t k = 1; k <= clean.operations; ++k) {
                const FaultRun run = CommitWithFault(layout.file, items, k, sticky);
                EXPECT_EQ(run.result, TagResultIoError)
                    << "operation " << k << (sticky ? " on" : "");
                ++results[run.result];
                if (k < clean.firstChange) {
                    EXPECT_EQ(run.after, layout.file) << "operation " << k;
                    identical += run.after == layout.file ? 1 : 0;
                } else {
                    lateIdentical += run.after == layout.file ? 1 : 0;
                }
            }
        }
        totalPoints += clean.operations;
        std::string counts;
        for (const auto& [result, count] : results)
            counts += " " + std::to_string(result) + ":" + std::to_string(count);
        std::printf(
            "[fault sweep] %-20s %4llu operations, %4llu before the first change "
            "(file kept in %llu of %llu runs), %4llu while applying (file kept in %llu); "
            "results%s\n",
            layout.name.c_str(), static_cast<unsigned long long>(clean.operations),
            static_cast<unsigned long long>(clean.firstChange - 1),
            static_cast<unsigned long long>(identical),
            static_cast<unsigned long long>(2 * (clean.firstChange - 1)),
            static_cast<unsigned long long>(clean.operations - clean.firstChange + 1),
            static_cast<unsigned long long>(lateIdentical), counts.c_str());
    }
    std::printf("[fault sweep] %llu fault points, each once alone and once for good\n",
                static_cast<unsigned long long>(totalPoints));
}

}  // namespace
}  // namespace mp4tag::test
