#pragma once

// Reading the fixed fields of the full boxes that carry times and handler types.

#include <cstdint>

#include "mp4/boxes/Atom.h"
#include "tags/TagResult.h"

namespace mp4tag {

// Positions the box's stream at `at` bytes behind the header, after making sure that the box
// holds `needed` bytes behind its header. TagResultInvalidData for a box too small for its
// fields, TagResultIoError for a failed positioning.
TagResult PositionInBody(const Atom& box, uint32_t at, uint32_t needed);

// The version byte of a full box.
TagResult ReadVersion(const Atom& box, uint8_t& version);

// Timescale and duration of an mvhd or mdhd box, in the layout its version gives
// (version 1: 64-bit times and duration).
TagResult ReadMediaTimes(const Atom& box, uint32_t& timescale, uint64_t& duration);

}  // namespace mp4tag
