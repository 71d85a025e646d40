// The free box behind the item list: found or made before an item changes size, and given the
// room back afterwards. When too little room is left the rest of the file moves behind a new
// 2048-byte free box.

#include <cstdint>
#include <limits>

#include "mp4/metadata/FreeSpace.h"

#include "mp4/io/BigEndian.h"
#include "mp4/io/ByteStream.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

// Takes every node behind the item list out of the tree: those boxes are about to move, and
// their nodes would no longer describe them. The boxes stay in the file.
void DropNodesBehind(Box& ilst) {
    while (ilst.HasNextSibling())
        ilst.RemoveChild(ilst.NextSibling());
}

// The free box directly behind the item list, when there is one the writer can use: its size
// must be a 32-bit count, since every later size is.
Box* UsableFreeBehind(Box& ilst) {
    Box* next = ilst.NextSibling();
    if (next == nullptr || next->Type() != kBoxFree)
        return nullptr;
    if (next->Offset() != ilst.End() || next->Size() > std::numeric_limits<uint32_t>::max())
        return nullptr;
    return next;
}

// A free box header of 8 bytes: a 32-bit size and the type.
TagResult WriteFreeHeaderAt(ByteStream& stream, uint64_t position, uint32_t size) {
    uint8_t header[8];
    StoreBigEndian(size, {header, 4});
    StoreBigEndian(kBoxFree, {header + 4, 4});
    return stream.WriteAt(position, header);
}

}  // namespace

FreeSpace::FreeSpace(MetaBox& metaBox) : meta(metaBox) {}

Box* FreeSpace::Prepare(TagResult& result) {
    result = TagResultOk;
    if (freeBox != nullptr) {
        meta.RemoveChild(freeBox);
        freeBox = nullptr;
    }
    Box* ilst = meta.FindChild(kBoxIlst, meta.ChildSkip());
    if (ilst == nullptr || meta.Stream() == nullptr) {
        result = TagResultIoError;
        return nullptr;
    }
    Box* next = ilst->NextSibling();
    if (next != nullptr && next->Type() == kBoxFree) {
        freeBox = UsableFreeBehind(*ilst);
        if (freeBox == nullptr)
            result = TagResultInvalidData;
        return freeBox;
    }
    DropNodesBehind(*ilst);
    result = RelocateTail(ilst->End(), 0);
    if (result == TagResultOk)
        result = meta.Stream()->Flush();
    if (result == TagResultOk) {
        DropNodesBehind(*ilst);
        freeBox = UsableFreeBehind(*ilst);
        if (freeBox == nullptr)
            result = TagResultIoError;
    }
    return freeBox;
}

TagResult FreeSpace::Return(uint64_t start, uint32_t length) {
    if (freeBox == nullptr || meta.Stream() == nullptr)
        return TagResultInvalidData;
    Box* box = freeBox;
    uint64_t newSize = 0;
    if (box->Offset() >= start && box->Offset() - start == length) {
        newSize = box->Size() + length;
    } else if (start >= box->Offset() && start <= box->End() && length <= box->End() - start) {
        newSize = length;
    } else {
        return TagResultInvalidData;
    }
    if (newSize > std::numeric_limits<uint32_t>::max())
        return TagResultInvalidData;
    TagResult result = TagResultOk;
    if (newSize >= kSmallestKeptFree) {
        result = WriteFreeHeaderAt(*meta.Stream(), start, static_cast<uint32_t>(newSize));
    } else {
        result = RelocateTail(start, static_cast<uint32_t>(newSize));
    }
    meta.RemoveChild(box);
    freeBox = nullptr;
    return result;
}

TagResult FreeSpace::RelocateTail(uint64_t start, uint32_t length) {
    ByteStream* stream = meta.Stream();
    if (stream == nullptr)
        return TagResultIoError;
    const uint32_t boxSize = length > kTailFreeSize ? length : kTailFreeSize;
    int32_t growth = 0;
    MP4TAG_TRY(Delta32(static_cast<int64_t>(boxSize) - length, growth));
    if (start > std::numeric_limits<uint64_t>::max() - boxSize)
        return TagResultInvalidData;
    MP4TAG_TRY(stream->MoveTail(start + length, start + boxSize));
    MP4TAG_TRY(WriteFreeHeaderAt(*stream, start, boxSize));
    MP4TAG_TRY(WriteZerosAt(*stream, start + 8, boxSize - 8));
    return meta.AdjustSizeUpward(growth);
}

}  // namespace mp4tag
