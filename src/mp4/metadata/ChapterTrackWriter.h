#pragma once

#include <vector>

#include "mp4/metadata/ChapterList.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

class ByteStream;

// Writes the chapter list as a text track, the form Apple's players read: the tracks the reader
// finds are taken out first (a text track's trak, every tref/chap entry naming it, and its
// samples, so that no byte of it stays behind; of a track of another kind, such as subtitles,
// only the references, the track itself kept), then for a list that is not empty a new trak goes
// behind the movie's last, a tref/chap of the first sound track (else video track) names it, and
// its samples go into an mdat of their own where they move no media: in front of a movie box that
// ends the file, else at the file's end. Every chunk offset behind a changed stretch moves with
// it. The file changes step by step, so the commit runs it against a pending view; a movie of
// fragments or of unknown play time is refused (TagResultInvalidData), as are samples that lie
// anywhere but in a top-level mdat.
TagResult WriteQuickTimeChapters(ByteStream& view, const std::vector<Chapter>& chapters);

}  // namespace mp4tag
