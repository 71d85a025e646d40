/*
 * Turns item boxes into StoredItem records that keep an item's children as raw bytes, and turns
 * such records back into boxes. A walk over a list hands each header to ReadStoredItem, which goes
 * by the size: a small item's body is loaded, a larger one gets only the shapes of its values, and
 * one too large or oddly built is listed as unreadable. A body is either lent, from an ItemBodies
 * or the caller's memory, which must then outlive the record, or held by the record itself. Values
 * are parsed out of the body at each call, and a change builds a new held body. A deferred item
 * needs ReadStoredItemAt before its payloads can be had.
 */
#include "mp4/metadata/StoredItems.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "mp4/io/BigEndian.h"
#include "mp4/io/BoxReader.h"
#include "mp4/io/ByteStream.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

// mean and name boxes carry version and flags in front of their text.
constexpr uint32_t kFullBoxBytes = 4;
// In front of a data box's payload: one byte of version, three of indicator, four of locale.
constexpr uint32_t kValueHeaderBytes = 8;

// A body of 4 bytes or fewer gives an empty text; one of 12 bytes gives the 8 behind version and
// flags.
std::string TextOf(std::span<const uint8_t> body) {
    if (body.size() <= kFullBoxBytes)
        return std::string();
    return std::string(body.begin() + kFullBoxBytes, body.end());
}

// Needs the body in place, so it runs after ReadChildren. The first mean and the first name with
// text win; later ones change nothing. Items of other types are known by their type alone.
void KeyFromChildren(StoredItem& item) {
    if (item.key.type != kItemFreeform)
        return;
    ForEachChild(item.Body(), [&](BoxType type, std::span<const uint8_t> body) {
        if (type == kBoxMean && item.key.mean.empty())
            item.key.mean = TextOf(body);
        else if (type == kBoxName && item.key.name.empty())
            item.key.name = TextOf(body);
    });
}

// The n-th data child's body; false when there is none.
bool DataChild(std::span<const uint8_t> itemBody, uint32_t n, std::span<const uint8_t>& found) {
    bool any = false;
    ForEachChild(itemBody, [&](BoxType type, std::span<const uint8_t> body) {
        // n counts down over data boxes only, since the type is tested first. With n = 1 the first
        // data box lowers it to 0 and the second is taken; from then on `any` stops the test
        // before n is touched again.
        if (type != kBoxData || any || n-- != 0)
            return;
        found = body;
        any = true;
    });
    return any;
}

// The box lies inside the stream, so that no buffer is sized by a size the file cannot hold.
bool InsideStream(ByteStream& stream, const BoxHeader& header) {
    const int64_t size = stream.GetSize();
    // Compared by subtraction, because offset + size from a damaged header could wrap past 64 bits
    // and look small. A negative stream size fails before the cast could make it huge.
    return size >= 0 && header.offset <= static_cast<uint64_t>(size) &&
           header.size <= static_cast<uint64_t>(size) - header.offset;
}

// The data boxes of a large item by their headers read in place; false when its children do
// not fill it. base: as for ReadStoredItems.
bool ShapeInPlace(ByteStream& stream, const BoxHeader& header, uint64_t base, StoredItem& item) {
    BoxHeader child;
    uint64_t position = header.BodyStart();
    for (; ReadBoxHeader(stream, position, header.End(), 0, child); position = child.End()) {
        if (child.type != kBoxData)
            continue;
        uint8_t head[kValueHeaderBytes];
        BoxReader fields(stream, child);
        // The payload is taken to start 16 bytes into the box, so a data box with a longer header
        // is refused, as is one too short for its value header or with a payload whose length does
        // not fit 32 bits.
        if (child.HeaderSize() != kItemHeaderBytes || child.BodySize() < kValueHeaderBytes ||
            child.BodySize() - kValueHeaderBytes > UINT32_MAX ||
            fields.Bytes(head, sizeof head) != TagResultOk)
            return false;
        // The position is made absolute with base, so that the payload can later be found without
        // this walk. A data box whose body starts at 500 has its payload at base + 508.
        item.deferredValues.push_back({static_cast<uint32_t>(LoadBigEndian({head + 1, 3})),
                                       static_cast<uint32_t>(child.BodySize() - kValueHeaderBytes),
                                       base + child.BodyStart() + kValueHeaderBytes});
    }
    // The walk also stops at bytes it cannot take as a box; only a stop exactly at the item's end
    // means that the children fill it.
    return position == header.End();
}

