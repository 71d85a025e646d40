#include "mp4/io/PendingStream.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>

namespace mp4tag {
namespace {

constexpr std::align_val_t kChunkAlignment{4096};

struct AlignedDelete {
    void operator()(uint8_t* bytes) const { ::operator delete(bytes, kChunkAlignment); }
};
using ChunkBuffer = std::unique_ptr<uint8_t, AlignedDelete>;

// Written bytes are gathered in blocks of at least this size, so many small writes share one
// allocation.
constexpr int64_t kBlockSize = int64_t{1} << 16;

}  // namespace

PendingStream::PendingStream(ByteStream& base) : base(base) {
    Reset(std::max<int64_t>(base.GetSize(), 0));
}

PendingStream::~PendingStream() = default;

int64_t PendingStream::GetSize() {
    return size;
}

int32_t PendingStream::SetSize(const int64_t& newSize) {
    if (newSize < 0)
        return TagResultIoError;
    if (newSize < extent) {
        CutAt(newSize);
    } else if (newSize > extent) {
        Extend(newSize);
    }
    size = newSize;
    return TagResultOk;
}

void PendingStream::Read(void* buffer, uint32_t count, int32_t& err) {
    if (count == 0)
        return;
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    if (position < extent) {
        const int64_t wanted = std::min<int64_t>(count, extent - position);
        auto it = std::prev(pieces.upper_bound(position));
        while (done < wanted) {
            const int64_t skip = position + done - it->first;
            const auto n = static_cast<uint32_t>(std::min(wanted - done, it->second.length - skip));
            if (!ReadPiece(it->second, skip, out + done, n)) {
                position += done;
                err = TagResultIoError;
                return;
            }
            done += n;
            ++it;
        }
    }
    position += done;
    if (done < count)
        err = TagResultIoError;
}

void PendingStream::Write(const void* buffer, uint32_t count, int32_t& err) {
    if (count == 0)
        return;
    if (OverwriteInPlace(buffer, count))
        return;
    Piece piece;
    if (position > std::numeric_limits<int64_t>::max() - count || !Store(buffer, count, piece)) {
        err = TagResultIoError;
        return;
    }
    if (position > extent)
        Extend(position);
    Place(position, piece);
    position += count;
}

int64_t PendingStream::Tell(int32_t& err) {
    err = TagResultOk;
    return position;
}

void PendingStream::SetPosition(int64_t newPosition, int32_t& err) {
    if (newPosition < 0) {
        err = TagResultIoError;
        return;
    }
    position = newPosition;
    err = TagResultOk;
}

int32_t PendingStream::Flush() {
    return TagResultOk;
}

void PendingStream::MoveTail(int64_t from, int64_t to, int32_t& err) {
    if (from < 0 || to < 0 || from > size ||
        to > std::numeric_limits<int64_t>::max() - (size - from)) {
        err = TagResultIoError;
        return;
    }
    // Bytes written past the cached size do not belong to the tail.
    if (extent > size)
        CutAt(size);
    const int64_t newSize = to + (size - from);
    if (to < from) {
        SplitAt(to);
        SplitAt(from);
        pieces.erase(pieces.lower_bound(to), pieces.lower_bound(from));
        ShiftFrom(from, to - from);
        auto joint = pieces.find(to);
        if (joint != pieces.end())
            MergeAround(joint);
    } else if (to > from) {
        SplitAt(from);
        ShiftFrom(from, to - from);
        Piece gap;
        gap.source = Piece::Source::Zero;
        gap.length = to - from;
        MergeAround(pieces.emplace(from, gap).first);
    }
    extent = newSize;
    size = newSize;
}

bool PendingStream::HasChanges() const {
    if (extent != baseSize)
        return true;
    for (const auto& [at, piece] : pieces) {
        if (piece.source != Piece::Source::Base || piece.baseOffset != at)
            return true;
    }
    return false;
}

uint64_t PendingStream::HeldBytes() const {
    uint64_t held = 0;
    for (const Block& block : blocks)
        held += static_cast<uint64_t>(block.used);
    return held;
}

TagResult PendingStream::Apply(uint32_t chunkSize) {
    if (baseFailed)
        return TagResultIoError;
    if (!HasChanges())
        return TagResultOk;
    if (!FitsBase())
        return TagResultInvalidData;
    const int64_t oldSize = base.GetSize();
    int64_t largest = 1;
    for (const auto& [at, piece] : pieces) {
        if (piece.source != Piece::Source::Buffer && at != piece.baseOffset) {
            largest = std::max(largest, piece.length);
        }
    }
    // One chunk serves base moves and zeros; written bytes go out straight from their blocks.
    const int64_t requested = std::max<uint32_t>(chunkSize, 1);
    const int64_t chunkLength = std::min(requested, largest);
    // Page-aligned: the kernel copies an unaligned buffer against the file's pages much slower
    // in some layouts.
    const ChunkBuffer chunk(static_cast<uint8_t*>(
        ::operator new(static_cast<size_t>(chunkLength), kChunkAlignment, std::nothrow)));
    if (!chunk)
        return TagResultOutOfMemory;

    if (extent > oldSize && base.SetSize(extent) != 0)
        return TagResultIoError;
    // Bytes that move up are copied from the right, bytes that move down from the left, so no
    // source is overwritten before it is read.
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        if (it->second.source == Piece::Source::Base && it->first > it->second.baseOffset) {
            MP4TAG_TRY(MoveBasePiece(it->first, it->second, chunk.get(), chunkLength));
        }
    }
    for (const auto& [at, piece] : pieces) {
        if (piece.source == Piece::Source::Base && at < piece.baseOffset) {
            MP4TAG_TRY(MoveBasePiece(at, piece, chunk.get(), chunkLength));
        }
    }
    std::memset(chunk.get(), 0, static_cast<size_t>(chunkLength));
    for (const auto& [at, piece] : pieces) {
        if (piece.source == Piece::Source::Zero && at < oldSize) {
            // Past the old end the resize has already made zeros.
            const int64_t length = std::min(piece.length, oldSize - at);
            MP4TAG_TRY(WriteAt(at, chunk.get(), length, chunkLength, true));
        } else if (piece.source == Piece::Source::Buffer) {
            const uint8_t* bytes = blocks[piece.block].bytes.get() + piece.blockOffset;
            MP4TAG_TRY(WriteAt(at, bytes, piece.length, requested, false));
        }
    }
    if (extent < oldSize && base.SetSize(extent) != 0)
        return TagResultIoError;
    if (base.Flush() != 0)
        return TagResultIoError;
    const int64_t viewSize = size;
    Reset(extent);
    size = viewSize;
    return TagResultOk;
}

