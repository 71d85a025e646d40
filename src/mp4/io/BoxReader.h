#pragma once

// The one place where box headers and box fields are read from a stream. A header is read at a
// position and checked against the room it must fit in; a BoxReader then narrows the stream to
// that box and hands out its fields in order, each read checked against the box's end.

#include <cstdint>

#include "mp4/io/ByteStream.h"
#include "vocabulary/FourCC.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

// A box header as read.
struct BoxHeader {
    uint64_t offset = 0;     // position of the size field
    uint64_t size = 0;       // whole box, header included
    uint32_t sizeField = 0;  // as stored; 1: a 64-bit size follows the type
    BoxType type = 0;

    uint32_t HeaderSize() const { return sizeField == 1 ? 16 : 8; }
    uint64_t End() const { return offset + size; }
    uint64_t BodyStart() const { return offset + HeaderSize(); }
    uint64_t BodySize() const { return size - HeaderSize(); }
};

// Reads the header at position. The box must be at least as large as its header and end at or
// before limit. A size field of 0 means "up to zeroSizeEnd"; with a zeroSizeEnd at or before
// the position it is no box. False when there is no box here: a walk ends there.
bool ReadBoxHeader(ByteStream& stream, uint64_t position, uint64_t limit, uint64_t zeroSizeEnd,
                   BoxHeader& out);

enum BoxMatch : uint8_t { BoxMatchFirst, BoxMatchLast };

// The first or the last child of the type among the children of parent that start `skip`
// bytes behind its header, walked as headers read in place (no tree nodes); false when the
// children end without one.
bool FindChildHeader(ByteStream& stream, const BoxHeader& parent, uint32_t skip, BoxType type,
                     BoxMatch match, BoxHeader& child);

// Reads the fields of one box in order from its first body byte.
class BoxReader final {
  public:
    enum Bounds : uint8_t {
        // Every field must lie inside the box: a read past its end is TagResultInvalidData.
        BoundsBox,
        // For the header boxes whose fields sit at fixed places whatever size the box states:
        // only the stream's end stops a read.
        BoundsStream,
    };

    BoxReader(ByteStream& stream, const BoxHeader& box, Bounds bounds = BoundsBox);

    // The next field is read from `at` bytes behind the header.
    TagResult SeekBody(uint64_t at);
    TagResult Skip(uint64_t count);
    TagResult U8(uint8_t& value);
    TagResult U16(uint16_t& value);
    TagResult U24(uint32_t& value);
    TagResult U32(uint32_t& value);
    TagResult U64(uint64_t& value);
    TagResult Bytes(void* buffer, uint32_t count);

    // Bytes of the box behind the next field; 0 once past the end.
    uint64_t Remaining() const { return position < end ? end - position : 0; }
    uint64_t Position() const { return position; }

  private:
    // The next `width` bytes (at most the value's size) as a big-endian number.
    template <typename Value>
    TagResult Number(uint32_t width, Value& value);

    ByteStream& stream;
    uint64_t body;
    uint64_t position;
    uint64_t end;
    Bounds bounds;
};

}  // namespace mp4tag