// Reads the body of the item at header (no larger than kLargestStoredItem, inside the stream)
// into `keep`, or into the item itself without one, or lends it from the stream's memory; false
// when it cannot be had or its children do not fill it exactly.
bool ReadChildren(ByteStream& stream, const BoxHeader& header, StoredItem& item, ItemBodies* keep,
                  const uint8_t* memory) {
    // Cleared first, so that a failure below leaves no earlier body in the item.
    item.ClearBody();
    const auto size = static_cast<uint32_t>(header.BodySize());
    if (memory != nullptr) {
        // Stream positions serve as indexes here: memory must be the stream's byte 0.
        const std::span<const uint8_t> body(memory + header.BodyStart(), size);
        if (!ForEachChild(body, [](BoxType, std::span<const uint8_t>) {}))
            return false;
        item.LendBody(body);
        return true;
    }
    std::vector<uint8_t> held;
    uint8_t* into = nullptr;
    if (keep != nullptr) {
        into = keep->Place(size);
    } else {
        held.resize(size);
        into = held.data();
    }
    BoxReader fields(stream, header);
    // An empty body needs no read and may come with a null pointer, so only a size above 0 makes
    // null a failure.
    if (size != 0 && (into == nullptr || fields.Bytes(into, size) != TagResultOk))
        return false;
    const std::span<const uint8_t> body(into, size);
    if (!ForEachChild(body, [](BoxType, std::span<const uint8_t>) {}))
        return false;
    if (keep != nullptr)
        item.LendBody(body);
    else
        item.HoldBody(std::move(held));
    return true;
}

}  // namespace

// Hands out room from the last piece. Pieces are never resized, so places given out earlier stay
// valid until Clear. With 16000 of 16384 bytes used, a request for 500 opens a new piece and the
// 384 left over stay unused. A request above 16 KiB gets a piece of exactly its size. Null when
// there is no memory, with the earlier pieces untouched.
uint8_t* ItemBodies::Place(size_t size) {
    // Most tables' small items fit one piece.
    constexpr size_t kPiece = size_t{16} << 10;
    // An empty body takes a place too: a table's first item may be an empty box.
    if (pieces.empty() || size > room - used) {
        std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[std::max(size, kPiece)]);
        if (!piece)
            return nullptr;
        pieces.push_back(std::move(piece));
        used = 0;
        room = std::max(size, kPiece);
    }
    uint8_t* place = pieces.back().get() + used;
    used += size;
    return place;
}

// Ends every body lent from here: the items that point into the pieces must be gone or given other
// bodies first.
void ItemBodies::Clear() {
    pieces.clear();
    used = 0;
    room = 0;
}

void StoredItem::LendBody(std::span<const uint8_t> bytes) {
    held.clear();
    holds = false;
    lent = bytes;
}

// The flag is set for an empty vector too, so a held empty body is told apart from a lent one.
void StoredItem::HoldBody(std::vector<uint8_t> bytes) {
    held = std::move(bytes);
    holds = true;
    lent = {};
}

void StoredItem::ClearBody() {
    LendBody({});
}

// The size field counts its own 8-byte header: a body of 4 bytes is written with size 12. The body
// must not lie inside itemBody, whose bytes may move at the first insert.
void AppendChildBox(std::vector<uint8_t>& itemBody, BoxType type, std::span<const uint8_t> body) {
    uint8_t head[kItemHeaderBytes];
    StoreBigEndian(static_cast<uint64_t>(body.size() + kItemHeaderBytes), {head, 4});
    StoreBigEndian(type, {head + 4, 4});
    itemBody.insert(itemBody.end(), head, head + kItemHeaderBytes);
    itemBody.insert(itemBody.end(), body.begin(), body.end());
}