PendingStream::Piece PendingStream::Advanced(const Piece& piece, int64_t by) {
    Piece rest = piece;
    rest.length -= by;
    if (piece.source == Piece::Source::Base)
        rest.baseOffset += by;
    if (piece.source == Piece::Source::Buffer)
        rest.blockOffset += by;
    return rest;
}

bool PendingStream::Continues(const Piece& first, const Piece& second) {
    if (first.source != second.source)
        return false;
    switch (first.source) {
        case Piece::Source::Zero:
            return true;
        case Piece::Source::Base:
            return first.baseOffset + first.length == second.baseOffset;
        case Piece::Source::Buffer:
            return first.block == second.block &&
                   first.blockOffset + first.length == second.blockOffset;
    }
    return false;
}

void PendingStream::Reset(int64_t baseLength) {
    pieces.clear();
    blocks.clear();
    baseSize = baseLength;
    extent = baseLength;
    size = baseLength;
    if (baseLength > 0) {
        Piece whole;
        whole.length = baseLength;
        pieces.emplace(0, whole);
    }
}

void PendingStream::SplitAt(int64_t at) {
    if (at <= 0 || at >= extent)
        return;
    auto it = std::prev(pieces.upper_bound(at));
    if (it->first == at)
        return;
    const int64_t head = at - it->first;
    const Piece rest = Advanced(it->second, head);
    it->second.length = head;
    pieces.emplace_hint(std::next(it), at, rest);
}

void PendingStream::CutAt(int64_t at) {
    SplitAt(at);
    pieces.erase(pieces.lower_bound(at), pieces.end());
    extent = at;
}

void PendingStream::Extend(int64_t to) {
    Piece zeros;
    zeros.source = Piece::Source::Zero;
    zeros.length = to - extent;
    auto it = pieces.emplace_hint(pieces.end(), extent, zeros);
    extent = to;
    MergeAround(it);
}

void PendingStream::Place(int64_t at, const Piece& piece) {
    const int64_t end = at + piece.length;
    SplitAt(at);
    SplitAt(end);
    pieces.erase(pieces.lower_bound(at), pieces.lower_bound(end));
    auto it = pieces.emplace(at, piece).first;
    extent = std::max(extent, end);
    MergeAround(it);
}

void PendingStream::MergeAround(PieceMap::iterator it) {
    if (it != pieces.begin()) {
        auto before = std::prev(it);
        if (Continues(before->second, it->second)) {
            before->second.length += it->second.length;
            pieces.erase(it);
            it = before;
        }
    }
    auto after = std::next(it);
    if (after != pieces.end() && Continues(it->second, after->second)) {
        it->second.length += after->second.length;
        pieces.erase(after);
    }
}

void PendingStream::ShiftFrom(int64_t from, int64_t delta) {
    // The keys are changed on extracted nodes, so no piece is copied or reallocated.
    PieceMap moved;
    auto it = pieces.lower_bound(from);
    while (it != pieces.end()) {
        auto node = pieces.extract(it++);
        node.key() += delta;
        moved.insert(moved.end(), std::move(node));
    }
    pieces.merge(moved);
}

