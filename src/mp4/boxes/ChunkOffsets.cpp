#include "mp4/boxes/ChunkOffsets.h"

#include <cstddef>
#include <initializer_list>
#include <limits>

#include "mp4/io/BigEndian.h"
#include "mp4/io/ByteStream.h"
#include "vocabulary/BoxTypes.h"

namespace mp4tag {
namespace {

// Fields are read and written in pieces of at most this many bytes.
constexpr uint32_t kPieceBytes = 16384;

// A number of `width` bytes at `at` behind the box's header, inside the box.
TagResult ReadNumber(ByteStream& stream, const BoxHeader& box, uint64_t at, uint32_t width,
                     uint64_t& value) {
    BoxReader fields(stream, box);
    MP4TAG_TRY(fields.SeekBody(at));
    uint8_t bytes[8] = {};
    MP4TAG_TRY(fields.Bytes(bytes, width));
    value = LoadBigEndian({bytes, width});
    return TagResultOk;
}

// Calls visit for every child of box. With `whole`, the children must reach exactly to the
// box's end: a walk that stops early (a child that overruns the box, a header that cannot be
// read, bytes that are no box) may have missed a table, and moving the media without it would
// leave that table pointing at the old places, so the walk refuses (TagResultInvalidData).
// Without it the walk ends quietly at the first box that is not one.
template <typename Visit>
TagResult ForEachChild(ByteStream& stream, const BoxHeader& box, bool whole, Visit&& visit) {
    uint64_t position = box.BodyStart();
    BoxHeader child;
    while (position < box.End()) {
        if (!ReadBoxHeader(stream, position, box.End(), 0, child))
            return whole ? TagResultInvalidData : TagResultOk;
        MP4TAG_TRY(visit(child));
        position = child.End();
    }
    return TagResultOk;
}

// Follows the boxes of the given types below box, noting each, and calls leaf for every child
// of the last.
template <typename Leaf, typename Note>
TagResult Descend(ByteStream& stream, const BoxHeader& box, bool whole, const BoxType* path,
                  size_t depth, Leaf& leaf, Note& note) {
    return ForEachChild(stream, box, whole, [&](const BoxHeader& child) {
        if (depth == 0)
            return leaf(child);
        if (child.type != path[0])
            return TagResultOk;
        note(child);
        return Descend(stream, child, whole, path + 1, depth - 1, leaf, note);
    });
}

// Fewer zero bytes behind the last box than a box header takes, as some writers leave them:
// no box, so no table, can hide there.
bool IsEndPadding(ByteStream& stream, uint64_t position, uint64_t fileEnd) {
    constexpr uint64_t kSmallestHeader = 8;
    uint8_t bytes[kSmallestHeader] = {};
    const uint64_t count = fileEnd - position;
    if (count >= kSmallestHeader ||
        stream.ReadAt(position, {bytes, static_cast<size_t>(count)}) != TagResultOk)
        return false;
    for (uint64_t i = 0; i < count; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

}  // namespace

OffsetShifter::OffsetShifter(ByteStream& fileStream, uint64_t shiftAfter, int32_t shiftBy,
                             Mode passMode, bool shiftEvery, bool wholeWalks)
    : stream(fileStream),
      after(shiftAfter),
      delta(shiftBy),
      mode(passMode),
      everyEntry(shiftEvery),
      wholeWalks(wholeWalks) {}

bool OffsetShifter::Shifted(uint64_t value, uint32_t width, uint64_t& shifted) const {
    const uint64_t most = width == 4 ? 0xFFFFFFFFu : std::numeric_limits<uint64_t>::max();
    if (delta < 0) {
        const uint64_t down = static_cast<uint64_t>(-static_cast<int64_t>(delta));
        if (down > value)
            return false;
        shifted = value - down;
    } else {
        const uint64_t up = static_cast<uint64_t>(delta);
        if (value > most || up > most - value)
            return false;
        shifted = value + up;
    }
    return true;
}

TagResult OffsetShifter::Fields(uint64_t start, uint64_t count, uint32_t stride, uint32_t field,
                                uint32_t width) {
    uint8_t piece[kPieceBytes];
    const uint64_t perPiece = kPieceBytes / stride;
    for (uint64_t done = 0; done < count;) {
        const uint64_t entries = count - done < perPiece ? count - done : perPiece;
        const uint32_t bytes = static_cast<uint32_t>(entries * stride);
        const uint64_t position = start + done * stride;
        MP4TAG_TRY(stream.ReadAt(position, {piece, bytes}));
        bool changed = false;
        for (uint64_t i = 0; i < entries; ++i) {
            uint8_t* at = piece + i * stride + field;
            const uint64_t value = LoadBigEndian({at, width});
            if (!everyEntry && value <= after)
                continue;
            uint64_t shifted = 0;
            if (!Shifted(value, width, shifted))
                return TagResultInvalidData;
            StoreBigEndian(shifted, {at, width});
            changed = true;
        }
        if (mode == ModeWrite && changed)
            MP4TAG_TRY(stream.WriteAt(position, {piece, bytes}));
        done += entries;
    }
    return TagResultOk;
}

void OffsetShifter::Note(const BoxHeader& box) {
    if (used != nullptr && PlacesMedia(box.type))
        used->push_back(PlacingBox{box.offset, box.type});
}

TagResult OffsetShifter::ChunkTable(const BoxHeader& box, uint32_t width) {
    Note(box);
    // version and flags, entry count, entries
    if (box.BodySize() < 8)
        return TagResultInvalidData;
    uint64_t count = 0;
    MP4TAG_TRY(ReadNumber(stream, box, 4, 4, count));
    if (count > (box.BodySize() - 8) / width)
        return TagResultInvalidData;
    return Fields(box.BodyStart() + 8, count, width, 0, width);
}

TagResult OffsetShifter::FragmentHeader(const BoxHeader& tfhd) {
    Note(tfhd);
    // version and flags, track ID, then the base data offset when flag 0x000001 is set
    if (tfhd.BodySize() < 8)
        return TagResultInvalidData;
    uint64_t versionAndFlags = 0;
    MP4TAG_TRY(ReadNumber(stream, tfhd, 0, 4, versionAndFlags));
    if ((versionAndFlags & 0x000001) == 0)
        return TagResultOk;
    if (tfhd.BodySize() < 16)
        return TagResultInvalidData;
    return Fields(tfhd.BodyStart() + 8, 1, 8, 0, 8);
}

TagResult OffsetShifter::RandomAccessTable(const BoxHeader& tfra) {
    Note(tfra);
    // version and flags, track ID, field lengths, entry count, entries
    if (tfra.BodySize() < 16)
        return TagResultInvalidData;
    uint64_t version = 0;
    uint64_t lengths = 0;
    uint64_t count = 0;
    MP4TAG_TRY(ReadNumber(stream, tfra, 0, 1, version));
    MP4TAG_TRY(ReadNumber(stream, tfra, 8, 4, lengths));
    MP4TAG_TRY(ReadNumber(stream, tfra, 12, 4, count));
    if (version > 1)
        return TagResultInvalidData;
    const uint32_t width = version == 1 ? 8 : 4;
    // time and fragment offset, then the traf, trun and sample numbers of 1 to 4 bytes each
    const uint32_t stride = 2 * width + static_cast<uint32_t>(((lengths >> 4) & 3) + 1) +
                            static_cast<uint32_t>(((lengths >> 2) & 3) + 1) +
                            static_cast<uint32_t>((lengths & 3) + 1);
    if (count > (tfra.BodySize() - 16) / stride)
        return TagResultInvalidData;
    return Fields(tfra.BodyStart() + 16, count, stride, width, width);
}

TagResult OffsetShifter::MovieTables(const BoxHeader& moov) {
    static constexpr BoxType path[] = {kBoxTrak, kBoxMdia, kBoxMinf, kBoxStbl};
    auto leaf = [this](const BoxHeader& box) {
        if (box.type == kBoxStco)
            return ChunkTable(box, 4);
        if (box.type == kBoxCo64)
            return ChunkTable(box, 8);
        return TagResultOk;
    };
    auto note = [this](const BoxHeader& box) { Note(box); };
    return Descend(stream, moov, wholeWalks, path, 4, leaf, note);
}

TagResult OffsetShifter::FragmentTables() {
    static constexpr BoxType trafPath[] = {kBoxTraf};
    auto fragmentLeaf = [this](const BoxHeader& box) {
        return box.type == kBoxTfhd ? FragmentHeader(box) : TagResultOk;
    };
    auto indexLeaf = [this](const BoxHeader& box) {
        return box.type == kBoxTfra ? RandomAccessTable(box) : TagResultOk;
    };
    auto note = [this](const BoxHeader& box) { Note(box); };
    const int64_t fileSize = stream.GetSize();
    const uint64_t fileEnd = fileSize > 0 ? static_cast<uint64_t>(fileSize) : 0;
    // The top level, like any box, must be walked to its end. A size field of 0 makes a box
    // reach to the end of the file, wherever it stands, so nothing can hide behind it.
    uint64_t position = 0;
    BoxHeader box;
    while (position < fileEnd) {
        if (!ReadBoxHeader(stream, position, fileEnd, fileEnd, box))
            return wholeWalks && !IsEndPadding(stream, position, fileEnd) ? TagResultInvalidData
                                                                          : TagResultOk;
        if (box.type == kBoxMoof || box.type == kBoxMfra)
            Note(box);
        if (box.type == kBoxMoof)
            MP4TAG_TRY(Descend(stream, box, wholeWalks, trafPath, 1, fragmentLeaf, note));
        if (box.type == kBoxMfra)
            MP4TAG_TRY(Descend(stream, box, wholeWalks, nullptr, 0, indexLeaf, note));
        position = box.End();
    }
    return TagResultOk;
}

}  // namespace mp4tag
