#include "mp4/metadata/ItemWriter.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "mp4/io/BigEndian.h"
#include "mp4/io/ByteStream.h"
#include "mp4/metadata/StoredItems.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {

// The room an item change works in: the free box behind the list and the list's last child
// (none when the list is empty).
struct ItemListWriter::Room {
    Box* free = nullptr;
    Box* last = nullptr;
};

namespace {

// Where an item box keeps its type indicator and its payload.
constexpr uint64_t kIndicatorAt = 17;
constexpr uint64_t kPayloadAt = kItemOverhead;

// The 24 bytes in front of an item's payload, as they will be written.
struct ItemHeader {
    uint8_t bytes[kItemOverhead] = {};
};

// What an existing item box holds in front of its payload. It is the writer's own shape only
// with an 8-byte header and a data box first, spelt "data" as the writer spells it; any other
// box is written afresh.
TagResult ReadStoredItem(ByteStream& stream, const Box& box, DataBox& stored, bool& regular) {
    const TagResult read = ReadDataBox(stream, box.Header(), stored);
    regular = read == TagResultOk && stored.exactType;
    return read == TagResultNotFound ? TagResultOk : read;
}

ItemHeader MakeHeader(uint32_t payloadLength, BoxType type, uint8_t version, uint32_t indicator,
                      uint32_t locale) {
    ItemHeader header;
    StoreBigEndian(payloadLength + kItemOverhead, {header.bytes, 4});
    StoreBigEndian(type, {header.bytes + 4, 4});
    StoreBigEndian(payloadLength + kDataHeaderBytes, {header.bytes + 8, 4});
    StoreBigEndian(kBoxData, {header.bytes + 12, 4});
    header.bytes[16] = version;
    StoreBigEndian(indicator & 0xFFFFFFu, {header.bytes + 17, 3});
    StoreBigEndian(locale, {header.bytes + 20, 4});
    return header;
}

// Bytes held in memory for a move inside the item list; never the rest of the file.
struct Held {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t length = 0;
};

// Reads [from, to) into memory. TagResultInvalidData for a reversed or over-long stretch,
// TagResultOutOfMemory when the buffer cannot be had.
TagResult Hold(ByteStream& stream, uint64_t from, uint64_t to, Held& held) {
    held.bytes.reset();
    held.length = 0;
    if (to < from || to - from > std::numeric_limits<uint32_t>::max())
        return TagResultInvalidData;
    const uint32_t length = static_cast<uint32_t>(to - from);
    if (length == 0)
        return TagResultOk;
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[length]);
    if (bytes == nullptr)
        return TagResultOutOfMemory;
    MP4TAG_TRY(stream.ReadAt(from, {bytes.get(), length}));
    held.bytes = std::move(bytes);
    held.length = length;
    return TagResultOk;
}

// Writes a whole item box (header, payload) at position.
TagResult WriteItemAt(ByteStream& stream, uint64_t position, const ItemBytes& item) {
    MP4TAG_TRY(stream.WriteAt(position, {item.head, item.headLength}));
    return stream.WriteAt(position + item.headLength,
                          {item.payload.bytes.get(), item.payload.length});
}

TagResult WriteNumberAt(ByteStream& stream, uint64_t position, uint64_t value, uint32_t width) {
    uint8_t bytes[8];
    StoreBigEndian(value, {bytes, width});
    return stream.WriteAt(position, {bytes, width});
}

// The item at `position`, and behind it the bytes from the end of box to the end of the last
// child, which move with a size change; `moved` is their length. They are written as one
// stretch, so the pending view reads the moved bytes straight into their new place.
TagResult WriteWithFollowing(ByteStream& stream, uint64_t position, const ItemBytes* item,
                             const Box& box, const Box* last, uint64_t& moved) {
    if (last == nullptr)
        return TagResultIoError;
    const uint64_t from = box.End();
    const uint64_t to = &box == last ? from : last->End();
    if (to < from || to - from > std::numeric_limits<uint32_t>::max())
        return TagResultInvalidData;
    moved = to - from;
    WritePart parts[2];
    uint32_t partCount = 0;
    if (item != nullptr) {
        parts[partCount++] = {item->head, item->headLength};
        parts[partCount++] = {item->payload.bytes.get(), item->payload.length};
    }
    return stream.WriteAndMove(position, {parts, partCount}, from, static_cast<uint32_t>(moved));
}

