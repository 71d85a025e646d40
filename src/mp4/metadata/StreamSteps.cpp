/*
 * Wraps the stream's calls, which report through an error code, as steps that return a TagResult
 * and so can be chained with MP4TAG_TRY. Steps that read or write at a position seek there first,
 * so callers need not track where the stream stands. Positions, lengths and size changes are
 * checked before they are narrowed to the types the stream and the box fields take: a value out of
 * range gives TagResultInvalidData, a failing stream TagResultIoError. Two helpers at the end look
 * through a box's children.
 */
#include "mp4/metadata/StreamSteps.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "mp4/io/BigEndian.h"

namespace mp4tag::steps {
namespace {

TagResult Seek(ByteStream& stream, uint64_t position) {
    // Refused before the cast to the signed position that the stream takes.
    if (position > kMaxStreamPosition)
        return TagResultInvalidData;
    int32_t err = 0;
    stream.SetPosition(static_cast<int64_t>(position), err);
    return err == 0 ? TagResultOk : TagResultIoError;
}

}  // namespace

// A code other than 0 is passed through as it is, so it must already be a TagResult value.
TagResult FromCode(int32_t code) {
    return code == 0 ? TagResultOk : static_cast<TagResult>(code);
}

TagResult ReadAt(ByteStream& stream, uint64_t position, void* buffer, uint32_t count) {
    MP4TAG_TRY(Seek(stream, position));
    // A count of 0 still has its position checked by the seek, but the buffer is not touched and
    // may be null.
    if (count == 0)
        return TagResultOk;
    int32_t err = 0;
    stream.Read(buffer, count, err);
    return err == 0 ? TagResultOk : TagResultIoError;
}

TagResult WriteAt(ByteStream& stream, uint64_t position, const void* buffer, uint32_t count) {
    MP4TAG_TRY(Seek(stream, position));
    if (count == 0)
        return TagResultOk;
    int32_t err = 0;
    stream.Write(buffer, count, err);
    return err == 0 ? TagResultOk : TagResultIoError;
}

TagResult WriteAndMove(ByteStream& stream, uint64_t position, const WritePart* parts,
                       uint32_t partCount, uint64_t from, uint64_t to) {
    // from needs no test of its own, as it is at most to. The range's length goes to the stream as
    // 32 bits: from 1000 to 5000 passes 4000.
    if (position > kMaxStreamPosition || to > kMaxStreamPosition || to < from ||
        to - from > std::numeric_limits<uint32_t>::max())
        return TagResultInvalidData;
    int32_t err = 0;
    stream.WriteAndMove(static_cast<int64_t>(position), parts, partCount,
                        static_cast<int64_t>(from), static_cast<uint32_t>(to - from), err);
    return err == 0 ? TagResultOk : TagResultIoError;
}

TagResult ReadU32At(ByteStream& stream, uint64_t position, uint32_t& value) {
    MP4TAG_TRY(Seek(stream, position));
    int32_t err = 0;
    // value is overwritten even when the read fails, so it counts only with TagResultOk.
    value = stream.ReadU32(err);
    return err == 0 ? TagResultOk : TagResultIoError;
}

TagResult WriteU32At(ByteStream& stream, uint64_t position, uint32_t value) {
    MP4TAG_TRY(Seek(stream, position));
    int32_t err = 0;
    stream.WriteU32(value, err);
    return err == 0 ? TagResultOk : TagResultIoError;
}

TagResult WriteU24At(ByteStream& stream, uint64_t position, uint32_t value) {
    MP4TAG_TRY(Seek(stream, position));
    int32_t err = 0;
    stream.WriteU24(value, err);
    return err == 0 ? TagResultOk : TagResultIoError;
}

TagResult WriteU16At(ByteStream& stream, uint64_t position, uint16_t value) {
    MP4TAG_TRY(Seek(stream, position));
    int32_t err = 0;
    stream.WriteU16(value, err);
    return err == 0 ? TagResultOk : TagResultIoError;
}

// Seeks once and lets the writes follow each other: 10000 zeros go out as 4096, 4096 and 1808
// bytes. The first error ends the loop.
TagResult WriteZerosAt(ByteStream& stream, uint64_t position, uint64_t count) {
    static const uint8_t kZeros[4096] = {};
    MP4TAG_TRY(Seek(stream, position));
    int32_t err = 0;
    while (count != 0 && err == 0) {
        const uint32_t piece = count < sizeof kZeros ? static_cast<uint32_t>(count) : sizeof kZeros;
        stream.Write(kZeros, piece, err);
        count -= piece;
    }
    return err == 0 ? TagResultOk : TagResultIoError;
}

// Writes the compact header with its 32-bit size in a single write, so size and type go out
// together.
TagResult WriteHeaderAt(ByteStream& stream, uint64_t position, uint32_t size, BoxType type) {
    uint8_t header[8];
    StoreBigEndian(size, header, 4);
    StoreBigEndian(type, header + 4, 4);
    return WriteAt(stream, position, header, sizeof header);
}

// held is emptied first and filled only after the whole range was read, so a failure never leaves
// part of it there. An empty range succeeds with no bytes.
TagResult Hold(ByteStream& stream, uint64_t from, uint64_t to, Held& held) {
    held.bytes.reset();
    held.length = 0;
    if (to < from || to - from > std::numeric_limits<uint32_t>::max())
        return TagResultInvalidData;
    const uint32_t length = static_cast<uint32_t>(to - from);
    if (length == 0)
        return TagResultOk;
    // The range can be close to 4 GiB, so a failed allocation comes back as a result instead of an
    // exception.
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[length]);
    if (bytes == nullptr)
        return TagResultOutOfMemory;
    MP4TAG_TRY(ReadAt(stream, from, bytes.get(), length));
    held.bytes = std::move(bytes);
    held.length = length;
    return TagResultOk;
}

