// A stretch of the movie box rewritten with the room for it taken from free space beside it, so
// that the media behind the movie stays where it is.

#include "mp4/metadata/MovieRoom.h"

#include <limits>
#include <vector>

#include "mp4/boxes/MetaBox.h"
#include "mp4/boxes/MoovBox.h"
#include "mp4/io/BigEndian.h"
#include "mp4/io/ByteStream.h"
#include "mp4/metadata/FreeSpace.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

constexpr uint64_t kFreeHeaderSize = 8;

uint64_t Shifted(uint64_t position, int64_t change) {
    return position + static_cast<uint64_t>(change);
}

// A free box whose 32-bit size field says where it ends: one of size 0 (to the end of the
// file) or with a 64-bit size is left alone.
bool IsPlainFree(const Box& box) {
    return box.Type() == kBoxFree && box.SizeField() >= kFreeHeaderSize &&
           box.SizeField() == box.Size();
}

void AddFreeChildren(Box& parent, uint32_t skip, std::vector<Box*>& found) {
    for (Box* child = parent.FirstChild(skip); child != nullptr; child = child->NextSibling())
        if (IsPlainFree(*child))
            found.push_back(child);
}

void AddFreeInMeta(Box& box, std::vector<Box*>& found) {
    if (box.Type() == kBoxMeta)
        AddFreeChildren(box, static_cast<MetaBox&>(box).ChildSkip(), found);
}

// The top-level free box directly behind the movie; none when there is none.
Box* FreeBehind(MoovBox& moov) {
    Box* next = moov.NextSibling();
    return next != nullptr && next->Offset() == moov.End() && IsPlainFree(*next) ? next : nullptr;
}

// Every free box a change inside the movie may take room from: the movie's own, its udta
// boxes' and those of their meta boxes, and the top-level one directly behind the movie.
std::vector<Box*> FreeBoxesOf(MoovBox& moov) {
    std::vector<Box*> found;
    for (Box* child = moov.FirstChild(0); child != nullptr; child = child->NextSibling()) {
        if (IsPlainFree(*child))
            found.push_back(child);
        AddFreeInMeta(*child, found);
        if (child->Type() != kBoxUdta)
            continue;
        for (Box* inner = child->FirstChild(0); inner != nullptr; inner = inner->NextSibling()) {
            if (IsPlainFree(*inner))
                found.push_back(inner);
            AddFreeInMeta(*inner, found);
        }
    }
    if (Box* behind = FreeBehind(moov))
        found.push_back(behind);
    return found;
}

// Whether the free box can take the change, and how many bytes lie between it and the stretch.
bool Absorbs(const Box& free, const MovieEdit& edit, int64_t change, uint64_t& distance) {
    const uint64_t end = edit.at + edit.size;
    if (free.Offset() >= end) {
        distance = free.Offset() - end;
    } else if (free.End() <= edit.at && free.Offset() >= edit.keepBefore) {
        distance = edit.at - free.End();
    } else {
        return false;
    }
    if (change > 0) {
        const uint64_t taken = static_cast<uint64_t>(change);
        return taken == free.Size() || (taken < free.Size() && free.Size() - taken >= 8);
    }
    return free.Size() + static_cast<uint64_t>(-change) <= std::numeric_limits<uint32_t>::max();
}

Box* NearestRoom(MoovBox& moov, const MovieEdit& edit, int64_t change) {
    Box* best = nullptr;
    uint64_t bestDistance = 0;
    for (Box* free : FreeBoxesOf(moov)) {
        uint64_t distance = 0;
        if (Absorbs(*free, edit, change, distance) &&
            (best == nullptr || distance < bestDistance)) {
            best = free;
            bestDistance = distance;
        }
    }
    return best;
}

bool Holds(const Box* ancestor, const Box* box) {
    for (const Box* up = box; up != nullptr; up = up->Parent())
        if (up == ancestor)
            return true;
    return false;
}

// Each box from `box` up to, not including, `until` changes size by delta.
TagResult AdjustUpTo(Box* box, const Box* until, int32_t delta) {
    for (; box != nullptr && box != until; box = box->Parent())
        MP4TAG_TRY(box->AdjustSize(delta));
    return TagResultOk;
}

TagResult WriteFreeAt(ByteStream& stream, uint64_t at, uint64_t size, bool zeroBody) {
    uint8_t header[kFreeHeaderSize];
    StoreBigEndian(size, {header, 4});
    StoreBigEndian(kBoxFree, {header + 4, 4});
    MP4TAG_TRY(stream.WriteAt(at, header));
    return zeroBody ? WriteZerosAt(stream, at + kFreeHeaderSize, size - kFreeHeaderSize)
                    : TagResultOk;
}

