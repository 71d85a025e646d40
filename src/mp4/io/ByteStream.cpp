/*
 * Default behaviour for streams that supply only the basic reads and writes, plus a helper that
 * fills a stretch with zeros. WriteAndMove is built from ReadAt and WriteAt, and the other
 * defaults do nothing or refuse.
 */
#include "mp4/io/ByteStream.h"

#include <memory>
#include <new>

namespace mp4tag {

ByteStream::~ByteStream() = default;

void ByteStream::ExpectReadsBefore(uint64_t) {}

TagResult ByteStream::WriteAndMove(uint64_t at, std::span<const WritePart> parts, uint64_t from,
                                   uint32_t length) {
    std::unique_ptr<uint8_t[]> moved;
    if (length != 0) {
        moved.reset(new (std::nothrow) uint8_t[length]);
        if (moved == nullptr)
            return TagResultIoError;
        // Must come before the first write, because the parts may cover the bytes at the source.
        MP4TAG_TRY(ReadAt(from, {moved.get(), length}));
    }
    uint64_t offset = at;
    for (const WritePart& part : parts) {
        if (offset > kMaxStreamPosition)
            return TagResultInvalidData;
        MP4TAG_TRY(WriteAt(offset, {static_cast<const uint8_t*>(part.bytes), part.length}));
        offset += part.length;
    }
    // Parts of 10 and 6 bytes written at 100 put the moved bytes at 116. With nothing to move this
    // is an empty write.
    return WriteAt(offset, {moved.get(), length});
}

TagResult ByteStream::MoveTail(uint64_t, uint64_t) {
    return TagResultIoError;
}

TagResult WriteZerosAt(ByteStream& stream, uint64_t offset, uint64_t count) {
    // Large enough that the room a growing commit makes costs few calls.
    static const uint8_t kZeros[64 * 1024] = {};
    while (count != 0) {
        if (offset > kMaxStreamPosition)
            return TagResultInvalidData;
        // A count of 150000 goes out as 65536, 65536 and 18928 bytes.
        const uint32_t piece = count < sizeof kZeros ? static_cast<uint32_t>(count) : sizeof kZeros;
        MP4TAG_TRY(stream.WriteAt(offset, {kZeros, piece}));
        offset += piece;
        count -= piece;
    }
    return TagResultOk;
}

}  // namespace mp4tag