bool PayloadEquals(ByteStream& stream, const Box& box, const ItemPayload& payload,
                   TagResult& result) {
    if (payload.length == 0)
        return true;
    Held stored;
    result =
        Hold(stream, box.Offset() + kPayloadAt, box.Offset() + kPayloadAt + payload.length, stored);
    if (result != TagResultOk)
        return false;
    return std::memcmp(stored.bytes.get(), payload.bytes.get(), payload.length) == 0;
}

// Of the records of one field and lyrics half only the first is written, since that is the one
// the tag store shows. Kept as a set, so that a list of many records costs n log n.
class SeenRecords final {
  public:
    // True when a record of the same field and lyrics half came before; notes this one.
    bool SeenBefore(const TagItem& record) {
        return !keys.insert({static_cast<uint32_t>(record.field), record.descFlag == 1}).second;
    }

  private:
    std::set<std::pair<uint32_t, bool>> keys;
};

}  // namespace

ItemListWriter::ItemListWriter(Box& list, FreeSpace& freeSpace, uint32_t tracks)
    : ilst(list), space(freeSpace), trackCount(tracks) {}

// Gets the free box and the last child, after checking that the list's children reach to its
// end and that the free box starts there: a list of any other shape is not written into.
TagResult ItemListWriter::GetRoom(Room& room) {
    room = Room{};
    if (!ilst.ChildrenFill(0))
        return TagResultInvalidData;
    TagResult result = TagResultOk;
    room.free = space.Prepare(result);
    if (result != TagResultOk)
        return result;
    if (room.free == nullptr)
        return TagResultIoError;
    if (room.free->Offset() != ilst.End())
        return TagResultInvalidData;
    room.last = ilst.LastChild();
    return TagResultOk;
}

// The item box replaced by one of its new size: it shrinks and gives the room to the free box,
// or grows into the free box, or, when the free box is too small, the rest of the file moves.
TagResult ItemListWriter::ResizeItem(Box& box, const ItemBytes& item, int32_t change) {
    ByteStream& stream = *ilst.Stream();
    Room room;
    MP4TAG_TRY(GetRoom(room));
    const uint64_t start = box.Offset();
    const uint32_t newSize = item.Size();
    const uint64_t freeSize = room.free->Size();
    if (change > 0 && static_cast<uint64_t>(change) > freeSize) {
        MP4TAG_TRY(stream.MoveTail(box.End(), box.End() + static_cast<uint32_t>(change)));
        MP4TAG_TRY(WriteItemAt(stream, start, item));
        box.SetRecordedSize(newSize);
        MP4TAG_TRY(ilst.AdjustSizeUpward(change));
        ilst.ShiftSiblingOffsets(&box, change);
        return TagResultOk;
    }
    uint64_t moved = 0;
    MP4TAG_TRY(WriteWithFollowing(stream, start, &item, box, room.last, moved));
    const uint64_t rest = start + newSize + moved;
    box.SetRecordedSize(newSize);
    if (moved != 0)
        ilst.ShiftSiblingOffsets(&box, change);
    MP4TAG_TRY(ilst.AdjustSize(change));
    if (change < 0)
        return space.Return(rest, static_cast<uint32_t>(-static_cast<int64_t>(change)));
    return space.Return(rest, static_cast<uint32_t>(freeSize - change));
}

