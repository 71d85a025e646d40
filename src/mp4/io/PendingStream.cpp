/*
 * Gathers edits to a base stream in memory and writes them into the base when Apply is called. The
 * view is a map from offset to piece, each piece standing for a run of base bytes, of zeros or of
 * bytes held in the blocks. The pieces tile the range from 0 to extent without gaps. Edits split
 * pieces at their borders, then erase, shift or insert, and merge neighbours again. Apply turns
 * the map into a plan, has ApplyInPlace carry it out, and restarts from a view equal to the base.
 * size is the length reported to callers, extent the end of the bytes held; writes grow only
 * extent.
 */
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

// Memory from the aligned operator new must go back through the aligned operator delete with the
// same alignment, which the default deleter would not do.
struct AlignedDelete {
    void operator()(uint8_t* bytes) const { ::operator delete(bytes, kChunkAlignment); }
};
using ChunkBuffer = std::unique_ptr<uint8_t, AlignedDelete>;

// Written bytes are gathered in blocks of at least this size, so many small writes share one
// allocation.
constexpr int64_t kBlockSize = int64_t{1} << 16;

}  // namespace

// A negative length from the base counts as empty: the view then starts with no pieces and an
// extent of 0.
PendingStream::PendingStream(ByteStream& base) : base(base) {
    Reset(std::max<int64_t>(base.GetSize(), 0));
}

PendingStream::~PendingStream() = default;

int64_t PendingStream::GetSize() {
    return size;
}

// Compares with extent, not size, since writes may have gone past size. With size 100 and 50 bytes
// written at 100, SetSize(150) keeps those bytes and only size changes, SetSize(100) drops them,
// and SetSize(200) adds 50 zeros.
TagResult PendingStream::SetSize(int64_t newSize) {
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

TagResult PendingStream::ReadAt(uint64_t offset, std::span<uint8_t> bytes) {
    if (bytes.empty())
        return TagResultOk;
    if (offset > kMaxStreamPosition)
        return TagResultInvalidData;
    const auto at = static_cast<int64_t>(offset);
    const auto count = static_cast<int64_t>(bytes.size());
    // Bounded by extent, so bytes written past size can be read back. Subtracting avoids an
    // overflow of at + count, and a stretch running past the end fails before a byte is copied.
    if (at >= extent || count > extent - at)
        return TagResultIoError;
    int64_t done = 0;
    // The piece holding at is the last one starting at or before it, which exists because the
    // first piece starts at 0. With pieces 0 to 40 and 40 to 100, reading 20 bytes at 30 takes 10
    // at skip 30, then 10 at skip 0.
    auto it = std::prev(pieces.upper_bound(at));
    while (done < count) {
        const int64_t skip = at + done - it->first;
        const auto n = static_cast<uint32_t>(std::min(count - done, it->second.length - skip));
        if (!ReadPiece(it->second, skip, bytes.data() + done, n))
            return TagResultIoError;
        done += n;
        ++it;
    }
    return TagResultOk;
}

TagResult PendingStream::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
    if (bytes.empty())
        return TagResultOk;
    if (offset > kMaxStreamPosition)
        return TagResultInvalidData;
    const auto at = static_cast<int64_t>(offset);
    if (OverwriteInPlace(at, bytes))
        return TagResultOk;
    // The bytes are stored before the map is touched, so a failed allocation leaves the view as it
    // was. The size test comes first because Store narrows the count to 32 bits.
    Piece piece;
    if (bytes.size() > std::numeric_limits<uint32_t>::max() ||
        at > std::numeric_limits<int64_t>::max() - static_cast<int64_t>(bytes.size()) ||
        !Store(bytes, piece))
        return TagResultIoError;
    // A write beyond the end fills the hole with zeros first, since Place needs at to be no
    // greater than extent: writing at 120 with extent 100 adds 20 zeros.
    if (at > extent)
        Extend(at);
    Place(at, piece);
    return TagResultOk;
}

// Succeeds without writing: the edits stay in memory until Apply.
TagResult PendingStream::Flush() {
    return TagResultOk;
}

