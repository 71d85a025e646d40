#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mp4tag {

// The two places a file keeps chapters in, as bits: the chpl box of the movie's udta, and a
// text track that a track's tref/chap names, one sample per chapter.
enum ChapterForm : uint32_t {
    ChapterFormNero = 1,
    ChapterFormQuickTime = 2,
};

struct Chapter {
    uint64_t startMs = 0;
    std::string title;  // UTF-8

    bool operator==(const Chapter& other) const = default;
};

// One form's list; `present` tells an empty list from none.
struct ChapterList {
    bool present = false;
    std::vector<Chapter> chapters;
};

struct FileChapters {
    ChapterList nero;
    ChapterList quickTime;

    const ChapterList& Of(ChapterForm form) const {
        return form == ChapterFormNero ? nero : quickTime;
    }
    uint32_t Forms() const {
        return (nero.present ? uint32_t{ChapterFormNero} : 0u) |
               (quickTime.present ? uint32_t{ChapterFormQuickTime} : 0u);
    }
};

// Most chapters read of one list: the rest of a longer list is left unread.
constexpr uint32_t kMostChapters = 4096;

}  // namespace mp4tag
