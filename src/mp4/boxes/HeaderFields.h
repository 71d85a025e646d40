#pragma once

// The fixed fields of the full boxes that carry the movie's times and the tracks' handler types,
// read through the box reader in its lenient mode: the fields sit at fixed positions whatever size
// the box states, and only the stream's end fails a read (TagResultIoError), so that a box that
// states too small a size does not end the walk of its siblings.

#include <cstdint>

#include "mp4/io/BoxReader.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

// Timescale and duration of an mvhd or mdhd box, in the layout its version gives
// (version 1: 64-bit times and duration).
TagResult ReadMediaTimes(ByteStream& stream, const BoxHeader& box, uint32_t& timescale,
                         uint64_t& duration);

// The fragment duration of an mehd box, in the movie's timescale (version 1: 64 bits).
TagResult ReadFragmentDuration(ByteStream& stream, const BoxHeader& box, uint64_t& duration);

// (unitsPerSecond * duration) / timescale rounded to the nearest unit, halves up; -1 for a
// timescale of 0.
int64_t ScaleDuration(uint64_t duration, uint32_t timescale, uint32_t unitsPerSecond);

// The handler type of an hdlr box ("soun", "vide", ...).
TagResult ReadHandlerType(ByteStream& stream, const BoxHeader& box, BoxType& handlerType);

}  // namespace mp4tag
