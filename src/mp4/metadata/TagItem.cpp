/*
 * Picks inline or heap storage for a value's bytes, dropping what it held.
 */
#include "mp4/metadata/TagItem.h"

#include <new>

namespace mp4tag {

uint8_t* ValueBytes::Allocate(uint32_t length) {
    reset();
    // Length 0 goes to the heap, as inlineLength 0 means nothing inline.
    if (length != 0 && length <= kInlineBytes) {
        inlineLength = length;
        return inlineBytes;
    }
    heap.reset(new (std::nothrow) uint8_t[length == 0 ? 1 : length]);
    return heap.get();
}

}  // namespace mp4tag
