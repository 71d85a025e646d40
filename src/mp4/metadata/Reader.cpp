// Turns the item list (moov > udta > meta > ilst) into TagItem records. Below the movie the
// boxes are walked as headers read in place, not as nodes of the tree: reading makes no node
// per box.

#include "mp4/metadata/Reader.h"

#include <cstdint>
#include <memory>
#include <new>

#include "mp4/boxes/HeaderFields.h"
#include "mp4/boxes/MetaBox.h"
#include "mp4/boxes/MoovBox.h"
#include "mp4/io/BoxReader.h"
#include "mp4/io/BufferStream.h"
#include "mp4/io/ByteStream.h"
#include "mp4/metadata/ItemCodec.h"
#include "mp4/metadata/StoredItems.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

// The data box's payload must lie inside the stream as well as inside its item.
bool InsideStream(ByteStream& stream, const DataBox& data) {
    const int64_t size = stream.GetSize();
    return size >= 0 && data.payloadAt <= static_cast<uint64_t>(size) &&
           data.payloadLength <= static_cast<uint64_t>(size) - data.payloadAt;
}

// Where the records of one walk of the list come from and go to.
struct ListSource {
    ByteStream& stream;
    // Pictures and blobs larger than kLargestReadBlob stay in the file and are noted here;
    // none to read every value.
    std::vector<StoredValue>* stored;
    // The list's bytes when the stream is over them in memory, which the records of pictures
    // and blobs then point into instead of copying them.
    const uint8_t* lent;
    // Every item as the item table lists it, taken in the same walk, with the bodies of its
    // small items in `keep`; none when not wanted.
    StoredItemList* table;
    ItemBodies* keep;
    // Instead of the table, the items' headers only, for a table made from the bytes in memory
    // when it is first used; none when not wanted.
    std::vector<BoxHeader>* directory;
};

std::unique_ptr<TagItem> ReadItem(const ListSource& source, const BoxHeader& item,
                                  ItemScratch& scratch, size_t index) {
    const ItemRow* row = FindItemRow(item.type);
    if (row == nullptr)
        return nullptr;
    DataBox data;
    if (ReadDataBox(source.stream, item, data) != TagResultOk || !InsideStream(source.stream, data))
        return nullptr;
    if (source.lent != nullptr && IsStoredAsIs(*row)) {
        std::unique_ptr<TagItem> record = DeferredRecord(*row, data);
        if (record && data.payloadLength != 0)
            record->data = ValueBytes::Lent(source.lent + data.payloadAt);
        return record;
    }
    if (source.stored == nullptr || !IsStoredAsIs(*row) || data.payloadLength <= kLargestReadBlob)
        return ReadRecord(*row, source.stream, data, scratch);
    std::unique_ptr<TagItem> record = DeferredRecord(*row, data);
    if (record)
        source.stored->push_back(StoredValue{index, data.payloadAt});
    return record;
}

// A problem inside one item drops that item only; the records that could be read are kept.
// The items are the boxes from `start` to `end` of the source's stream.
TagResult ReadList(const ListSource& source, uint64_t start, uint64_t end, TagItemList& items) {
    // Room for the records of most lists at once; a longer list grows the vector as it goes.
    constexpr size_t kUsualItems = 32;
    items.reserve(items.size() + kUsualItems);
    if (source.directory != nullptr)
        source.directory->reserve(kUsualItems);
    BoxHeader item;
    ItemScratch scratch;
    for (uint64_t position = start; ReadBoxHeader(source.stream, position, end, 0, item);
         position = item.End()) {
        std::unique_ptr<TagItem> record = ReadItem(source, item, scratch, items.size());
        if (record)
            items.push_back(std::move(record));
        if (item.type == kBoxFree)
            continue;
        if (source.directory != nullptr)
            source.directory->push_back(item);
        else if (source.table != nullptr)
            source.table->push_back(ReadStoredItem(source.stream, item, 0, source.keep));
    }
    return TagResultOk;
}

// A list no larger than this is read whole, in one piece straight from the file, and its
// items are decoded in memory; the bytes of its pictures and blobs are then not copied again.
constexpr uint64_t kLargestListInMemory = uint64_t{64} << 10;

// The list's body in memory, or none when it is larger than that, there is no memory for it
// or it cannot be read (its items are then read from the file one by one, as a larger list's).
std::unique_ptr<uint8_t[]> ListInMemory(ByteStream& stream, const BoxHeader& ilst) {
    const uint64_t size = ilst.BodySize();
    if (size == 0 || size > kLargestListInMemory)
        return nullptr;
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size]);
    if (!bytes)
        return nullptr;
    if (stream.ReadAt(ilst.BodyStart(), {bytes.get(), static_cast<size_t>(size)}) != TagResultOk)
        return nullptr;
    return bytes;
}

