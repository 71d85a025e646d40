#pragma once

#include <cstdint>

#include "mp4/boxes/MetaBox.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

// The free box behind the item list of one meta box: found or made before an item changes
// size, and given the room back afterwards. When too little room is left the rest of the file
// moves behind a new free box of kTailFreeSize bytes.
class FreeSpace final {
  public:
    static constexpr uint32_t kTailFreeSize = 2048;
    static constexpr uint32_t kSmallestKeptFree = 256;

    explicit FreeSpace(MetaBox& meta);

    // The free box directly behind the item list, made when there is none. None, with the
    // reason in result, when the list cannot be found or the box behind it cannot be used.
    Box* Prepare(TagResult& result);
    // [start, start + length) joins the free box, which must touch that stretch or hold it.
    TagResult Return(uint64_t start, uint32_t length);
    // The stretch [start, start + length) becomes a free box of at least kTailFreeSize bytes;
    // what follows it moves on by the difference, in place, without being held in memory.
    TagResult RelocateTail(uint64_t start, uint32_t length);

    MetaBox& Meta() const { return meta; }
    Box* FreeBox() const { return freeBox; }

  private:
    MetaBox& meta;
    Box* freeBox = nullptr;
};

}  // namespace mp4tag