// Data boxes too short for a value header count as well, although ValueShape, Value and Payload
// return false for them in a loaded body.
uint32_t StoredItem::DataCount() const {
    if (deferred)
        return static_cast<uint32_t>(deferredValues.size());
    uint32_t count = 0;
    ForEachChild(
        Body(), [&](BoxType type, std::span<const uint8_t>) { count += type == kBoxData ? 1 : 0; });
    return count;
}

bool StoredItem::ValueShape(uint32_t n, DeferredValue& shape) const {
    if (deferred) {
        if (n >= deferredValues.size())
            return false;
        shape = deferredValues[n];
        return true;
    }
    // Read from the data box's header: the payload is not copied for it.
    std::span<const uint8_t> body;
    if (!DataChild(Body(), n, body) || body.size() < kValueHeaderBytes)
        return false;
    shape.indicator = static_cast<uint32_t>(LoadBigEndian(body.subspan(1, 3)));
    shape.length = static_cast<uint32_t>(body.size() - kValueHeaderBytes);
    // Only a deferred value has a position to read from; here the payload is already in the body.
    shape.at = 0;
    return true;
}

// Looks at the body alone, not at the deferred shapes, and copies the payload, so the value
// outlives later changes to the item.
bool StoredItem::Value(uint32_t n, ItemValue& value) const {
    std::span<const uint8_t> body;
    if (!DataChild(Body(), n, body) || body.size() < kValueHeaderBytes)
        return false;
    value.version = body[0];
    value.indicator = static_cast<uint32_t>(LoadBigEndian(body.subspan(1, 3)));
    value.locale = static_cast<uint32_t>(LoadBigEndian(body.subspan(4, 4)));
    value.payload.assign(body.begin() + kValueHeaderBytes, body.end());
    return true;
}

// Gives a pointer into the body instead of a copy: it holds only until the body is replaced, by
// SetValues for instance, or the memory it was lent from goes.
bool StoredItem::Payload(uint32_t n, const uint8_t*& bytes, uint32_t& length) const {
    std::span<const uint8_t> body;
    if (!DataChild(Body(), n, body) || body.size() < kValueHeaderBytes ||
        body.size() - kValueHeaderBytes > UINT32_MAX)
        return false;
    bytes = body.data() + kValueHeaderBytes;
    length = static_cast<uint32_t>(body.size() - kValueHeaderBytes);
    return true;
}

// Replaces all data boxes and keeps the other children in their order. The new values go where the
// first data box was, or to the end without one: mean, name, data, data with one new value becomes
// mean, name, data. An empty list removes every data box.
void StoredItem::SetValues(const std::vector<ItemValue>& values) {
    std::vector<uint8_t> rebuilt;
    bool placed = false;
    auto place = [&] {
        for (const ItemValue& value : values) {
            uint8_t head[kValueHeaderBytes];
            head[0] = value.version;
            // The field has three bytes, so the top byte of the indicator is dropped.
            StoreBigEndian(value.indicator & 0xFFFFFFu, {head + 1, 3});
            StoreBigEndian(value.locale, {head + 4, 4});
            uint8_t box[kItemHeaderBytes];
            StoreBigEndian(
                static_cast<uint64_t>(kItemHeaderBytes + kValueHeaderBytes + value.payload.size()),
                {box, 4});
            StoreBigEndian(kBoxData, {box + 4, 4});
            rebuilt.insert(rebuilt.end(), box, box + kItemHeaderBytes);
            rebuilt.insert(rebuilt.end(), head, head + kValueHeaderBytes);
            rebuilt.insert(rebuilt.end(), value.payload.begin(), value.payload.end());
        }
        // Set even when values is empty, so that the place counts as taken and place runs once.
        placed = true;
    };
    ForEachChild(Body(), [&](BoxType type, std::span<const uint8_t> body) {
        if (type != kBoxData)
            AppendChildBox(rebuilt, type, body);
        else if (!placed)
            place();
    });
    if (!placed)
        place();
    // Last, because the children visited above are views into the old body, which this replaces.
    HoldBody(std::move(rebuilt));
}

