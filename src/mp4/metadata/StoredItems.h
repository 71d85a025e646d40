#pragma once

// Every item of the item list as stored, for the item table of the host interface: its type
// (or, for a freeform "----" item, its mean and name), its data boxes, and whatever other boxes
// it holds, kept so that an item can be changed without losing what is not understood.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mp4/metadata/ItemCodec.h"
#include "vocabulary/FourCC.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

class ByteStream;

constexpr BoxType kItemFreeform = FourCC("----");
// QuickTime's keyed items (a meta box of handler "mdta"): the table names each by its key
// ("com.apple.quicktime.title") under this type.
constexpr BoxType kItemKeyed = FourCC("mdta");
constexpr BoxType kBoxMean = FourCC("mean");
constexpr BoxType kBoxName = FourCC("name");

// The mean a freeform item takes when none is given.
inline constexpr char kDefaultFreeformMean[] = "com.apple.iTunes";

// Items larger than this are listed but not read; they cannot be changed through the table.
constexpr uint64_t kLargestStoredItem = 64u << 20;
// Items larger than this (a large cover) are read from the file only when their bytes are
// needed: listing them reads only their box headers.
constexpr uint64_t kReadAtOnce = 64u << 10;

// An item is told by its type, and a freeform item by its mean and name too (UTF-8, compared
// as bytes).
struct ItemKey {
    BoxType type = 0;
    std::string mean;
    std::string name;

    bool operator==(const ItemKey& other) const {
        return type == other.type && mean == other.mean && name == other.name;
    }
};

// A data box's parts: version, 24-bit type indicator, locale, payload.
struct ItemValue {
    uint8_t version = 0;
    uint32_t indicator = 0;
    uint32_t locale = 0;
    std::vector<uint8_t> payload;
};

// What a listing needs of a data box left in the file: its label and payload length, and
// where the payload lies for a ranged read (0 for a value read into memory).
struct DeferredValue {
    uint32_t indicator = 0;
    uint32_t length = 0;
    uint64_t at = 0;
};

// Memory for the bodies of a table's items, in pieces that never move, so that each item lends
// its bytes from it instead of holding them in buffers of its own; it goes with the table.
class ItemBodies final {
  public:
    // Room for `size` bytes; none when there is no memory for it.
    uint8_t* Place(size_t size);
    void Clear();

  private:
    std::vector<std::unique_ptr<uint8_t[]>> pieces;
    size_t used = 0;
    size_t room = 0;
};

struct StoredItem {
    ItemKey key;
    uint64_t offset = 0;    // where the box starts in the file
    uint64_t size = 0;      // the whole box as read; 0 for an item added since
    bool deferred = false;  // children not read yet: only deferredValues is known
    std::vector<DeferredValue> deferredValues;
    bool readable = true;  // false: too large or misshapen, listed only
    bool changed = false;  // to be written by the next commit
    bool removed = false;  // to be deleted by the next commit

    // The item's children as stored, one box behind the other (mean and name included); empty
    // while they are not read or when they could not be.
    std::span<const uint8_t> Body() const { return holds ? std::span<const uint8_t>(held) : lent; }
    // The children are bytes kept elsewhere (ItemBodies) for as long as the item.
    void LendBody(std::span<const uint8_t> bytes);
    void HoldBody(std::vector<uint8_t> bytes);
    void ClearBody();

    uint32_t DataCount() const;
    // The label and payload length of the n-th data box, read or not; false when none.
    bool ValueShape(uint32_t n, DeferredValue& shape) const;
    // The value of the n-th data child; false when there is none.
    bool Value(uint32_t n, ItemValue& value) const;
    // The payload of the n-th data child, lent from the item (valid until it changes); false
    // when there is none or the children are not read.
    bool Payload(uint32_t n, const uint8_t*& bytes, uint32_t& length) const;
    // The data children replaced by the values, where the first one stood.
    void SetValues(const std::vector<ItemValue>& values);

  private:
    std::span<const uint8_t> lent;
    std::vector<uint8_t> held;
    bool holds = false;
};

// Appends one child box (its header, then `body`) to an item's body.
void AppendChildBox(std::vector<uint8_t>& itemBody, BoxType type, std::span<const uint8_t> body);

// Calls visit(type, body) for each child box of an item's body, in order, up to the first that
// does not fit; true when the children fill the body exactly.
template <typename Visit>
bool ForEachChild(std::span<const uint8_t> itemBody, Visit visit);

using StoredItemList = std::vector<std::unique_ptr<StoredItem>>;

// Every child of an item list, in file order: the boxes from `start` to `end` of the stream (the
// list's body). base is the file's position of the stream's byte 0, so that a list read into
// memory gives the positions its items have in the file.
// keep: where the items' bodies go (each item holds its own without).
TagResult ReadStoredItems(ByteStream& stream, uint64_t start, uint64_t end, uint64_t base,
                          StoredItemList& items, ItemBodies* keep = nullptr);

// Appends the items of QuickTime's keyed meta box (its keys box names the items of its ilst by
// their 1-based index): each keyed by kItemKeyed and its key's name. An item whose index names
// no key is passed over; a large one is read when its values are asked for, as the list's are.
TagResult ReadKeyedItems(ByteStream& stream, const BoxHeader& meta, uint32_t childSkip,
                         StoredItemList& items, ItemBodies* keep = nullptr);

// The item at header as the table lists it: a small item with its children read, a large one
// with only the labels, lengths and places of its data boxes. base: as for ReadStoredItems.
// memory: the stream's own bytes, when it is over memory kept for as long as the item, which
// then lends its body from them (nothing is copied); else the body goes to keep, or to the item.
std::unique_ptr<StoredItem> ReadStoredItem(ByteStream& stream, const BoxHeader& header,
                                           uint64_t base, ItemBodies* keep = nullptr,
                                           const uint8_t* memory = nullptr);

// The item as a whole box; TagResultInvalidData when it would not fit a 32-bit size.
TagResult BuildItemBox(const StoredItem& item, std::vector<uint8_t>& box);

// The item box at offset, read whole (the item then holds its body); `size` must match.
TagResult ReadStoredItemAt(ByteStream& stream, uint64_t offset, uint64_t size, StoredItem& item);

// The key of the item box at header (reads the mean and name of a freeform item).
TagResult ReadItemKey(ByteStream& stream, const BoxHeader& header, ItemKey& key);

template <typename Visit>
bool ForEachChild(std::span<const uint8_t> itemBody, Visit visit) {
    constexpr size_t kChildHeader = 8;
    while (itemBody.size() >= kChildHeader) {
        const size_t size = size_t{itemBody[0]} << 24 | size_t{itemBody[1]} << 16 |
                            size_t{itemBody[2]} << 8 | itemBody[3];
        if (size < kChildHeader || size > itemBody.size())
            return false;
        const BoxType type =
            static_cast<BoxType>(size_t{itemBody[4]} << 24 | size_t{itemBody[5]} << 16 |
                                 size_t{itemBody[6]} << 8 | itemBody[7]);
        visit(type, itemBody.subspan(kChildHeader, size - kChildHeader));
        itemBody = itemBody.subspan(size);
    }
    return itemBody.empty();
}

}  // namespace mp4tag
