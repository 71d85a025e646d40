#pragma once

#include <cstdint>

#include "mp4/io/PendingStream.h"
#include "mp4/metadata/ChapterList.h"
#include "mp4/metadata/StoredItems.h"
#include "mp4/metadata/TagItem.h"
#include "vocabulary/FieldCatalogue.h"

namespace mp4tag {

class ByteStream;
class Mp4File;

// Writes the records into the file's item list, making the udta and meta skeletons it lacks,
// and moves the chunk offsets behind the metadata by its change in size. TagResultNotMp4
// without a moov. The file changes step by step: CommitItems runs it against a pending view.
TagResult WriteItems(Mp4File& file, const TagItemList& items);

// What one commit writes: the changed records of the host's fields, and the items changed as a
// whole (those of stored marked changed; none when stored is null).
struct ItemChanges {
    const TagItemList& records;
    const StoredItemList* stored = nullptr;
    // The new chpl list (empty: none); none: the chpl box stays as it is.
    const std::vector<Chapter>* neroChapters = nullptr;
    // The same for the chapter text track.
    const std::vector<Chapter>* quickTimeChapters = nullptr;
};
TagResult WriteItems(Mp4File& file, const ItemChanges& items);

struct CommitOptions {
    // Largest piece of the file moved at once when the changes are written.
    uint32_t chunkSize = PendingStream::kDefaultChunkSize;
    // The file under the stream and whether to wait for the disk (ApplyInPlace).
    ApplyOptions apply;
};

// Writes the records into the file behind `file` as one all-or-nothing step: the whole commit
// (items, free space, skeletons, chunk offsets) runs against a pending view, and the file is
// changed only when every step has succeeded. TagResultNotMp4 without a moov.
TagResult CommitItems(ByteStream& file, const TagItemList& items,
                      const CommitOptions& options = {});
// The same, giving the step and system error of a failure.
TagResult CommitItems(ByteStream& file, const TagItemList& items, const CommitOptions& options,
                      Failure& failure);
TagResult CommitItems(ByteStream& file, const ItemChanges& items, const CommitOptions& options,
                      Failure& failure);

}  // namespace mp4tag
