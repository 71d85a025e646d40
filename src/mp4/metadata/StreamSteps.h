#pragma once

// Small stream and tree steps shared by the item writer, the free-space keeper and the commit
// chain. Each answers a TagResult, so that a sequence of them reads as MP4TAG_TRY lines.

#include <cstdint>
#include <memory>

#include "mp4/boxes/Atom.h"
#include "mp4/io/ByteStream.h"
#include "vocabulary/TagResult.h"

namespace mp4tag::steps {

// Bytes held in memory for a move inside the item list; never the rest of the file.
struct Held {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t length = 0;
};

// The tree's size changes answer 0 or a TagResult value.
TagResult FromCode(int32_t code);

TagResult ReadAt(ByteStream& stream, uint64_t position, void* buffer, uint32_t count);
// Writes the parts at `position` and behind them the bytes that lay from `from` to `to` before
// (ByteStream::WriteAndMove): an item rewritten with the items behind it moved along.
TagResult WriteAndMove(ByteStream& stream, uint64_t position, const WritePart* parts,
                       uint32_t partCount, uint64_t from, uint64_t to);
TagResult WriteAt(ByteStream& stream, uint64_t position, const void* buffer, uint32_t count);
TagResult ReadU32At(ByteStream& stream, uint64_t position, uint32_t& value);
TagResult WriteU32At(ByteStream& stream, uint64_t position, uint32_t value);
TagResult WriteU24At(ByteStream& stream, uint64_t position, uint32_t value);
TagResult WriteU16At(ByteStream& stream, uint64_t position, uint16_t value);
// Writes count zero bytes at position.
TagResult WriteZerosAt(ByteStream& stream, uint64_t position, uint64_t count);
// A box header of 8 bytes: a 32-bit size and the type.
TagResult WriteHeaderAt(ByteStream& stream, uint64_t position, uint32_t size, BoxType type);

// Reads [from, to) into memory. TagResultInvalidData for a reversed or over-long stretch,
// TagResultOutOfMemory when the buffer cannot be had.
TagResult Hold(ByteStream& stream, uint64_t from, uint64_t to, Held& held);

// Every byte from `from` to the end moves so that it starts at `to`; the stream grows or
// shrinks by the difference. Costs bounded memory whatever the length of the rest.
TagResult MoveTail(ByteStream& stream, uint64_t from, uint64_t to);

TagResult Flush(ByteStream& stream);

// The size of a box as a 32-bit count; TagResultInvalidData when it does not fit.
TagResult Size32(const Atom& box, uint32_t& size);

// Sign-extends a growth of up to 31 bits into a size change; TagResultInvalidData above that.
TagResult Delta32(int64_t change, int32_t& delta);

// The first child of parent of the type, walking from FirstChild(skip); none when the walk
// ends without one.
Atom* FirstChildOfType(Atom& parent, uint32_t skip, BoxType type);

// True when the children of the box, read from FirstChild(skip), reach exactly to its end:
// no bytes behind the last child and no walk cut short by a malformed child.
bool ChildrenFill(Atom& box, uint32_t skip);

}  // namespace mp4tag::steps
