#pragma once

#include "mp4/io/BoxReader.h"
#include "mp4/metadata/ChapterList.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

class ByteStream;

// Reads both chapter lists of the movie box found by its header: the chpl box of the movie's
// last udta, and the text track the first track with a tref/chap names (its sample tables give
// each chapter's start and the place of its title). Every count, size and offset is checked
// against the box or file that must hold it; a list that cannot be read to its end keeps the
// chapters read before the fault. Only a failed read of the stream fails (TagResultIoError).
TagResult ReadChapters(ByteStream& stream, const BoxHeader& moov, FileChapters& chapters);

// 100-nanosecond units, as the chpl box counts them, to milliseconds rounded to the nearest.
uint64_t NeroUnitsToMs(uint64_t units);

}  // namespace mp4tag
