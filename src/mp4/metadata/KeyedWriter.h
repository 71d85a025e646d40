#pragma once

// Writes QuickTime's keyed items: a meta box of handler "mdta" whose keys box names each item
// of its ilst by a 1-based index. The meta box is rebuilt whole: the keys that stay keep their
// entries and their items every byte (bar the index, renumbered when an earlier key goes), new
// keys go behind the others, and a file without a keyed meta gets one as the movie's last box.

#include <cstdint>
#include <string>
#include <vector>

#include "vocabulary/TagResult.h"

namespace mp4tag {

class MetaBox;
class Mp4File;

// One keyed item to write: its key, and either the boxes of its body (its data boxes, each a
// whole box) or none to remove it.
struct KeyedChange {
    std::string key;
    bool remove = false;
    std::vector<uint8_t> body;
    // Written only over a key the file holds already: a field's value given to its keyed twin.
    bool onlyIfPresent = false;
};

// True for QuickTime's keyed meta box (its handler is "mdta").
bool IsKeyedMeta(MetaBox& meta);

// Applies the changes in order. A key the keys box holds twice is written at its first entry and
// its other entries go. TagResultInvalidData, with nothing written, when the keyed meta cannot be
// rebuilt safely: an item whose index names no key, a meta too large to be read whole or with a
// 64-bit size. A change in size takes its room from free space beside the meta when there is
// enough (ReplaceInMovie); else the rest of the file moves and the chunk offsets with it.
TagResult WriteKeyedItems(Mp4File& file, const std::vector<KeyedChange>& changes);

}  // namespace mp4tag
