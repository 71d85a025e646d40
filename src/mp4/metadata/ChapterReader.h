#pragma once

#include <cstdint>
#include <vector>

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

// The track_ID of a trak's tkhd.
TagResult ReadTrackId(ByteStream& stream, const BoxHeader& trak, uint32_t& id);

// The chapter track as the reader finds it: the first text track that the first tref/chap of
// the movie names. `found` false when there is none.
struct ChapterTrack {
    bool found = false;
    BoxHeader trak;
    uint32_t id = 0;
};
TagResult FindChapterTrack(ByteStream& stream, const BoxHeader& moov, ChapterTrack& track);

// Where each sample of a text track lies. TagResultInvalidData when the tables cannot say it for
// every sample (more than kMostChapters of them included).
struct SamplePlace {
    uint64_t offset = 0;
    uint32_t size = 0;
};
TagResult ChapterSamplePlaces(ByteStream& stream, const BoxHeader& trak,
                              std::vector<SamplePlace>& places);

// The bytes [from, to) of the file.
struct ByteStretch {
    uint64_t from = 0;
    uint64_t to = 0;
};

// Whether a sample of the track lies on a byte of one of `stretches` (sorted, apart), by its
// chunk offsets, chunk runs and sample sizes; `meets` false for a track that places no sample in
// the file. TagResultInvalidData when the tables cannot be read through.
TagResult TrackSamplesMeet(ByteStream& stream, const BoxHeader& trak,
                           const std::vector<ByteStretch>& stretches, bool& meets);

// 100-nanosecond units, as the chpl box counts them, to milliseconds rounded to the nearest.
uint64_t NeroUnitsToMs(uint64_t units);

}  // namespace mp4tag