// Moves everything from `from` to the end of the stream so that it starts at `to`, in either
// direction. With size 10000, from 6000 and to 6500, the tail is 4000 bytes and the stream must
// end at 10500.
TagResult MoveTail(ByteStream& stream, uint64_t from, uint64_t to) {
    if (from > kMaxStreamPosition || to > kMaxStreamPosition)
        return TagResultInvalidData;
    const int64_t size = stream.GetSize();
    if (size < 0 || from > static_cast<uint64_t>(size))
        return TagResultIoError;
    const uint64_t tail = static_cast<uint64_t>(size) - from;
    // Written as a subtraction so it cannot overflow; it also keeps to + tail within the signed
    // range for the comparison at the end.
    if (tail > kMaxStreamPosition - to)
        return TagResultInvalidData;
    int32_t err = 0;
    stream.MoveTail(static_cast<int64_t>(from), static_cast<int64_t>(to), err);
    if (err != 0)
        return TagResultIoError;
    // The stream's size now ends with the moved bytes.
    return stream.GetSize() == static_cast<int64_t>(to + tail) ? TagResultOk : TagResultIoError;
}

TagResult Flush(ByteStream& stream) {
    return stream.Flush() == 0 ? TagResultOk : TagResultIoError;
}

// Fails rather than cut off a size that a 32-bit size field cannot hold; size is then left as it
// was.
TagResult Size32(const Atom& box, uint32_t& size) {
    if (box.Size() > std::numeric_limits<uint32_t>::max())
        return TagResultInvalidData;
    size = static_cast<uint32_t>(box.Size());
    return TagResultOk;
}

// Both ends are tested, because a change is negative when a box shrinks.
TagResult Delta32(int64_t change, int32_t& delta) {
    if (change > std::numeric_limits<int32_t>::max() ||
        change < std::numeric_limits<int32_t>::min())
        return TagResultInvalidData;
    delta = static_cast<int32_t>(change);
    return TagResultOk;
}

Atom* FirstChildOfType(Atom& parent, uint32_t skip, BoxType type) {
    for (Atom* child = parent.FirstChild(skip); child != nullptr; child = child->NextSibling())
        if (child->Type() == type)
            return child;
    return nullptr;
}

// True when the last child ends exactly where the box does. A box without children passes only if
// nothing follows its header and the skipped bytes: at offset 100 with an 8-byte header and skip
// 4, it must end at 112.
bool ChildrenFill(Atom& box, uint32_t skip) {
    uint64_t end = box.Offset() + box.HeaderSize() + skip;
    for (Atom* child = box.FirstChild(skip); child != nullptr; child = child->NextSibling())
        end = child->End();
    return end == box.End();
}

}  // namespace mp4tag::steps