// Moves everything from fromOffset up to size so that it starts at toOffset. With size 100, moving
// 40 to 30 drops bytes 30 to 39 and leaves 90; moving 40 to 60 puts 20 zeros at 40 and leaves 120.
TagResult PendingStream::MoveTail(uint64_t fromOffset, uint64_t toOffset) {
    if (fromOffset > kMaxStreamPosition || toOffset > kMaxStreamPosition)
        return TagResultInvalidData;
    const auto from = static_cast<int64_t>(fromOffset);
    const auto to = static_cast<int64_t>(toOffset);
    if (from > size)
        return TagResultIoError;
    if (to > std::numeric_limits<int64_t>::max() - (size - from))
        return TagResultInvalidData;
    // Bytes written past the cached size do not belong to the tail.
    if (extent > size)
        CutAt(size);
    const int64_t newSize = to + (size - from);
    if (to < from) {
        SplitAt(to);
        SplitAt(from);
        // The dropped stretch must be erased before the shift, or the moved pieces would meet keys
        // that are still taken.
        pieces.erase(pieces.lower_bound(to), pieces.lower_bound(from));
        ShiftFrom(from, to - from);
        // Undoing an earlier insertion joins the base pieces again here, so the view can return to
        // a single piece that HasChanges sees as unchanged. Nothing is found when the tail was
        // empty.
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
    return TagResultOk;
}

// The moved bytes are read before anything is placed, so they are the view's bytes before the
// call wherever they overlap the stretch; the whole stretch becomes one piece, as the same
// writes one after the other would.
TagResult PendingStream::WriteAndMove(uint64_t at, std::span<const WritePart> parts, uint64_t from,
                                      uint32_t length) {
    uint64_t total = length;
    for (const WritePart& part : parts)
        total += part.length;
    if (total == 0)
        return TagResultOk;
    if (at > kMaxStreamPosition || from > kMaxStreamPosition)
        return TagResultInvalidData;
    // A stretch written before is rewritten in its place (the moved bytes may be its own), so
    // that resizing one item after another holds no more memory.
    if (WrittenBefore(static_cast<int64_t>(at), total))
        return ByteStream::WriteAndMove(at, parts, from, length);
    Piece piece;
    uint8_t* room = nullptr;
    if (total > std::numeric_limits<uint32_t>::max() || at > kMaxStreamPosition - total ||
        (room = Reserve(static_cast<uint32_t>(total), piece)) == nullptr)
        return TagResultIoError;
    const uint64_t written = total - length;
    // The moved bytes go behind the parts: with 8 bytes of parts and a length of 100, they land at
    // room + 8 in a piece of 108. A failed read returns before the map changes; the reserved room
    // just stays unused in its block.
    if (length != 0)
        MP4TAG_TRY(ReadAt(from, {room + written, length}));
    uint8_t* out = room;
    for (const WritePart& part : parts) {
        if (part.length != 0)
            std::memcpy(out, part.bytes, part.length);
        out += part.length;
    }
    if (static_cast<int64_t>(at) > extent)
        Extend(static_cast<int64_t>(at));
    Place(static_cast<int64_t>(at), piece);
    return TagResultOk;
}

void PendingStream::ExpectReadsBefore(uint64_t until) {
    if (pieces.empty())
        return;
    // The hint is in view offsets, so it is passed on only where these equal base offsets: up to
    // the end of an unmoved first piece, or for any value while nothing has changed.
    const auto& [at, first] = *pieces.begin();
    const bool sameAsBase = at == 0 && first.source == Piece::Source::Base && first.baseOffset == 0;
    if (sameAsBase && (until <= static_cast<uint64_t>(first.length) || !HasChanges()))
        base.ExpectReadsBefore(until);
}

// Compares positions, not contents: writing bytes equal to the base's own still counts as a
// change. The extent test catches a cut at the end, which leaves the remaining base pieces in
// place.
bool PendingStream::HasChanges() const {
    if (extent != baseSize)
        return true;
    for (const auto& [at, piece] : pieces) {
        if (piece.source != Piece::Source::Base || piece.baseOffset != at)
            return true;
    }
    return false;
}

// Counts the bytes handed out from the blocks, including those whose piece was since overwritten
// or cut off, as blocks are freed only by Reset. Unused capacity is not counted.
uint64_t PendingStream::HeldBytes() const {
    uint64_t held = 0;
    for (const Block& block : blocks)
        held += static_cast<uint64_t>(block.used);
    return held;
}

TagResult PendingStream::Apply(uint32_t chunkSize, const ApplyOptions& options, Failure& failure) {
    // Set by ReadPiece when a base read fails. Reset does not clear it, so after one such failure
    // Apply refuses before touching the base.
    if (baseFailed)
        return TagResultIoError;
    if (!HasChanges())
        return TagResultOk;
    if (!FitsBase())
        return TagResultInvalidData;
    const ApplyPlan plan = Plan(chunkSize);
    // Page-aligned: the kernel copies an unaligned buffer against the file's pages much slower
    // in some layouts. One chunk serves base moves and zeros; written bytes go out straight
    // from their blocks.
    const ChunkBuffer chunk(static_cast<uint8_t*>(
        ::operator new(static_cast<size_t>(plan.moveChunk), kChunkAlignment, std::nothrow)));
    if (!chunk)
        return TagResultOutOfMemory;
    MP4TAG_TRY(ApplyInPlace(base, plan, chunk.get(), options, failure));
    for (const PlanMove& move : plan.moves)
        baseBytesRead += static_cast<uint64_t>(move.length);
    baseBytesWritten += static_cast<uint64_t>(plan.MovedBytes());
    for (const PlanWrite& write : plan.writes)
        baseBytesWritten += static_cast<uint64_t>(write.length);
    const int64_t viewSize = size;
    // Must follow ApplyInPlace, because the plan's writes point into the blocks freed here. Reset
    // also sets size to extent, so the reported length is saved and put back.
    Reset(extent);
    size = viewSize;
    return TagResultOk;
}

TagResult PendingStream::Apply(uint32_t chunkSize) {
    Failure failure;
    return Apply(chunkSize, ApplyOptions{}, failure);
}

// Sorts the pieces into moves, writes, unchanged and dropped stretches. The writes hold pointers
// into the blocks, so the plan is good only until the blocks are freed.
ApplyPlan PendingStream::Plan(uint32_t chunkSize) const {
    ApplyPlan plan;
    plan.oldSize = base.GetSize();
    plan.newSize = extent;
    // Starting at 1 keeps the chunk from being empty when no piece needs it; otherwise the chunk
    // is no larger than the longest stretch it has to serve.
    int64_t largest = 1;
    for (const auto& [at, piece] : pieces) {
        if (piece.source != Piece::Source::Buffer && at != piece.baseOffset)
            largest = std::max(largest, piece.length);
    }
    plan.writeChunk = std::max<uint32_t>(chunkSize, 1);
    plan.moveChunk = std::min(plan.writeChunk, largest);
    // Bytes that move up are copied from the right, bytes that move down from the left, so no
    // source is overwritten before it is read.
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        // All upward moves come before the downward ones. An upward piece cannot hit the source of
        // a downward piece behind it: it ends at or before that piece's destination, which lies
        // below its source.
        if (it->second.source == Piece::Source::Base && it->first > it->second.baseOffset)
            plan.moves.push_back({it->second.baseOffset, it->first, it->second.length});
    }
    int64_t kept = 0;  // the end of the base bytes taken so far, in base order
    for (const auto& [at, piece] : pieces) {
        if (piece.source == Piece::Source::Base) {
            if (at < piece.baseOffset)
                plan.moves.push_back({piece.baseOffset, at, piece.length});
            if (at == piece.baseOffset)
                plan.unchanged.push_back({at, piece.length});
            // A jump in base offsets is a stretch the view no longer holds: base pieces 0 to 40
            // and 50 to 100 give a dropped stretch of 10 at 40.
            if (piece.baseOffset > kept)
                plan.dropped.push_back({kept, piece.baseOffset - kept});
            kept = piece.baseOffset + piece.length;
        } else if (piece.source == Piece::Source::Zero && at < plan.oldSize) {
            // Past the old end the room made for the moves (or the rollback record's zeros)
            // already holds zeros.
            plan.writes.push_back({at, std::min(piece.length, plan.oldSize - at), nullptr});
        } else if (piece.source == Piece::Source::Buffer) {
            plan.writes.push_back(
                {at, piece.length, blocks[piece.block].bytes.get() + piece.blockOffset});
        }
    }
    if (plan.oldSize > kept)
        plan.dropped.push_back({kept, plan.oldSize - kept});
    return plan;
}

