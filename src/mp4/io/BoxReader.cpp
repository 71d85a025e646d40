/*
 * Finds boxes by their headers and reads their fields with every position checked before use.
 * ReadBoxHeader validates one header against a limit, and FindChildHeader steps from header to
 * header with it. A BoxReader then keeps a cursor over one box: the number readers go through
 * Number to Bytes, which does the checking and moves the cursor.
 */
#include "mp4/io/BoxReader.h"

#include "mp4/io/BigEndian.h"

namespace mp4tag {

bool ReadBoxHeader(ByteStream& stream, uint64_t position, uint64_t limit, uint64_t zeroSizeEnd,
                   BoxHeader& out) {
    // No header fits in less than 8 bytes before the limit: nothing is read for one, so a walk
    // that reaches its parent's end reads nothing past it.
    if (position > kMaxStreamPosition || position > limit || limit - position < 8)
        return false;
    uint8_t head[8];
    if (stream.ReadAt(position, head) != TagResultOk)
        return false;
    out.offset = position;
    out.sizeField = static_cast<uint32_t>(LoadBigEndian({head, 4}));
    out.type = static_cast<BoxType>(LoadBigEndian({head + 4, 4}));
    out.size = out.sizeField;
    if (out.sizeField == 1) {
        uint8_t largeSize[8];
        if (stream.ReadAt(position + 8, largeSize) != TagResultOk)
            return false;
        out.size = LoadBigEndian(largeSize);
    } else if (out.sizeField == 0) {
        // FindChildHeader passes 0 here, so a child with a size field of 0 ends its walk.
        if (zeroSizeEnd <= position)
            return false;
        out.size = zeroSizeEnd - position;
    }
    // Keeps BodySize from wrapping and makes a walk advance by at least 8 bytes a step, so it
    // cannot loop on one position.
    if (out.size < out.HeaderSize())
        return false;
    // Compared by subtraction because offset plus size can wrap: a 64-bit size of
    // 0xFFFFFFFFFFFFFFFF at position 16 would appear to end at 15.
    return position <= limit && out.size <= limit - position;
}

bool FindChildHeader(ByteStream& stream, const BoxHeader& parent, uint32_t skip, BoxType type,
                     BoxMatch match, BoxHeader& child) {
    if (parent.BodyStart() > kMaxStreamPosition - skip)
        return false;
    bool found = false;
    BoxHeader next;
    for (uint64_t position = parent.BodyStart() + skip;
         ReadBoxHeader(stream, position, parent.End(), 0, next); position = next.End()) {
        if (next.type != type)
            continue;
        // Copied only on a match, as ReadBoxHeader may fill its output partly and still fail. For
        // the last match the walk goes on, and a later bad header leaves the earlier find
        // standing.
        child = next;
        found = true;
        if (match == BoxMatchFirst)
            return true;
    }
    return found;
}

BoxReader::BoxReader(ByteStream& boxStream, const BoxHeader& box, Bounds readBounds)
    : stream(boxStream),
      body(box.BodyStart()),
      position(box.BodyStart()),
      end(box.End()),
      bounds(readBounds) {}

// The box's end is not checked here or in Skip; the next read reports a position past it.
TagResult BoxReader::SeekBody(uint64_t at) {
    if (at > kMaxStreamPosition - body)
        return TagResultInvalidData;
    position = body + at;
    return TagResultOk;
}

TagResult BoxReader::Skip(uint64_t count) {
    if (count > kMaxStreamPosition - position)
        return TagResultInvalidData;
    position += count;
    return TagResultOk;
}

TagResult BoxReader::Bytes(void* buffer, uint32_t count) {
    // The position is compared first: after a seek past the end, the subtraction would wrap and
    // let the read through.
    if (bounds == BoundsBox && (position > end || count > end - position))
        return TagResultInvalidData;
    if (position > kMaxStreamPosition || count > kMaxStreamPosition - position)
        return TagResultInvalidData;
    if (count != 0 &&
        stream.ReadAt(position, {static_cast<uint8_t*>(buffer), count}) != TagResultOk)
        return TagResultIoError;
    // Reached only when the read succeeded, so a failed one leaves the cursor where it was.
    position += count;
    return TagResultOk;
}

template <typename Value>
TagResult BoxReader::Number(uint32_t width, Value& value) {
    uint8_t bytes[8];
    MP4TAG_TRY(Bytes(bytes, width));
    value = static_cast<Value>(LoadBigEndian({bytes, width}));
    return TagResultOk;
}

TagResult BoxReader::U8(uint8_t& value) {
    return Number(1, value);
}

TagResult BoxReader::U16(uint16_t& value) {
    return Number(2, value);
}

// Three bytes 00 01 02 give 258; the top byte of the value is 0.
TagResult BoxReader::U24(uint32_t& value) {
    return Number(3, value);
}

TagResult BoxReader::U32(uint32_t& value) {
    return Number(4, value);
}

TagResult BoxReader::U64(uint64_t& value) {
    return Number(8, value);
}

}  // namespace mp4tag