// The whole box rebuilt. A number another writer stored as text stays text and keeps its
// type; everything else is written as the row's type, so that an alternative box takes the
// primary type.
TagResult ItemListWriter::UpdateGeneral(const ItemRow& row, const TagItem& record, Box& box,
                                        const DataBox& stored, bool regular) {
    ByteStream& stream = *ilst.Stream();
    StoredNumber number;
    if (regular)
        MP4TAG_TRY(ReadStoredNumber(stream, row, stored, number));
    const NumberForm form = number.form;
    const BoxType type = form == NumberFormText ? box.Type() : row.type;
    ItemPayload payload;
    MP4TAG_TRY(BuildPayload(row, record, trackCount, number, payload));
    if (payload.length > std::numeric_limits<uint32_t>::max() - kItemOverhead)
        return TagResultInvalidData;
    uint32_t oldSize = 0;
    MP4TAG_TRY(box.Size32(oldSize));
    const uint32_t indicator = !regular ? NewIndicator(row, record)
                               : form == NumberFormText
                                   ? kIndicatorText
                                   : UpdatedIndicator(row, record, stored.indicator);
    const uint32_t newSize = payload.length + kItemOverhead;
    if (regular && box.Type() == type && stored.dataSize == payload.length + kDataHeaderBytes &&
        stored.indicator == indicator) {
        TagResult compared = TagResultOk;
        const bool same = PayloadEquals(stream, box, payload, compared);
        MP4TAG_TRY(compared);
        if (same)
            return TagResultOk;
    }
    const ItemHeader header = MakeHeader(payload.length, type, regular ? stored.version : 0,
                                         indicator, regular ? stored.locale : 0);
    int32_t change = 0;
    MP4TAG_TRY(Delta32(static_cast<int64_t>(newSize) - oldSize, change));
    const ItemBytes bytes{header.bytes, kItemOverhead, payload};
    if (change == 0) {
        MP4TAG_TRY(WriteItemAt(stream, box.Offset(), bytes));
    } else {
        MP4TAG_TRY(ResizeItem(box, bytes, change));
    }
    // A renamed box is read again, so that later look-ups see its new type.
    if (box.Type() != type)
        ilst.RemoveChild(&box);
    return TagResultOk;
}

Box* ItemListWriter::FindItem(BoxType itemType) {
    if (itemType == 0)
        return nullptr;
    for (Box* child = ilst.FirstChild(0); child != nullptr; child = child->NextSibling())
        if (child->Type() == itemType)
            return child;
    return nullptr;
}

TagResult ItemListWriter::UpdateItem(const TagItem& record, Box& box) {
    const ItemRow* row = WriteRowFor(record);
    if (row == nullptr || box.Parent() != &ilst)
        return TagResultInvalidData;
    if (ilst.Stream() == nullptr)
        return TagResultIoError;
    ByteStream& stream = *ilst.Stream();
    InPlaceNumber plan;
    MP4TAG_TRY(PlanInPlace(*row, record, plan));
    DataBox stored;
    bool regular = false;
    if (plan.applies) {
        MP4TAG_TRY(ReadStoredItem(stream, box, stored, regular));
        // A stored payload too short for the value is never written behind; a number stored
        // as text is rewritten as text.
        StoredNumber number;
        if (regular)
            MP4TAG_TRY(ReadStoredNumber(stream, *row, stored, number));
        if (regular && stored.payloadLength >= plan.needed && number.form == NumberFormBinary) {
            if (row->fixedIndicator != 0)
                MP4TAG_TRY(
                    WriteNumberAt(stream, box.Offset() + kIndicatorAt, row->fixedIndicator, 3));
            return WriteNumberAt(stream, stored.payloadAt + plan.at, plan.value, 2);
        }
    }
    if (!plan.applies)
        MP4TAG_TRY(ReadStoredItem(stream, box, stored, regular));
    return UpdateGeneral(*row, record, box, stored, regular);
}

TagResult ItemListWriter::InsertItem(const TagItem& record) {
    const ItemRow* row = WriteRowFor(record);
    if (row == nullptr)
        return TagResultInvalidData;
    ItemPayload payload;
    MP4TAG_TRY(BuildPayload(*row, record, trackCount, StoredNumber{}, payload));
    if (payload.length > std::numeric_limits<uint32_t>::max() - kItemOverhead)
        return TagResultInvalidData;
    const ItemHeader header =
        MakeHeader(payload.length, row->type, 0, NewIndicator(*row, record), 0);
    return InsertBytes(ItemBytes{header.bytes, kItemOverhead, payload});
}

TagResult ItemListWriter::InsertBytes(const ItemBytes& item) {
    ByteStream* stream = ilst.Stream();
    if (stream == nullptr)
        return TagResultIoError;
    const uint32_t size = item.Size();
    int32_t growth = 0;
    MP4TAG_TRY(Delta32(size, growth));
    Room room;
    MP4TAG_TRY(GetRoom(room));
    // An empty list takes its first item at the start of its content.
    const uint64_t at = room.last != nullptr ? room.last->End() : ilst.Offset() + ilst.HeaderSize();
    if (at != ilst.End())
        return TagResultInvalidData;
    const uint64_t freeSize = room.free->Size();
    if (size > freeSize) {
        MP4TAG_TRY(stream->MoveTail(at, at + size));
        MP4TAG_TRY(WriteItemAt(*stream, at, item));
        return ilst.AdjustSizeUpward(growth);
    }
    MP4TAG_TRY(WriteItemAt(*stream, at, item));
    MP4TAG_TRY(ilst.AdjustSize(growth));
    return space.Return(at + size, static_cast<uint32_t>(freeSize - size));
}