std::unique_ptr<StoredItem> ReadStoredItem(ByteStream& stream, const BoxHeader& header,
                                           uint64_t base, ItemBodies* keep, const uint8_t* memory) {
    std::unique_ptr<StoredItem> item(new StoredItem);
    item->key.type = header.type;
    item->offset = base + header.offset;
    item->size = header.size;
    const uint64_t bodySize = header.BodySize();
    if (header.HeaderSize() != kItemHeaderBytes || bodySize > kLargestStoredItem ||
        !InsideStream(stream, header)) {
        // The item stays in the list without a body, with its place and size known. Its key is
        // read on its own, and a failure there still leaves the type set.
        item->readable = false;
        ReadItemKey(stream, header, item->key);
        return item;
    }
    if (bodySize > kReadAtOnce) {
        item->deferred = true;
        item->readable = ShapeInPlace(stream, header, base, *item);
        // Shapes gathered before the walk failed would pass for a full set; without them DataCount
        // gives 0.
        if (!item->readable)
            item->deferredValues.clear();
        ReadItemKey(stream, header, item->key);
        return item;
    }
    item->readable = ReadChildren(stream, header, *item, keep, memory);
    KeyFromChildren(*item);
    return item;
}

// Loads the body of an item listed earlier. The header is read again and must match in size and
// type, so that a file changed in between gives an error and not foreign bytes. The item holds its
// body itself and depends on no ItemBodies.
TagResult ReadStoredItemAt(ByteStream& stream, uint64_t offset, uint64_t size, StoredItem& item) {
    BoxHeader header;
    // A keyed item's box is typed by its key's index, which the table does not keep.
    if (!ReadBoxHeader(stream, offset, offset + size, 0, header) || header.size != size ||
        (item.key.type != kItemKeyed && header.type != item.key.type) ||
        header.HeaderSize() != kItemHeaderBytes ||
        !ReadChildren(stream, header, item, nullptr, nullptr))
        return TagResultIoError;
    // Only now that the body is in place do the shapes go: from here on the count and shapes come
    // from the body.
    item.deferred = false;
    item.deferredValues.clear();
    return TagResultOk;
}

// Finds mean and name by their headers, so a large payload beside them is not read. A part that is
// absent, too short or too large stays empty without an error; a failed read is returned.
TagResult ReadItemKey(ByteStream& stream, const BoxHeader& header, ItemKey& key) {
    key = ItemKey{};
    key.type = header.type;
    if (header.type != kItemFreeform)
        return TagResultOk;
    for (BoxType part : {kBoxMean, kBoxName}) {
        BoxHeader child;
        if (!FindChildHeader(stream, header, 0, part, BoxMatchFirst, child) ||
            child.BodySize() < kFullBoxBytes || child.BodySize() > kLargestStoredItem ||
            !InsideStream(stream, child))
            continue;
        std::string text(static_cast<size_t>(child.BodySize() - kFullBoxBytes), '\0');
        BoxReader fields(stream, child);
        MP4TAG_TRY(fields.Skip(kFullBoxBytes));
        if (!text.empty())
            MP4TAG_TRY(fields.Bytes(text.data(), static_cast<uint32_t>(text.size())));
        (part == kBoxMean ? key.mean : key.name) = std::move(text);
    }
    return TagResultOk;
}