TagResult ReadListOf(ByteStream& stream, const BoxHeader& ilst, TagItemList& items,
                     std::vector<StoredValue>* stored, std::unique_ptr<uint8_t[]>* listBytes,
                     StoredItemList* table, ItemBodies* keep, std::vector<BoxHeader>* directory) {
    if (ilst.BodyStart() > kMaxStreamPosition)
        return TagResultIoError;
    if (listBytes != nullptr) {
        *listBytes = ListInMemory(stream, ilst);
        if (*listBytes) {
            BufferStream memory(listBytes->get(), ilst.BodySize());
            return ReadList({memory, nullptr, listBytes->get(), nullptr, nullptr, directory}, 0,
                            ilst.BodySize(), items);
        }
    }
    return ReadList({stream, stored, nullptr, table, keep, nullptr}, ilst.BodyStart(), ilst.End(),
                    items);
}

}  // namespace

TagResult ReadItems(Mp4File& file, TagItemList& items) {
    ByteStream* stream = nullptr;
    BoxHeader ilst;
    MP4TAG_TRY(FindItemList(file, stream, ilst));
    return stream == nullptr
               ? TagResultOk
               : ReadListOf(*stream, ilst, items, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TagResult ReadItemsDeferred(ByteStream& stream, const BoxHeader& moov, TagItemList& items,
                            std::vector<StoredValue>& stored, std::unique_ptr<uint8_t[]>& listBytes,
                            BoxHeader& list, StoredItemList& table, ItemBodies& tableBytes,
                            std::vector<BoxHeader>& directory) {
    list = BoxHeader{};
    table.clear();
    directory.clear();
    BoxHeader ilst;
    if (!FindItemListIn(stream, moov, ilst))
        return TagResultOk;
    list = ilst;
    return ReadListOf(stream, ilst, items, &stored, &listBytes, &table, &tableBytes, &directory);
}

TagResult FindItemList(Mp4File& file, ByteStream*& stream, BoxHeader& ilst) {
    stream = nullptr;
    MoovBox* moov = file.Moov();
    if (moov == nullptr)
        return TagResultNotMp4;
    if (moov->Stream() != nullptr && FindItemListIn(*moov->Stream(), moov->Header(), ilst))
        stream = moov->Stream();
    return TagResultOk;
}

namespace {

bool IsKeyedMetaHeader(ByteStream& stream, const BoxHeader& meta) {
    BoxHeader hdlr;
    BoxType handler = 0;
    return FindChildHeader(stream, meta, MetaChildSkip(stream, meta), kBoxHdlr, BoxMatchFirst,
                           hdlr) &&
           ReadHandlerType(stream, hdlr, handler) == TagResultOk && handler == kHandlerKeyedItems;
}

// The list of one udta: the ilst of its first meta box that is not QuickTime's keyed one.
bool ListInUdta(ByteStream& stream, const BoxHeader& udta, BoxHeader& ilst) {
    BoxHeader meta;
    for (uint64_t at = udta.BodyStart(); ReadBoxHeader(stream, at, udta.End(), 0, meta);
         at = meta.End()) {
        if (meta.type == kBoxMeta && !IsKeyedMetaHeader(stream, meta))
            return FindChildHeader(stream, meta, MetaChildSkip(stream, meta), kBoxIlst,
                                   BoxMatchFirst, ilst);
    }
    return false;
}

}  // namespace

bool FindKeyedMetaIn(ByteStream& stream, const BoxHeader& moov, BoxHeader& meta) {
    BoxHeader child;
    for (uint64_t at = moov.BodyStart(); ReadBoxHeader(stream, at, moov.End(), 0, child);
         at = child.End()) {
        if (child.type == kBoxMeta && IsKeyedMetaHeader(stream, child)) {
            meta = child;
            return true;
        }
        if (child.type != kBoxUdta)
            continue;
        BoxHeader inner;
        for (uint64_t in = child.BodyStart(); ReadBoxHeader(stream, in, child.End(), 0, inner);
             in = inner.End()) {
            if (inner.type == kBoxMeta && IsKeyedMetaHeader(stream, inner)) {
                meta = inner;
                return true;
            }
        }
    }
    return false;
}

bool FindItemListIn(ByteStream& stream, const BoxHeader& moov, BoxHeader& ilst) {
    // The last udta that holds a list: with one udta, the movie's udta; beside a udta of other
    // boxes, the one the readers of the file find the tags in.
    bool found = false;
    BoxHeader child;
    BoxHeader list;
    for (uint64_t at = moov.BodyStart(); ReadBoxHeader(stream, at, moov.End(), 0, child);
         at = child.End()) {
        if (child.type == kBoxUdta && ListInUdta(stream, child, list)) {
            ilst = list;
            found = true;
        }
    }
    return found;
}

}  // namespace mp4tag
