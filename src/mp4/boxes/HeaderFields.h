#pragma once

// The fixed fields of the full boxes that carry times and handler types, read through the box
// reader in its lenient mode: the fields sit at fixed positions whatever size the box states,
// and only the stream's end fails a read (TagResultIoError), so that a box that states too
// small a size does not end the walk of its siblings.

#include <cstdint>

#include "mp4/io/BoxReader.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

// Timescale and duration of an mvhd or mdhd box, in the layout its version gives
// (version 1: 64-bit times and duration).
TagResult ReadMediaTimes(ByteStream& stream, const BoxHeader& box, uint32_t& timescale,
                         uint64_t& duration);

// The handler type of an hdlr box ("soun", "vide", ...).
TagResult ReadHandlerType(ByteStream& stream, const BoxHeader& box, BoxType& handlerType);

struct TrackHeader {
    uint32_t trackId = 0;
    uint64_t duration = 0;
    float width = 0.0f;
    float height = 0.0f;
};

// The fields of a tkhd box, in the layout its version gives.
TagResult ReadTrackHeader(ByteStream& stream, const BoxHeader& box, TrackHeader& header);

}  // namespace mp4tag
