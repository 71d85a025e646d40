// Turns the item list (moov > udta > meta > ilst) into TagItem records. Below the movie the
// boxes are walked as headers read in place, not as nodes of the tree: reading makes no node
// per box.

#include "mp4/metadata/Reader.h"

#include <cstdint>
#include <memory>

#include "mp4/boxes/MetaAtom.h"
#include "mp4/boxes/MoovAtom.h"
#include "mp4/io/BoxReader.h"
#include "mp4/io/ByteStream.h"
#include "mp4/metadata/ItemCodec.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

// The data box's payload must lie inside the stream as well as inside its item.
bool InsideStream(ByteStream& stream, const DataBox& data) {
    const int64_t size = stream.GetSize();
    return size >= 0 && data.payloadAt <= static_cast<uint64_t>(size) &&
           data.payloadLength <= static_cast<uint64_t>(size) - data.payloadAt;
}

// stored: none to read every value; else pictures and blobs stay in the file and are noted.
std::unique_ptr<TagItem> ReadItem(ByteStream& stream, const BoxHeader& item, ItemScratch& scratch,
                                  std::vector<StoredValue>* stored, size_t index) {
    const ItemRow* row = FindItemRow(item.type);
    if (row == nullptr)
        return nullptr;
    DataBox data;
    if (ReadDataBox(stream, item, data) != TagResultOk || !InsideStream(stream, data))
        return nullptr;
    if (stored == nullptr || !IsStoredAsIs(*row) || data.payloadLength <= kLargestReadBlob)
        return ReadRecord(*row, stream, data, scratch);
    std::unique_ptr<TagItem> record = DeferredRecord(*row, data);
    if (record)
        stored->push_back(StoredValue{index, data.payloadAt});
    return record;
}

// A problem inside one item drops that item only; the records that could be read are kept.
TagResult ReadList(ByteStream& stream, const BoxHeader& ilst, TagItemList& items,
                   std::vector<StoredValue>* stored) {
    if (ilst.BodyStart() > kMaxStreamPosition)
        return TagResultIoError;
    // The list is sized once: the headers are counted first, as they stand in the read window.
    size_t known = 0;
    BoxHeader item;
    for (uint64_t position = ilst.BodyStart(); ReadBoxHeader(stream, position, ilst.End(), 0, item);
         position = item.End()) {
        if (FindItemRow(item.type) != nullptr)
            ++known;
    }
    items.reserve(items.size() + known);
    ItemScratch scratch;
    for (uint64_t position = ilst.BodyStart(); ReadBoxHeader(stream, position, ilst.End(), 0, item);
         position = item.End()) {
        std::unique_ptr<TagItem> record = ReadItem(stream, item, scratch, stored, items.size());
        if (record)
            items.push_back(std::move(record));
    }
    return TagResultOk;
}

TagResult ReadItemsInto(Mp4File& file, TagItemList& items, std::vector<StoredValue>* stored) {
    ByteStream* stream = nullptr;
    BoxHeader ilst;
    MP4TAG_TRY(FindItemList(file, stream, ilst));
    return stream == nullptr ? TagResultOk : ReadList(*stream, ilst, items, stored);
}

}  // namespace

TagResult ReadItems(Mp4File& file, TagItemList& items) {
    return ReadItemsInto(file, items, nullptr);
}

TagResult ReadItemsDeferred(Mp4File& file, TagItemList& items, std::vector<StoredValue>& stored) {
    return ReadItemsInto(file, items, &stored);
}

TagResult FindItemList(Mp4File& file, ByteStream*& stream, BoxHeader& ilst) {
    stream = nullptr;
    MoovAtom* moov = file.Moov();
    if (moov == nullptr)
        return TagResultNotMp4;
    ByteStream* source = moov->Stream();
    BoxHeader udta;
    BoxHeader meta;
    if (source == nullptr ||
        !FindChildHeader(*source, moov->Header(), 0, kBoxUdta, BoxMatchLast, udta) ||
        !FindChildHeader(*source, udta, 0, kBoxMeta, BoxMatchFirst, meta) ||
        !FindChildHeader(*source, meta, MetaChildSkip(*source, meta), kBoxIlst, BoxMatchFirst,
                         ilst))
        return TagResultOk;
    stream = source;
    return TagResultOk;
}

}  // namespace mp4tag
