#pragma once

// Chapter commits for the sweeps that break commits: a list added to a file without one (the
// udta and the moov grow), a list replaced by a longer one, and the list removed, each on the
// real file with its moov last (nothing behind the moov moves) and first (the media moves by
// the change, up or down, its chunk offsets with it).

#include <string>
#include <vector>

#include "mp4/metadata/ChapterList.h"
#include "robustness/CommitLayouts.h"
#include "robustness/CommitRuns.h"

namespace mp4tag::test {

struct ChapterCommit {
    std::string name;
    Bytes original;
    std::vector<Chapter> list;  // empty: the chapters go
    bool movesMedia = false;    // the moov is in front and changes size
};

// Lists of some pages (200-byte titles), so that a volume short of room runs out at several
// points of the commit, and the media of the moov-first file moves by more than its chunks.
inline std::vector<Chapter> SweepChapters(size_t count, size_t seed) {
    std::vector<Chapter> list;
    for (size_t i = 0; i < count; ++i)
        list.push_back(
            {i * 900 / count, std::string(200, static_cast<char>('a' + (seed + i) % 26))});
    return list;
}

// The chapter list written in one commit of the file layer, no other change beside it.
inline TagResult CommitChapters(const TempFile& file, const std::vector<Chapter>& list, bool sync,
                                uint32_t chunk = kSweepChunk) {
    static const TagItemList noRecords;
    return CommitChanges(file, ItemChanges{noRecords, nullptr, &list}, sync, nullptr, chunk);
}

// The file as a clean commit of the list leaves it.
inline Bytes WithChapters(const Bytes& original, const std::vector<Chapter>& list) {
    TempFile file(original);
    return CommitChapters(file, list, false) == TagResultOk ? file.Read() : Bytes();
}

inline std::vector<ChapterCommit> ChapterCommits() {
    std::vector<ChapterCommit> commits;
    for (const char* name : {"aac_moov_last.m4a", "aac_moov_first.m4a"}) {
        const Bytes plain = TempFile::CopyOf(kData / name).Read();
        const Bytes held = WithChapters(plain, SweepChapters(40, 0));
        const std::string where =
            name == std::string("aac_moov_first.m4a") ? "moov first" : "moov last";
        const bool first = where == "moov first";
        commits.push_back({"chapters added, " + where, plain, SweepChapters(40, 0), first});
        commits.push_back({"chapters replaced, " + where, held, SweepChapters(60, 7), first});
        // Pages of list gone: the media moves down rather than leave that much free space.
        commits.push_back({"chapters removed, " + where, held, {}, first});
    }
    return commits;
}

}  // namespace mp4tag::test