// What is left of a piece after its first bytes. Zeros have no position to advance, so only their
// length changes.
PendingStream::Piece PendingStream::Advanced(const Piece& piece, int64_t by) {
    Piece rest = piece;
    rest.length -= by;
    if (piece.source == Piece::Source::Base)
        rest.baseOffset += by;
    if (piece.source == Piece::Source::Buffer)
        rest.blockOffset += by;
    return rest;
}

// True when second goes on exactly where first ends in the same source. Two 8-byte writes stored
// back to back in one block therefore become one 16-byte piece, and a single write in the plan.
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

// Makes a piece border at the given offset without changing the view's bytes. A base piece of 100
// at 0 split at 40 leaves 40 bytes there and a piece of 60 at 40 with base offset 40. At 0, at the
// end or beyond, there is nothing to split.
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

// Callers make sure that to is greater than extent; otherwise a piece of no length would enter the
// map.
void PendingStream::Extend(int64_t to) {
    Piece zeros;
    zeros.source = Piece::Source::Zero;
    zeros.length = to - extent;
    auto it = pieces.emplace_hint(pieces.end(), extent, zeros);
    extent = to;
    MergeAround(it);
}

// Splitting at both ends first means the erase removes whole pieces only. Where the new piece runs
// past extent, the second split does nothing and the pieces up to the end go.
void PendingStream::Place(int64_t at, const Piece& piece) {
    const int64_t end = at + piece.length;
    SplitAt(at);
    SplitAt(end);
    pieces.erase(pieces.lower_bound(at), pieces.lower_bound(end));
    auto it = pieces.emplace(at, piece).first;
    extent = std::max(extent, end);
    MergeAround(it);
}

