#pragma once

#include <cstdint>
#include <span>

#include "vocabulary/TagResult.h"

namespace mp4tag {

class Box;
class MoovBox;

// Where a new child of the parent goes: behind its last child, or, when emptyTakesChildren
// allows it, at the start of a parent that holds none. The children start `skip` bytes into the
// body, as the readers walk them. A parent may end in a run of fewer than 8 zero bytes behind
// its children (QuickTime ends a udta in a zero word): the child goes in front of it. Any other
// bytes the walk cannot take as boxes take no child (TagResultInvalidData).
TagResult PlaceNewChild(Box& parent, uint32_t skip, bool emptyTakesChildren, uint64_t& at);

// One stretch of the movie box rewritten: the `size` bytes at `at`, inside `parent` (the moov or
// a box within it), become `bytes` (empty: the stretch goes; size 0: they are inserted).
struct MovieEdit {
    Box* parent = nullptr;
    uint64_t at = 0;
    uint64_t size = 0;
    std::span<const uint8_t> bytes;
    // Nothing in front of this position moves: an edit further forward, planned on the same
    // reading of the file, still finds its bytes where they were.
    uint64_t keepBefore = 0;
};

// Writes the edit so that the media stays where it is whenever free space allows. A change in
// size is taken from, or given back to, the nearest free box that can absorb it: one in a udta,
// in a meta of the movie or of a udta, in the movie itself, or the top-level free box directly
// behind the movie. Only the bytes between the stretch and that free box move, and the boxes
// that hold one but not the other change size. A shrink with no free box to join leaves a free
// box of its own in the freed bytes. When no free room is enough, the rest of the file moves and
// the chunk offsets behind follow it; with media behind the movie, a free box of
// FreeSpace::kTailFreeSize bytes stays behind the new bytes, so that the next change finds room.
// The tree no longer describes the boxes behind the first byte that moved: a further change
// opens a fresh tree. The file changes step by step: the commit runs this on a pending view.
TagResult ReplaceInMovie(MoovBox& moov, const MovieEdit& edit);

}  // namespace mp4tag
