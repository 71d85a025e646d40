#pragma once

#include <cstdint>
#include <vector>

#include "mp4/metadata/ChapterList.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

class Mp4File;

// The most chapters and the longest title (UTF-8 bytes) a chpl box can hold, as the host
// interface publishes them.
constexpr size_t kMostNeroChapters = TagMostNeroChapters;
constexpr size_t kLongestNeroTitle = TagLongestNeroTitle;

// TagResultInvalidData for a list the file cannot take as it is: more chapters or a longer
// title than the chpl box holds, starts that do not rise, or a start at or past the end of a
// movie of durationMs (0: not known, not checked).
TagResult CheckChapterList(const std::vector<Chapter>& chapters, int64_t durationMs);

// The whole chpl box of the list: version 1, a reserved word, the count, then each start in
// 100-nanosecond units and its title.
TagResult BuildNeroBox(const std::vector<Chapter>& chapters, std::vector<uint8_t>& box);

// Replaces the chpl box of the movie's udta by the list's, adds one behind the udta's children
// (in front of a zero terminator), or removes it for an empty list. The room comes from free
// space beside it when there is enough (ReplaceInMovie); only else does the rest of the file
// move, the chunk offsets with it. The udta must be there (the item writer makes it); the file
// changes step by step, so the commit runs it against a pending view.
TagResult WriteNeroChapters(Mp4File& file, const std::vector<Chapter>& chapters);

}  // namespace mp4tag
