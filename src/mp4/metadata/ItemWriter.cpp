// Writes the tag store's records into the item list: each record updates, grows, shrinks,
// inserts or deletes one item box. Room comes from the free box behind the list; when that is
// too small the rest of the file moves, in place and in bounded memory.

#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "mp4/boxes/IlstAtom.h"
#include "mp4/boxes/MetaAtom.h"
#include "mp4/boxes/Mp4File.h"
#include "mp4/io/ByteStream.h"
#include "mp4/metadata/ItemPayload.h"
#include "mp4/metadata/StreamSteps.h"

namespace mp4tag {
namespace {

constexpr BoxType kGnre = FourCC("gnre");
constexpr BoxType kTextGenre = FourCC("\xA9gen");
constexpr BoxType kData = FourCC("data");

// Where an item box and its data box keep their numbers.
constexpr uint64_t kIndicatorAt = 17;
constexpr uint64_t kPayloadAt = 24;
constexpr uint64_t kTrackNumberAt = 26;

// The room an item change works in: the free box behind the list and the list's last child
// (none when the list is empty).
struct Room {
    MetaAtom* meta = nullptr;
    Atom* free = nullptr;
    Atom* last = nullptr;
};

// The 24 bytes in front of an item's payload, as they will be written.
struct ItemHeader {
    uint8_t bytes[kItemOverhead] = {};
};

uint32_t GetU32(const uint8_t* at) {
    return (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
           (static_cast<uint32_t>(at[2]) << 8) | at[3];
}

void PutU32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

// What an existing item box holds in front of its payload, when it has the usual shape: an
// 8-byte header and a data box first.
struct StoredItem {
    bool regular = false;
    uint32_t dataSize = 0;
    uint8_t version = 0;
    uint32_t indicator = 0;
    uint32_t locale = 0;
};

TagResult ReadStoredItem(ByteStream& stream, const Atom& box, StoredItem& stored) {
    stored = StoredItem{};
    if (box.HeaderSize() != kItemHeaderBytes || box.Size() < kItemOverhead)
        return TagResultOk;
    uint8_t head[kItemOverhead] = {};
    MP4TAG_TRY(steps::ReadAt(stream, box.Offset(), head, sizeof head));
    stored.dataSize = GetU32(head + 8);
    stored.regular = GetU32(head + 12) == kData && stored.dataSize >= kDataHeaderBytes &&
                     stored.dataSize <= box.Size() - kItemHeaderBytes;
    stored.version = head[16];
    stored.indicator = GetU32(head + 16) & 0xFFFFFFu;
    stored.locale = GetU32(head + 20);
    return TagResultOk;
}

ItemHeader MakeHeader(uint32_t payloadLength, BoxType type, uint8_t version, uint32_t indicator,
                      uint32_t locale) {
    ItemHeader header;
    PutU32(header.bytes, payloadLength + kItemOverhead);
    PutU32(header.bytes + 4, type);
    PutU32(header.bytes + 8, payloadLength + kDataHeaderBytes);
    PutU32(header.bytes + 12, kData);
    PutU32(header.bytes + 16, (static_cast<uint32_t>(version) << 24) | (indicator & 0xFFFFFFu));
    PutU32(header.bytes + 20, locale);
    return header;
}

// Writes a whole item box (header, payload) at position, and the held bytes behind it.
TagResult WriteItemAt(ByteStream& stream, uint64_t position, const ItemHeader& header,
                      const ItemPayload& payload, const steps::Held* held) {
    MP4TAG_TRY(steps::WriteAt(stream, position, header.bytes, sizeof header.bytes));
    MP4TAG_TRY(
        steps::WriteAt(stream, position + kItemOverhead, payload.bytes.get(), payload.length));
    if (held == nullptr || held->length == 0)
        return TagResultOk;
    return steps::WriteAt(stream, position + kItemOverhead + payload.length, held->bytes.get(),
                          held->length);
}

uint32_t TrackCountOf(const ByteStream& stream) {
    const Mp4File* file = stream.Owner();
    return file != nullptr ? file->TrackCount() : 0;
}

// Gets the free box and the last child, after checking that the list's children reach to its
// end and that the free box starts there: a list of any other shape is not written into.
TagResult GetRoom(IlstAtom& ilst, Room& room) {
    room = Room{};
    if (!steps::ChildrenFill(ilst, 0))
        return TagResultInvalidData;
    room.meta = dynamic_cast<MetaAtom*>(ilst.Parent());
    if (room.meta == nullptr)
        return TagResultIoError;
    TagResult result = TagResultOk;
    room.free = room.meta->PrepareFreeSpace(result);
    if (result != TagResultOk)
        return result;
    if (room.free == nullptr)
        return TagResultIoError;
    if (room.free->Offset() != ilst.End())
        return TagResultInvalidData;
    room.last = ilst.LastChild();
    return TagResultOk;
}

// The bytes from the end of box to the end of the last child, which move with a size change.
TagResult HoldFollowing(ByteStream& stream, const Atom& box, const Room& room, steps::Held& held) {
    if (room.last == nullptr)
        return TagResultIoError;
    if (&box == room.last)
        return TagResultOk;
    return steps::Hold(stream, box.End(), room.last->End(), held);
}

bool PayloadEquals(ByteStream& stream, const Atom& box, const ItemPayload& payload,
                   TagResult& result) {
    if (payload.length == 0)
        return true;
    steps::Held stored;
    result = steps::Hold(stream, box.Offset() + kPayloadAt,
                         box.Offset() + kPayloadAt + payload.length, stored);
    if (result != TagResultOk)
        return false;
    return std::memcmp(stored.bytes.get(), payload.bytes.get(), payload.length) == 0;
}

// The item box replaced by one of its new size: it shrinks and gives the room to the free box,
// or grows into the free box, or, when the free box is too small, the rest of the file moves.
TagResult ResizeItem(IlstAtom& ilst, Atom& box, const ItemHeader& header,
                     const ItemPayload& payload, int32_t change) {
    ByteStream& stream = *ilst.Stream();
    Room room;
    MP4TAG_TRY(GetRoom(ilst, room));
    const uint64_t start = box.Offset();
    const uint32_t newSize = payload.length + kItemOverhead;
    const uint64_t freeSize = room.free->Size();
    steps::Held held;
    if (change > 0 && static_cast<uint64_t>(change) > freeSize) {
        MP4TAG_TRY(steps::MoveTail(stream, box.End(), box.End() + static_cast<uint32_t>(change)));
        MP4TAG_TRY(WriteItemAt(stream, start, header, payload, nullptr));
        box.SetRecordedSize(newSize);
        MP4TAG_TRY(steps::Adjusted(ilst.AdjustSizeUpward(change)));
        ilst.ShiftSiblingOffsets(&box, change);
        return TagResultOk;
    }
    MP4TAG_TRY(HoldFollowing(stream, box, room, held));
    MP4TAG_TRY(WriteItemAt(stream, start, header, payload, &held));
    const uint64_t rest = start + newSize + held.length;
    box.SetRecordedSize(newSize);
    if (held.length != 0)
        ilst.ShiftSiblingOffsets(&box, change);
    MP4TAG_TRY(steps::Adjusted(ilst.AdjustSize(change)));
    if (change < 0)
        return room.meta->ReturnFreeSpace(rest,
                                          static_cast<uint32_t>(-static_cast<int64_t>(change)));
    return room.meta->ReturnFreeSpace(rest, static_cast<uint32_t>(freeSize - change));
}

// The fields that are rewritten at fixed places when the stored box has room for them.
struct NumericWrite {
    bool applies = false;
    uint64_t at = kPayloadAt;
    uint16_t value = 0;
    uint32_t needed = 2;  // payload bytes the stored box must hold
    bool tempo = false;
};

TagResult PlanNumeric(const TagItem& record, NumericWrite& plan) {
    plan = NumericWrite{};
    switch (record.field) {
        case FieldGenre:
            plan.value = IndexForName(&record);
            plan.applies = plan.value != 0;
            return TagResultOk;
        case FieldMood:
            plan.value = IndexForName(&record);
            if (plan.value == 0)
                return TagResultInvalidData;
            plan.applies = true;
            return TagResultOk;
        case FieldTrackNumber:
            plan.applies = true;
            plan.at = kTrackNumberAt;
            plan.needed = 8;  // the reader takes a track number only from 8 payload bytes
            plan.value = RecordNumber(record);
            return TagResultOk;
        case FieldTempo:
            plan.tempo = true;
            [[fallthrough]];
        case FieldRating:
            plan.applies = true;
            plan.value = RecordNumber(record);
            return TagResultOk;
        default:
            return TagResultOk;
    }
}

// Rewrites a number in place; done stays false when the record or the stored box needs the
// general path (a stored payload too short for the value is never written behind).
TagResult UpdateNumber(ByteStream& stream, const TagItem& record, const Atom& box, bool& done) {
    done = false;
    NumericWrite plan;
    MP4TAG_TRY(PlanNumeric(record, plan));
    if (!plan.applies)
        return TagResultOk;
    StoredItem stored;
    MP4TAG_TRY(ReadStoredItem(stream, box, stored));
    if (!stored.regular || stored.dataSize - kDataHeaderBytes < plan.needed)
        return TagResultOk;
    if (plan.tempo)
        MP4TAG_TRY(steps::WriteU24At(stream, box.Offset() + kIndicatorAt, kIndicatorTempo));
    MP4TAG_TRY(steps::WriteU16At(stream, box.Offset() + plan.at, plan.value));
    done = true;
    return TagResultOk;
}

TagResult UpdateGeneral(IlstAtom& ilst, const TagItem& record, Atom& box, BoxType type) {
    ByteStream& stream = *ilst.Stream();
    ItemPayload payload;
    MP4TAG_TRY(BuildPayload(record, type, TrackCountOf(stream), payload));
    if (payload.length > std::numeric_limits<uint32_t>::max() - kItemOverhead)
        return TagResultInvalidData;
    uint32_t oldSize = 0;
    MP4TAG_TRY(steps::Size32(box, oldSize));
    StoredItem stored;
    MP4TAG_TRY(ReadStoredItem(stream, box, stored));
    const uint32_t indicator = stored.regular ? UpdatedIndicator(record, type, stored.indicator)
                                              : NewItemIndicator(record, type);
    const uint32_t newSize = payload.length + kItemOverhead;
    if (stored.regular && box.Type() == type &&
        stored.dataSize == payload.length + kDataHeaderBytes && stored.indicator == indicator) {
        TagResult compared = TagResultOk;
        const bool same = PayloadEquals(stream, box, payload, compared);
        MP4TAG_TRY(compared);
        if (same)
            return TagResultOk;
    }
    const ItemHeader header = MakeHeader(payload.length, type, stored.regular ? stored.version : 0,
                                         indicator, stored.regular ? stored.locale : 0);
    int32_t change = 0;
    MP4TAG_TRY(steps::Delta32(static_cast<int64_t>(newSize) - oldSize, change));
    if (change == 0) {
        MP4TAG_TRY(WriteItemAt(stream, box.Offset(), header, payload, nullptr));
    } else {
        MP4TAG_TRY(ResizeItem(ilst, box, header, payload, change));
    }
    // A renamed box is read again, so that later look-ups see its new type.
    if (box.Type() != type)
        ilst.RemoveChild(&box);
    return TagResultOk;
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

// The item types that read as the record's field.
struct FieldTypes {
    BoxType types[2] = {};
    bool Has(BoxType type) const { return type != 0 && (type == types[0] || type == types[1]); }
};

FieldTypes TypesOf(const TagItem& record, BoxType primary, BoxType alternative) {
    FieldTypes set;
    set.types[0] = primary;
    set.types[1] = alternative;
    if (record.field == FieldGenre) {
        set.types[0] = kGnre;
        set.types[1] = kTextGenre;
    }
    return set;
}

// Deletes the boxes in one pass: the items between and behind them move once, whatever their
// number, and the room they took goes to the free box. doomed is in list order.
TagResult DeleteAll(IlstAtom& ilst, const std::vector<Atom*>& doomed,
                    const std::vector<Atom*>& children) {
    ByteStream& stream = *ilst.Stream();
    Room room;
    MP4TAG_TRY(GetRoom(ilst, room));
    if (room.last == nullptr)
        return TagResultIoError;
    const uint64_t start = doomed.front()->Offset();
    steps::Held held;
    MP4TAG_TRY(steps::Hold(stream, start, room.last->End(), held));
    uint64_t removed = 0;
    uint64_t kept = 0;
    size_t next = 0;
    for (Atom* child : children) {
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
    }
    int32_t shrink = 0;
    MP4TAG_TRY(steps::Delta32(-static_cast<int64_t>(removed), shrink));
    MP4TAG_TRY(steps::WriteAt(stream, start, held.bytes.get(), static_cast<uint32_t>(kept)));
    // The kept boxes behind the first doomed one move down by what was removed in front.
    uint64_t removedInFront = 0;
    next = 0;
    for (Atom* child : children) {
        if (child->Offset() < start)
            continue;
        if (next < doomed.size() && child == doomed[next]) {
            removedInFront += child->Size();
            ++next;
            continue;
        }
        child->SetOffset(child->Offset() - removedInFront);
    }
    // From the back: taking out a first child takes the siblings it owns with it.
    for (size_t i = doomed.size(); i > 0; --i)
        ilst.RemoveChild(doomed[i - 1]);
    MP4TAG_TRY(steps::Adjusted(ilst.AdjustSize(shrink)));
    return room.meta->ReturnFreeSpace(start + kept, static_cast<uint32_t>(removed));
}

// Deletes every box of the field's types except the first box of type kept (0: keeps none),
// so that the file holds one box for the field.
TagResult RemoveOtherBoxes(IlstAtom& ilst, const FieldTypes& set, BoxType kept) {
    std::vector<Atom*> children;
    std::vector<Atom*> doomed;
    bool keptSeen = false;
    for (Atom* child = ilst.FirstChild(0); child != nullptr; child = child->NextSibling()) {
        children.push_back(child);
        if (!set.Has(child->Type()))
            continue;
        if (child->Type() == kept && !keptSeen) {
            keptSeen = true;
            continue;
        }
        doomed.push_back(child);
    }
    if (doomed.empty())
        return TagResultOk;
    if (doomed.size() == 1) {
        MP4TAG_TRY(ilst.DeleteItem(doomed.front()));
    } else {
        MP4TAG_TRY(DeleteAll(ilst, doomed, children));
    }
    return steps::Flush(*ilst.Stream());
}

TagResult WriteRecord(IlstAtom& ilst, const TagItem& record) {
    BoxType primary = 0;
    BoxType alternative = 0;
    if (WriteTypesFor(record, primary, alternative) != TagResultOk || primary == 0)
        return TagResultOk;
    const FieldTypes set = TypesOf(record, primary, alternative);
    Atom* box = nullptr;
    TagResult found = ilst.FindItem(primary, box);
    if (found != TagResultOk && alternative != 0)
        found = ilst.FindItem(alternative, box);
    if (found != TagResultOk && !record.HasValue())
        return RemoveOtherBoxes(ilst, set, 0);
    BoxType kept = 0;
    if (found != TagResultOk) {
        MP4TAG_TRY(ilst.InsertItem(&record, primary, box));
        kept = primary;
    } else if (record.HasValue()) {
        MP4TAG_TRY(ilst.UpdateItem(&record, box, primary));
        Atom* written = nullptr;
        kept = ilst.FindItem(primary, written) == TagResultOk ? primary : alternative;
    } else {
        MP4TAG_TRY(ilst.DeleteItem(box));
    }
    MP4TAG_TRY(steps::Flush(*ilst.Stream()));
    return RemoveOtherBoxes(ilst, set, kept);
}

}  // namespace

TagResult IlstAtom::WriteItems(const TagItemList& items) {
    if (Stream() == nullptr)
        return TagResultIoError;
    if (!steps::ChildrenFill(*this, 0))
        return TagResultInvalidData;
    SeenRecords seen;
    for (const std::unique_ptr<TagItem>& record : items) {
        if (record == nullptr || seen.SeenBefore(*record))
            continue;
        MP4TAG_TRY(WriteRecord(*this, *record));
    }
    return TagResultOk;
}

TagResult IlstAtom::FindItem(BoxType itemType, Atom*& box) {
    box = nullptr;
    if (itemType == 0)
        return TagResultUnsupportedField;
    for (Atom* child = FirstChild(0); child != nullptr; child = child->NextSibling()) {
        box = child;
        if (child->Type() == itemType)
            return TagResultOk;
    }
    return TagResultNotFound;
}

TagResult IlstAtom::UpdateItem(const TagItem* record, Atom* box, BoxType itemType) {
    if (record == nullptr || box == nullptr || box->Parent() != this || itemType == 0)
        return TagResultInvalidData;
    if (Stream() == nullptr)
        return TagResultIoError;
    bool done = false;
    MP4TAG_TRY(UpdateNumber(*Stream(), *record, *box, done));
    if (done)
        return TagResultOk;
    return UpdateGeneral(*this, *record, *box, itemType);
}

// after: the box behind which the new one goes (the last child), or none for an empty list,
// whose first item goes at the start of its content.
TagResult IlstAtom::InsertItem(const TagItem* record, BoxType itemType, Atom* after) {
    if (record == nullptr || itemType == 0 || (after != nullptr && after->Parent() != this))
        return TagResultInvalidData;
    ByteStream* stream = Stream();
    if (stream == nullptr)
        return TagResultIoError;
    ItemPayload payload;
    MP4TAG_TRY(BuildPayload(*record, itemType, TrackCountOf(*stream), payload));
    if (payload.length > std::numeric_limits<uint32_t>::max() - kItemOverhead)
        return TagResultInvalidData;
    const uint32_t size = payload.length + kItemOverhead;
    int32_t growth = 0;
    MP4TAG_TRY(steps::Delta32(size, growth));
    Room room;
    MP4TAG_TRY(GetRoom(*this, room));
    const uint64_t at = after != nullptr ? after->End() : Offset() + HeaderSize();
    if (at != End() || (after != nullptr && after != room.last))
        return TagResultInvalidData;
    const ItemHeader header =
        MakeHeader(payload.length, itemType, 0, NewItemIndicator(*record, itemType), 0);
    const uint64_t freeSize = room.free->Size();
    if (size > freeSize) {
        MP4TAG_TRY(steps::MoveTail(*stream, at, at + size));
        MP4TAG_TRY(WriteItemAt(*stream, at, header, payload, nullptr));
        return steps::Adjusted(AdjustSizeUpward(growth));
    }
    MP4TAG_TRY(WriteItemAt(*stream, at, header, payload, nullptr));
    MP4TAG_TRY(steps::Adjusted(AdjustSize(growth)));
    return room.meta->ReturnFreeSpace(at + size, static_cast<uint32_t>(freeSize - size));
}

TagResult IlstAtom::DeleteItem(Atom* box) {
    if (box == nullptr || box->Parent() != this)
        return TagResultInvalidData;
    ByteStream* stream = Stream();
    if (stream == nullptr)
        return TagResultIoError;
    Room room;
    MP4TAG_TRY(GetRoom(*this, room));
    if (room.last == nullptr)
        return TagResultIoError;
    uint32_t size = 0;
    MP4TAG_TRY(steps::Size32(*box, size));
    int32_t shrink = 0;
    MP4TAG_TRY(steps::Delta32(-static_cast<int64_t>(size), shrink));
    uint64_t rest = box->Offset();
    steps::Held held;
    MP4TAG_TRY(HoldFollowing(*stream, *box, room, held));
    if (held.length != 0) {
        MP4TAG_TRY(steps::WriteAt(*stream, box->Offset(), held.bytes.get(), held.length));
        rest += held.length;
        ShiftSiblingOffsets(box, shrink);
    }
    MP4TAG_TRY(steps::Adjusted(AdjustSize(shrink)));
    MP4TAG_TRY(room.meta->ReturnFreeSpace(rest, size));
    RemoveChild(box);
    return TagResultOk;
}

}  // namespace mp4tag
