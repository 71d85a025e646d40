#pragma once

// Chapter commits for the sweeps that break commits: a Nero list added to a file without one
// (the udta and the moov grow), replaced by a longer one, and removed, each on the real file
// with its moov last (nothing behind the moov moves) and first. On the moov-first file the
// first list finds no free room and the media moves, leaving a free box behind the moov; a
// list a little longer takes its room from that box and the media stays; a list longer than
// the room moves the media again; a removal gives the room back. The QuickTime form added to
// the moov-first file (a text track, its reference and its samples behind the media, which
// moves by the track); and both forms replaced and removed on ffmpeg's books, whose text track
// keeps its samples in front of the sound in the one mdat: they are cut out of it, and the
// sound moves down over them.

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
    bool movesMedia = false;    // the moov is in front and no free room is enough
    uint32_t forms = ChapterFormNero;
    // The largest piece moved at once: 2 KiB moves the media in several; the text track's
    // commit, whose moves overlap their source, moves in the pieces production uses (its
    // killed recoveries grow too many to follow at 2 KiB).
    uint32_t chunk = 2048;
    // Followed through two levels of killed recoveries (RecoveryKillSweep). The text track's
    // commit makes some 30 writes: its killed recoveries take ten minutes to follow (ASan);
    // CrashSweep kills the text track's commits at every call and opens them in peace.
    bool recoveriesKilled = true;
    // The old text track's samples lie in the mdat in front of the sound and are cut out.
    bool cutsSamples = false;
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

// The chapter list written in the forms given in one commit of the file layer, no other change
// beside it.
inline TagResult CommitChapters(const TempFile& file, const std::vector<Chapter>& list,
                                uint32_t forms, bool sync, uint32_t chunk = kSweepChunk) {
    static const TagItemList noRecords;
    const ItemChanges changes{noRecords, nullptr, (forms & ChapterFormNero) != 0 ? &list : nullptr,
                              (forms & ChapterFormQuickTime) != 0 ? &list : nullptr};
    return CommitChanges(file, changes, sync, nullptr, chunk);
}

// The file as a clean commit of the list leaves it.
inline Bytes WithChapters(const Bytes& original, const std::vector<Chapter>& list) {
    TempFile file(original);
    return CommitChapters(file, list, ChapterFormNero, false) == TagResultOk ? file.Read()
                                                                             : Bytes();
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
        // Five more chapters take about 1 KiB of the free box the first list left.
        commits.push_back(
            {"chapters replaced in the room, " + where, held, SweepChapters(45, 7), false});
        commits.push_back({"chapters replaced, " + where, held, SweepChapters(60, 7), first});
        commits.push_back({"chapters removed, " + where, held, {}, false});
    }
    commits.push_back({"QuickTime form added, moov first",
                       TempFile::CopyOf(kData / "aac_moov_first.m4a").Read(), SweepChapters(200, 3),
                       true, ChapterFormQuickTime, PendingStream::kDefaultChunkSize, false});
    const uint32_t both = ChapterFormNero | ChapterFormQuickTime;
    for (const char* name : {"chapters_ffmpeg.m4b", "chapters_ffmpeg_faststart.m4b"}) {
        const Bytes book = TempFile::CopyOf(kData / name).Read();
        const bool first = name == std::string("chapters_ffmpeg_faststart.m4b");
        const std::string where = first ? ", moov first" : "";
        // Followed through killed recoveries, the smallest of them took 157 s without ASan:
        // CrashSweep kills them at every call and opens them in peace.
        commits.push_back({"ffmpeg's chapters replaced" + where, book, SweepChapters(8, 5), first,
                           both, 2048, false, true});
        commits.push_back(
            {"ffmpeg's chapters removed" + where, book, {}, first, both, 2048, false, true});
    }
    return commits;
}

}  // namespace mp4tag::test