bool PendingStream::Store(const void* bytes, uint32_t count, Piece& piece) {
    if (blocks.empty() || blocks.back().capacity - blocks.back().used < count) {
        Block block;
        block.capacity = std::max<int64_t>(kBlockSize, count);
        block.bytes.reset(new (std::nothrow) uint8_t[block.capacity]);
        if (!block.bytes)
            return false;
        blocks.push_back(std::move(block));
    }
    Block& last = blocks.back();
    std::memcpy(last.bytes.get() + last.used, bytes, count);
    piece.source = Piece::Source::Buffer;
    piece.length = count;
    piece.block = static_cast<uint32_t>(blocks.size() - 1);
    piece.blockOffset = last.used;
    last.used += count;
    return true;
}

bool PendingStream::OverwriteInPlace(const void* bytes, uint32_t count) {
    // Rewriting bytes that were written before (size fields, counts) reuses their place in the
    // block, so repeated rewrites cost no memory. No two pieces share block bytes.
    if (position >= extent)
        return false;
    auto it = std::prev(pieces.upper_bound(position));
    const Piece& piece = it->second;
    const int64_t skip = position - it->first;
    if (piece.source != Piece::Source::Buffer || count > piece.length - skip)
        return false;
    std::memcpy(blocks[piece.block].bytes.get() + piece.blockOffset + skip, bytes, count);
    position += count;
    return true;
}

bool PendingStream::ReadPiece(const Piece& piece, int64_t skip, uint8_t* out, uint32_t count) {
    switch (piece.source) {
        case Piece::Source::Zero:
            std::memset(out, 0, count);
            return true;
        case Piece::Source::Buffer:
            std::memcpy(out, blocks[piece.block].bytes.get() + piece.blockOffset + skip, count);
            return true;
        case Piece::Source::Base: {
            int32_t err = 0;
            base.SetPosition(piece.baseOffset + skip, err);
            if (err == 0)
                base.Read(out, count, err);
            if (err != 0) {
                baseFailed = true;
                return false;
            }
            baseBytesRead += count;
            return true;
        }
    }
    return false;
}

bool PendingStream::FitsBase() const {
    // Every base piece must lie inside the base, and the base pieces must follow each other in
    // base order without sharing a byte: only then can they all be moved in place.
    const int64_t available = base.GetSize();
    int64_t expected = 0;
    int64_t baseEnd = 0;
    for (const auto& [at, piece] : pieces) {
        if (at != expected || piece.length <= 0)
            return false;
        if (piece.source == Piece::Source::Base) {
            if (piece.baseOffset < baseEnd || piece.baseOffset > available ||
                piece.length > available - piece.baseOffset) {
                return false;
            }
            baseEnd = piece.baseOffset + piece.length;
        }
        expected = at + piece.length;
    }
    return expected == extent;
}

TagResult PendingStream::MoveBasePiece(int64_t at, const Piece& piece, uint8_t* chunk,
                                       int64_t chunkSize) {
    if (at > piece.baseOffset) {
        // From the end backwards: the piece may overlap its own destination.
        for (int64_t remaining = piece.length; remaining > 0;) {
            const int64_t n = std::min(chunkSize, remaining);
            remaining -= n;
            MP4TAG_TRY(CopyChunk(piece.baseOffset + remaining, at + remaining, chunk, n));
        }
        return TagResultOk;
    }
    for (int64_t done = 0; done < piece.length;) {
        const int64_t n = std::min(chunkSize, piece.length - done);
        MP4TAG_TRY(CopyChunk(piece.baseOffset + done, at + done, chunk, n));
        done += n;
    }
    return TagResultOk;
}

TagResult PendingStream::CopyChunk(int64_t from, int64_t to, uint8_t* chunk, int64_t length) {
    int32_t err = 0;
    base.SetPosition(from, err);
    if (err == 0)
        base.Read(chunk, static_cast<uint32_t>(length), err);
    if (err != 0)
        return TagResultIoError;
    baseBytesRead += static_cast<uint64_t>(length);
    return WriteAt(to, chunk, length, length, false);
}

TagResult PendingStream::WriteAt(int64_t at, const uint8_t* bytes, int64_t length,
                                 int64_t chunkSize, bool repeat) {
    int32_t err = 0;
    base.SetPosition(at, err);
    for (int64_t done = 0; err == 0 && done < length;) {
        const int64_t n = std::min(chunkSize, length - done);
        base.Write(repeat ? bytes : bytes + done, static_cast<uint32_t>(n), err);
        if (err == 0)
            baseBytesWritten += static_cast<uint64_t>(n);
        done += n;
    }
    return err != 0 ? TagResultIoError : TagResultOk;
}

}  // namespace mp4tag
