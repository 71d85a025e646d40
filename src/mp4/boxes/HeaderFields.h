#pragma once

// Reading the fixed fields of the full boxes that carry times and handler types.

#include <cstdint>

#include "mp4/boxes/Atom.h"
#include "tags/TagResult.h"

namespace mp4tag {

// Positions the box's stream at `at` bytes behind the header. The fields sit at fixed
// positions whatever size the box states; only a stream failure fails the read
// (TagResultIoError), so a box that states too small a size does not end the walk of its
// siblings.
TagResult PositionInBody(const Atom& box, uint32_t at);

// The version byte of a full box.
TagResult ReadVersion(const Atom& box, uint8_t& version);

// Timescale and duration of an mvhd or mdhd box, in the layout its version gives
// (version 1: 64-bit times and duration).
TagResult ReadMediaTimes(const Atom& box, uint32_t& timescale, uint64_t& duration);

}  // namespace mp4tag
