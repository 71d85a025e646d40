#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mp4/boxes/Mp4File.h"
#include "mp4/io/BoxReader.h"
#include "mp4/metadata/StoredItems.h"
#include "mp4/metadata/TagItem.h"
#include "vocabulary/FieldCatalogue.h"

namespace mp4tag {

// Finds the file's item list (moov > udta > meta > ilst) where the writer writes it: in the
// last udta that holds one, in its first meta that is not QuickTime's keyed meta (handler
// "mdta"). TagResultNotMp4 without a moov; stream stays none when the path ends early.
TagResult FindItemList(Mp4File& file, ByteStream*& stream, BoxHeader& ilst);
// The same below a movie box found by its header (FindMovie); false when the path ends early.
bool FindItemListIn(ByteStream& stream, const BoxHeader& moov, BoxHeader& ilst);

// QuickTime's keyed meta box (handler "mdta"), in the movie box or in one of its udta boxes;
// false when there is none.
bool FindKeyedMetaIn(ByteStream& stream, const BoxHeader& moov, BoxHeader& meta);

// Appends one record per item of the file's item list (moov > udta > meta > ilst) that the
// item table knows, in file order. TagResultNotMp4 without a moov; TagResultOk, adding
// nothing, when the path ends early. An item that cannot be read is passed over.
TagResult ReadItems(Mp4File& file, TagItemList& items);

// Where the bytes of a record left in the file lie: the payload of its data box.
struct StoredValue {
    size_t index = 0;  // of the record in the list
    uint64_t at = 0;
};

// Pictures and blobs up to this size are read with the list: most lie inside the bytes the
// read of the movie box brought in already, where leaving them would cost another open later.
constexpr uint32_t kLargestReadBlob = uint32_t{64} << 10;

// The same for the movie box found by its header (FindMovie), except that pictures and blobs
// larger than kLargestReadBlob are not read: their records come without data (DeferredRecord)
// and `stored` gets each one's index and position. A small list is read whole into listBytes,
// and the records of its pictures and blobs point into it (ValueBytes::Lent): the caller keeps
// listBytes for as long as it keeps the records; the walk gives `directory`, the headers of its
// items (positions in listBytes), from which the item table is made without a second parse (its
// items lend their bodies from listBytes). A larger list is walked in the file once, and that
// walk gives `table`, every item as the item table lists it (ReadStoredItem), the bodies of its
// small items in tableBytes, which the caller keeps with the table. list becomes the list's
// header (its size 0 when the path ends early).
TagResult ReadItemsDeferred(ByteStream& stream, const BoxHeader& moov, TagItemList& items,
                            std::vector<StoredValue>& stored, std::unique_ptr<uint8_t[]>& listBytes,
                            BoxHeader& list, StoredItemList& table, ItemBodies& tableBytes,
                            std::vector<BoxHeader>& directory);

}  // namespace mp4tag