// The bytes between the stretch and the free box move by the change, the free box takes the
// difference, and the boxes holding one but not the other follow. The sizes are written before
// anything moves, where the tree knows the boxes; the moves carry them along.
TagResult TakeRoom(ByteStream& stream, const MovieEdit& edit, Box& free, int32_t change) {
    Box* common = edit.parent;
    while (common != nullptr && !Holds(common, &free))
        common = common->Parent();
    MP4TAG_TRY(AdjustUpTo(edit.parent, common, change));
    MP4TAG_TRY(AdjustUpTo(free.Parent(), common, -change));
    const uint64_t end = edit.at + edit.size;
    const uint64_t freeSize = free.Size() - static_cast<uint64_t>(static_cast<int64_t>(change));
    uint64_t freeAt = free.Offset();
    uint64_t bytesAt = edit.at;
    if (free.Offset() >= end) {
        MP4TAG_TRY(stream.MoveTail(end, Shifted(end, change)));
        MP4TAG_TRY(stream.MoveTail(Shifted(free.End(), change), free.End()));
        freeAt = Shifted(free.Offset(), change);
    } else {
        MP4TAG_TRY(stream.MoveTail(free.End(), Shifted(free.End(), -change)));
        MP4TAG_TRY(stream.MoveTail(Shifted(end, -change), end));
        bytesAt = Shifted(edit.at, -change);
    }
    if (freeSize != 0)
        MP4TAG_TRY(WriteFreeAt(stream, freeAt, freeSize, false));
    return stream.WriteAt(bytesAt, edit.bytes);
}

// No free box is enough: the rest of the file moves. With media behind the movie, the movie is
// followed by a free box of FreeSpace::kTailFreeSize bytes afterwards (the one there grows or
// shrinks to it), so that the next change finds room and the media moves once.
TagResult MoveRest(MoovBox& moov, ByteStream& stream, const MovieEdit& edit, int32_t change) {
    const uint64_t end = edit.at + edit.size;
    const uint64_t moovEnd = moov.End();
    const int64_t fileSize = stream.GetSize();
    const bool mediaBehind = fileSize < 0 || static_cast<uint64_t>(fileSize) != moovEnd;
    Box* free = mediaBehind ? FreeBehind(moov) : nullptr;
    const uint64_t freeBefore = free != nullptr ? free->Size() : 0;
    const uint64_t freeAfter = mediaBehind ? FreeSpace::kTailFreeSize : 0;
    int32_t moved = 0;
    MP4TAG_TRY(Delta32(static_cast<int64_t>(change) + static_cast<int64_t>(freeAfter) -
                           static_cast<int64_t>(freeBefore),
                       moved));
    MP4TAG_TRY(edit.parent->AdjustSizeUpward(change));
    MP4TAG_TRY(stream.MoveTail(end, Shifted(end, change)));
    if (mediaBehind) {
        const uint64_t rest = Shifted(moovEnd + freeBefore, change);
        MP4TAG_TRY(stream.MoveTail(rest, Shifted(rest, moved - change)));
        MP4TAG_TRY(WriteFreeAt(stream, Shifted(moovEnd, change), freeAfter, true));
    }
    MP4TAG_TRY(stream.WriteAt(edit.at, edit.bytes));
    return moov.ShiftChunkOffsetsFrom(end, moved);
}

}  // namespace

TagResult PlaceNewChild(Box& parent, uint32_t skip, bool emptyTakesChildren, uint64_t& at) {
    Box* last = parent.LastChild(skip);
    // The file was read; it is its layout that is refused.
    const TagResult refused = TagResultInvalidData;
    if (last == nullptr && !emptyTakesChildren)
        return refused;
    at = last != nullptr ? last->End() : parent.Offset() + parent.HeaderSize() + skip;
    if (at > parent.End() || parent.Stream() == nullptr)
        return refused;
    const uint64_t behind = parent.End() - at;
    if (behind == 0)
        return TagResultOk;
    if (behind >= kFreeHeaderSize)
        return refused;
    uint8_t rest[kFreeHeaderSize] = {};
    MP4TAG_TRY(parent.Stream()->ReadAt(at, {rest, static_cast<size_t>(behind)}));
    for (uint64_t i = 0; i < behind; ++i)
        if (rest[i] != 0)
            return refused;
    return TagResultOk;
}

TagResult ReplaceInMovie(MoovBox& moov, const MovieEdit& edit) {
    if (edit.parent == nullptr || moov.Stream() == nullptr)
        return TagResultIoError;
    ByteStream& stream = *moov.Stream();
    int32_t change = 0;
    MP4TAG_TRY(
        Delta32(static_cast<int64_t>(edit.bytes.size()) - static_cast<int64_t>(edit.size), change));
    TagResult result = TagResultOk;
    if (change == 0) {
        result = stream.WriteAt(edit.at, edit.bytes);
    } else if (Box* free = NearestRoom(moov, edit, change)) {
        result = TakeRoom(stream, edit, *free, change);
    } else if (change <= -static_cast<int32_t>(kFreeHeaderSize)) {
        // The freed bytes become a free box where they lie.
        MP4TAG_TRY(stream.WriteAt(edit.at, edit.bytes));
        result = WriteFreeAt(stream, edit.at + edit.bytes.size(),
                             static_cast<uint64_t>(-static_cast<int64_t>(change)), true);
    } else {
        result = MoveRest(moov, stream, edit, change);
    }
    MP4TAG_TRY(result);
    return stream.Flush();
}

}  // namespace mp4tag