TagResult ItemListWriter::DeleteItem(Box& box) {
    if (box.Parent() != &ilst)
        return TagResultInvalidData;
    ByteStream* stream = ilst.Stream();
    if (stream == nullptr)
        return TagResultIoError;
    Room room;
    MP4TAG_TRY(GetRoom(room));
    if (room.last == nullptr)
        return TagResultIoError;
    uint32_t size = 0;
    MP4TAG_TRY(box.Size32(size));
    int32_t shrink = 0;
    MP4TAG_TRY(Delta32(-static_cast<int64_t>(size), shrink));
    uint64_t moved = 0;
    MP4TAG_TRY(WriteWithFollowing(*stream, box.Offset(), nullptr, box, room.last, moved));
    const uint64_t rest = box.Offset() + moved;
    if (moved != 0)
        ilst.ShiftSiblingOffsets(&box, shrink);
    MP4TAG_TRY(ilst.AdjustSize(shrink));
    MP4TAG_TRY(space.Return(rest, size));
    ilst.RemoveChild(&box);
    return TagResultOk;
}

// Deletes the boxes in one pass: the items between and behind them move once, whatever their
// number, and the room they took goes to the free box. doomed is in list order.
TagResult ItemListWriter::DeleteAll(const std::vector<Box*>& doomed,
                                    const std::vector<Box*>& children) {
    ByteStream& stream = *ilst.Stream();
    Room room;
    MP4TAG_TRY(GetRoom(room));
    if (room.last == nullptr)
        return TagResultIoError;
    const uint64_t start = doomed.front()->Offset();
    Held held;
    MP4TAG_TRY(Hold(stream, start, room.last->End(), held));
    uint64_t removed = 0;
    uint64_t kept = 0;
    size_t next = 0;
    for (Box* child : children) {
        if (child->Offset() < start)
            continue;
        if (next < doomed.size() && child == doomed[next]) {
            removed += child->Size();
            ++next;
            continue;
        }
        std::memmove(held.bytes.get() + kept, held.bytes.get() + (child->Offset() - start),
                     static_cast<size_t>(child->Size()));
        kept += child->Size();
        // A kept box behind the first doomed one moves down by what was removed in front; a
        // failure below leaves a tree that no commit writes.
        child->SetOffset(child->Offset() - removed);
    }
    int32_t shrink = 0;
    MP4TAG_TRY(Delta32(-static_cast<int64_t>(removed), shrink));
    MP4TAG_TRY(stream.WriteAt(start, {held.bytes.get(), static_cast<size_t>(kept)}));
    // From the back: taking out a first child takes the siblings it owns with it.
    for (size_t i = doomed.size(); i > 0; --i)
        ilst.RemoveChild(doomed[i - 1]);
    MP4TAG_TRY(ilst.AdjustSize(shrink));
    return space.Return(start + kept, static_cast<uint32_t>(removed));
}

// Deletes every box of the record's field except the first box of type kept (0: keeps none),
// so that the file holds one box for the field.
TagResult ItemListWriter::RemoveOtherBoxes(const TagItem& record, BoxType kept) {
    std::vector<Box*> children;
    std::vector<Box*> doomed;
    bool keptSeen = false;
    for (Box* child = ilst.FirstChild(0); child != nullptr; child = child->NextSibling()) {
        children.push_back(child);
        if (!HoldsRecordField(record, child->Type()))
            continue;
        if (child->Type() == kept && !keptSeen) {
            keptSeen = true;
            continue;
        }
        doomed.push_back(child);
    }
    return DeleteBoxes(doomed, children);
}

TagResult ItemListWriter::DeleteBoxes(const std::vector<Box*>& doomed,
                                      const std::vector<Box*>& children) {
    if (doomed.empty())
        return TagResultOk;
    if (doomed.size() == 1) {
        MP4TAG_TRY(DeleteItem(*doomed.front()));
    } else {
        MP4TAG_TRY(DeleteAll(doomed, children));
    }
    return ilst.Stream()->Flush();
}

