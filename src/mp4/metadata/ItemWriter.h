#pragma once

#include <cstdint>
#include <vector>

#include "mp4/boxes/Atom.h"
#include "mp4/metadata/FreeSpace.h"
#include "mp4/metadata/ItemCodec.h"
#include "vocabulary/FieldCatalogue.h"

namespace mp4tag {

// Writes records into one item list: each record updates, grows, shrinks, inserts or deletes
// one item box. Room comes from the free box behind the list; when that is too small the rest
// of the file moves, in place and in bounded memory.
class ItemListWriter final {
  public:
    // ilst is the item list of the free space's meta box; trackCount goes into the layout of a
    // new track number.
    ItemListWriter(Atom& ilst, FreeSpace& space, uint32_t trackCount);

    // Writes the first record of each field and lyrics half, in list order.
    TagResult WriteAll(const TagItemList& items);

    // The first item box of the type; none when the list holds none.
    Atom* FindItem(BoxType itemType);
    // Writes the record into box, a child of the list, as its item row says.
    TagResult UpdateItem(const TagItem& record, Atom& box);
    // Appends a box of the record's item row behind the last item.
    TagResult InsertItem(const TagItem& record);
    TagResult DeleteItem(Atom& box);

  private:
    struct Room;

    TagResult WriteRecord(const TagItem& record);
    TagResult GetRoom(Room& room);
    TagResult UpdateGeneral(const ItemRow& row, const TagItem& record, Atom& box,
                            const DataBox& stored, bool regular);
    TagResult ResizeItem(Atom& box, const uint8_t* header, const ItemPayload& payload,
                         int32_t change);
    TagResult DeleteAll(const std::vector<Atom*>& doomed, const std::vector<Atom*>& children);
    TagResult RemoveOtherBoxes(const TagItem& record, BoxType kept);

    Atom& ilst;
    FreeSpace& space;
    uint32_t trackCount;
};

}  // namespace mp4tag
