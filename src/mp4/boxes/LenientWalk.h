#pragma once

// The boxes that place media as a tolerant reader of the file finds them: by type, inside any
// container it knows, at any depth, each box's size trusted up to the end of the file even where
// it runs past its parent's. Such a reader still plays a file whose sizes are a little wrong, from
// tables that a walk along the tree never reaches; a commit that moves media makes sure first that
// its own walk used the same boxes, since a table it missed would keep pointing at the old places.

#include <compare>
#include <cstdint>
#include <vector>

#include "mp4/io/ByteStream.h"
#include "vocabulary/FourCC.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

struct PlacingBox {
    uint64_t offset = 0;
    BoxType type = 0;
    auto operator<=>(const PlacingBox&) const = default;
};

// trak, stbl, stco, co64, moof, traf, tfhd, mfra and tfra: the boxes that hold or lead to the
// file's offsets of media.
bool PlacesMedia(BoxType type);

// Every such box of the file, each once, in order of position. TagResultInvalidData when the file
// holds more boxes or deeper nests than any real file does (one built to make the walk endless).
TagResult FindPlacingBoxes(ByteStream& stream, std::vector<PlacingBox>& found);

// TagResultInvalidData unless `used` (in any order, repeats allowed) holds exactly the boxes a
// tolerant reader finds in the file.
TagResult SameAsLenientWalk(ByteStream& stream, std::vector<PlacingBox> used);

}  // namespace mp4tag