// The boxes of the key in list order; children gets every child.
TagResult ItemListWriter::BoxesOf(const ItemKey& key, std::vector<Box*>& found,
                                  std::vector<Box*>& children) {
    ByteStream& stream = *ilst.Stream();
    for (Box* child = ilst.FirstChild(0); child != nullptr; child = child->NextSibling()) {
        children.push_back(child);
        if (child->Type() != key.type)
            continue;
        ItemKey stored;
        MP4TAG_TRY(ReadItemKey(stream, child->Header(), stored));
        if (stored == key)
            found.push_back(child);
    }
    return TagResultOk;
}

TagResult ItemListWriter::WriteStored(const StoredItem& item) {
    if (ilst.Stream() == nullptr)
        return TagResultIoError;
    if (!ilst.ChildrenFill(0))
        return TagResultInvalidData;
    std::vector<Box*> found;
    std::vector<Box*> children;
    MP4TAG_TRY(BoxesOf(item.key, found, children));
    if (item.removed)
        return DeleteBoxes(found, children);
    std::vector<uint8_t> whole;
    MP4TAG_TRY(BuildItemBox(item, whole));
    const ItemPayload none;
    const ItemBytes bytes{whole.data(), static_cast<uint32_t>(whole.size()), none};
    if (found.empty()) {
        MP4TAG_TRY(InsertBytes(bytes));
        return ilst.Stream()->Flush();
    }
    Box& first = *found.front();
    MP4TAG_TRY(ReplaceBox(first, bytes));
    MP4TAG_TRY(ilst.Stream()->Flush());
    found.erase(found.begin());
    children.clear();
    for (Box* child = ilst.FirstChild(0); child != nullptr; child = child->NextSibling())
        children.push_back(child);
    return DeleteBoxes(found, children);
}

// The box's bytes replaced by the item's, unless they are the same already.
TagResult ItemListWriter::ReplaceBox(Box& box, const ItemBytes& item) {
    ByteStream& stream = *ilst.Stream();
    uint32_t oldSize = 0;
    MP4TAG_TRY(box.Size32(oldSize));
    if (oldSize == item.Size() && item.payload.length == 0) {
        Held stored;
        MP4TAG_TRY(Hold(stream, box.Offset(), box.End(), stored));
        if (std::memcmp(stored.bytes.get(), item.head, item.headLength) == 0)
            return TagResultOk;
    }
    int32_t change = 0;
    MP4TAG_TRY(Delta32(static_cast<int64_t>(item.Size()) - oldSize, change));
    if (change == 0)
        return WriteItemAt(stream, box.Offset(), item);
    return ResizeItem(box, item, change);
}

// The box of the row's type is updated, or deleted when the record has no value; else the box
// of its alternative type; else a new box of the row's type is added. Then the field's other
// boxes go.
TagResult ItemListWriter::WriteRecord(const TagItem& record) {
    const ItemRow* row = WriteRowFor(record);
    if (row == nullptr)
        return TagResultOk;
    Box* box = FindItem(row->type);
    if (box == nullptr)
        box = FindItem(row->alternative);
    if (box == nullptr && !record.HasValue())
        return RemoveOtherBoxes(record, 0);
    BoxType kept = 0;
    if (box == nullptr) {
        MP4TAG_TRY(InsertItem(record));
        kept = row->type;
    } else if (record.HasValue()) {
        MP4TAG_TRY(UpdateItem(record, *box));
        kept = FindItem(row->type) != nullptr ? row->type : row->alternative;
    } else {
        MP4TAG_TRY(DeleteItem(*box));
    }
    MP4TAG_TRY(ilst.Stream()->Flush());
    return RemoveOtherBoxes(record, kept);
}

TagResult ItemListWriter::WriteAll(const TagItemList& items) {
    if (ilst.Stream() == nullptr)
        return TagResultIoError;
    if (!ilst.ChildrenFill(0))
        return TagResultInvalidData;
    SeenRecords seen;
    for (const std::unique_ptr<TagItem>& record : items) {
        if (record == nullptr || seen.SeenBefore(*record))
            continue;
        MP4TAG_TRY(WriteRecord(*record));
    }
    return TagResultOk;
}

}  // namespace mp4tag