TagResult ReadStoredItems(ByteStream& stream, uint64_t start, uint64_t end, uint64_t base,
                          StoredItemList& items, ItemBodies* keep) {
    items.clear();
    // Every offset in the list is base plus a position up to end, so this one test keeps them all
    // from wrapping. With base 1000, an item at position 20 is listed at 1020.
    if (start > end || base > UINT64_MAX - end)
        return TagResultInvalidData;
    BoxHeader header;
    for (uint64_t position = start; ReadBoxHeader(stream, position, end, 0, header);
         position = header.End()) {
        if (header.type == kBoxFree)
            continue;
        items.push_back(ReadStoredItem(stream, header, base, keep));
    }
    // The walk ends at the first bytes that are no box, and the items in front of them are kept.
    return TagResultOk;
}

namespace {

// The keys of a keys box, by their 1-based index: namespace and name, the name kept.
bool ReadKeys(ByteStream& stream, const BoxHeader& keys, std::vector<std::string>& names) {
    BoxReader fields(stream, keys);
    uint32_t count = 0;
    if (fields.SeekBody(4) != TagResultOk || fields.U32(count) != TagResultOk)
        return false;
    // Each key takes 8 bytes at least: its size and namespace.
    if (count > keys.BodySize() / 8)
        return false;
    uint64_t at = keys.BodyStart() + 8;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t head[8];
        // The first test guards the subtraction, which would wrap once `at` lies behind the end.
        if (at > keys.End() || keys.End() - at < 8 || stream.ReadAt(at, {head, 8}) != TagResultOk)
            return false;
        const uint64_t size = LoadBigEndian({head, 4});
        // A key's size includes its own 8 bytes, so less would make the name's length wrap; a size
        // of 30 gives a name of 22 bytes.
        if (size < 8 || size > keys.End() - at || size - 8 > kReadAtOnce)
            return false;
        std::string name(static_cast<size_t>(size - 8), '\0');
        if (!name.empty() && stream.ReadAt(at + 8, {reinterpret_cast<uint8_t*>(name.data()),
                                                    name.size()}) != TagResultOk)
            return false;
        names.push_back(std::move(name));
        at += size;
    }
    return true;
}

}  // namespace

// Appends to items, while ReadStoredItems clears the list it fills; hence the list of its own.
// Without a usable keys box or an ilst nothing is added and the result is still TagResultOk.
TagResult ReadKeyedItems(ByteStream& stream, const BoxHeader& meta, uint32_t childSkip,
                         StoredItemList& items, ItemBodies* keep) {
    BoxHeader keys, ilst;
    std::vector<std::string> names;
    if (!FindChildHeader(stream, meta, childSkip, FourCC("keys"), BoxMatchFirst, keys) ||
        !FindChildHeader(stream, meta, childSkip, FourCC("ilst"), BoxMatchFirst, ilst) ||
        !ReadKeys(stream, keys, names))
        return TagResultOk;
    StoredItemList keyed;
    MP4TAG_TRY(ReadStoredItems(stream, ilst.BodyStart(), ilst.End(), 0, keyed, keep));
    for (std::unique_ptr<StoredItem>& item : keyed) {
        const uint32_t index = item->key.type;
        // The box type is a 1-based index into the keys: type 2 takes names[1]. Items whose index
        // names no key are left out.
        if (index == 0 || index > names.size())
            continue;
        item->key = ItemKey{kItemKeyed, {}, names[index - 1]};
        items.push_back(std::move(item));
    }
    return TagResultOk;
}

TagResult BuildItemBox(const StoredItem& item, std::vector<uint8_t>& box) {
    box.clear();
    const std::span<const uint8_t> body = item.Body();
    // The size field has 32 bits and counts the header too. On this failure box is left empty.
    if (body.size() > UINT32_MAX - kItemHeaderBytes)
        return TagResultInvalidData;
    box.reserve(kItemHeaderBytes + body.size());
    // Leaves the 8 header bytes open in front of the body; they are filled in below, from the
    // finished length. A body of 20 bytes gives size 28.
    box.resize(kItemHeaderBytes);
    box.insert(box.end(), body.begin(), body.end());
    StoreBigEndian(static_cast<uint64_t>(box.size()), {box.data(), 4});
    StoreBigEndian(item.key.type, {box.data() + 4, 4});
    return TagResultOk;
}

}  // namespace mp4tag
