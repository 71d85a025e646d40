#pragma once

#include <cstdint>
#include <vector>

#include "mp4/boxes/Box.h"
#include "mp4/metadata/FreeSpace.h"
#include "mp4/metadata/ItemCodec.h"
#include "mp4/metadata/TagItem.h"
#include "vocabulary/FieldCatalogue.h"

namespace mp4tag {

struct ItemKey;
struct StoredItem;

// An item box as written: the bytes in front of its payload, then the payload.
struct ItemBytes {
    const uint8_t* head = nullptr;
    uint32_t headLength = 0;
    const ItemPayload& payload;

    uint32_t Size() const { return headLength + payload.length; }
};

// Writes records into one item list: each record updates, grows, shrinks, inserts or deletes
// one item box. Room comes from the free box behind the list; when that is too small the rest
// of the file moves, in place and in bounded memory.
class ItemListWriter final {
  public:
    // ilst is the item list of the free space's meta box; trackCount goes into the layout of a
    // new track number.
    ItemListWriter(Box& ilst, FreeSpace& space, uint32_t trackCount);

    // Writes the first record of each field and lyrics half, in list order.
    TagResult WriteAll(const TagItemList& items);

    // The first item box of the type; none when the list holds none.
    Box* FindItem(BoxType itemType);
    // Writes the record into box, a child of the list, as its item row says.
    TagResult UpdateItem(const TagItem& record, Box& box);
    // Appends a box of the record's item row behind the last item.
    TagResult InsertItem(const TagItem& record);
    TagResult DeleteItem(Box& box);
    // Writes the item as a whole over the first box of its key, or behind the last item, and
    // deletes every other box of the key; a removed item deletes them all.
    TagResult WriteStored(const StoredItem& item);

  private:
    struct Room;

    TagResult WriteRecord(const TagItem& record);
    TagResult GetRoom(Room& room);
    TagResult UpdateGeneral(const ItemRow& row, const TagItem& record, Box& box,
                            const DataBox& stored, bool regular);
    TagResult ResizeItem(Box& box, const ItemBytes& item, int32_t change);
    TagResult InsertBytes(const ItemBytes& item);
    TagResult ReplaceBox(Box& box, const ItemBytes& item);
    TagResult BoxesOf(const ItemKey& key, std::vector<Box*>& found, std::vector<Box*>& children);
    TagResult DeleteBoxes(const std::vector<Box*>& doomed, const std::vector<Box*>& children);
    TagResult DeleteAll(const std::vector<Box*>& doomed, const std::vector<Box*>& children);
    TagResult RemoveOtherBoxes(const TagItem& record, BoxType kept);

    Box& ilst;
    FreeSpace& space;
    uint32_t trackCount;
};

}  // namespace mp4tag