// Joins to the left first, then to the right, so a piece that fits both neighbours ends as one
// with them. The node passed in may be erased, so callers must not use their iterator afterwards.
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
    // The iterator steps on before its node is extracted, since extraction takes that node out of
    // the map being walked.
    while (it != pieces.end()) {
        auto node = pieces.extract(it++);
        node.key() += delta;
        moved.insert(moved.end(), std::move(node));
    }
    // merge leaves behind nodes whose key is already present, and they would be lost with moved;
    // the target range must therefore be free of pieces.
    pieces.merge(moved);
}

bool PendingStream::Store(std::span<const uint8_t> bytes, Piece& piece) {
    uint8_t* room = Reserve(static_cast<uint32_t>(bytes.size()), piece);
    if (room == nullptr)
        return false;
    std::memcpy(room, bytes.data(), bytes.size());
    return true;
}

// Takes room from the last block only. If 536 bytes are left there and 1000 are asked for, a new
// block is begun and the 536 stay unused; a request above kBlockSize gets a block of its own size.
// On failure piece is unchanged.
uint8_t* PendingStream::Reserve(uint32_t count, Piece& piece) {
    if (blocks.empty() || blocks.back().capacity - blocks.back().used < count) {
        Block block;
        block.capacity = std::max<int64_t>(kBlockSize, count);
        block.bytes.reset(new (std::nothrow) uint8_t[block.capacity]);
        if (!block.bytes)
            return nullptr;
        blocks.push_back(std::move(block));
    }
    Block& last = blocks.back();
    piece.source = Piece::Source::Buffer;
    piece.length = count;
    // The piece keeps an index and an offset, which stay valid when the vector of blocks grows.
    piece.block = static_cast<uint32_t>(blocks.size() - 1);
    piece.blockOffset = last.used;
    last.used += count;
    return last.bytes.get() + piece.blockOffset;
}

bool PendingStream::OverwriteInPlace(int64_t at, std::span<const uint8_t> bytes) {
    // Rewriting bytes that were written before (size fields, counts) reuses their place in the
    // block, so repeated rewrites cost no memory. No two pieces share block bytes.
    if (!WrittenBefore(at, bytes.size()))
        return false;
    auto it = std::prev(pieces.upper_bound(at));
    const Piece& piece = it->second;
    const int64_t skip = at - it->first;
    std::memcpy(blocks[piece.block].bytes.get() + piece.blockOffset + skip, bytes.data(),
                bytes.size());
    return true;
}

// The whole stretch must lie in one written piece. With 10 written bytes at 50, 4 bytes at 55 fit
// in the 5 that remain, while 6 do not and get new room.
bool PendingStream::WrittenBefore(int64_t at, uint64_t count) const {
    if (at < 0 || at >= extent)
        return false;
    auto it = std::prev(pieces.upper_bound(at));
    const Piece& piece = it->second;
    const int64_t skip = at - it->first;
    return piece.source == Piece::Source::Buffer &&
           count <= static_cast<uint64_t>(piece.length - skip);
}

bool PendingStream::ReadPiece(const Piece& piece, int64_t skip, uint8_t* out, uint32_t count) {
    switch (piece.source) {
        case Piece::Source::Zero:
            std::memset(out, 0, count);
            return true;
        case Piece::Source::Buffer:
            std::memcpy(out, blocks[piece.block].bytes.get() + piece.blockOffset + skip, count);
            return true;
        // Only reads that reach the base count towards baseBytesRead; zeros and held bytes cost no
        // input.
        case Piece::Source::Base: {
            if (base.ReadAt(static_cast<uint64_t>(piece.baseOffset + skip), {out, count}) !=
                TagResultOk) {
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
        // Also checks the tiling itself: each piece must start where the one before ended, and the
        // last must end at extent.
        if (at != expected || piece.length <= 0)
            return false;
        if (piece.source == Piece::Source::Base) {
            // The base's length is asked anew, so a base that has become shorter since Reset is
            // refused. The length is compared by subtraction, after the offset is known to be in
            // range, so the sum cannot overflow.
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

}  // namespace mp4tag
