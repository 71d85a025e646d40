#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "mp4/io/ApplyPlan.h"
#include "mp4/io/ByteStream.h"
#include "mp4/io/InPlace.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

// A view of a base stream that keeps every change in memory: writes, size changes and tail
// moves are recorded, reads see the changed bytes, and the base is not touched until Apply.
// A commit runs against this view and applies it only once every step has succeeded, so a
// failed commit leaves the file as it was. A tail move costs a few bookkeeping entries, not a
// copy, so the memory held is the bytes written plus a small table.
class PendingStream final : public ByteStream {
  public:
    explicit PendingStream(ByteStream& base);
    ~PendingStream() override;

    int64_t GetSize() override;
    TagResult SetSize(int64_t newSize) override;
    TagResult ReadAt(uint64_t offset, std::span<uint8_t> bytes) override;
    TagResult WriteAt(uint64_t offset, std::span<const uint8_t> bytes) override;
    // Nothing reaches the base before Apply, so there is nothing to hand on.
    TagResult Flush() override;
    TagResult MoveTail(uint64_t from, uint64_t to) override;
    // The moved bytes are read straight into the written stretch's place in a block.
    TagResult WriteAndMove(uint64_t at, std::span<const WritePart> parts, uint64_t from,
                           uint32_t length) override;
    // Handed on while the view up to `until` is still the base's bytes at the same offsets (a
    // commit's walk, before it writes): the base reads no further than the walk needs.
    void ExpectReadsBefore(uint64_t until) override;

    // True when the view differs from the base: Apply would write something.
    bool HasChanges() const;
    // True once a read of the base has failed: what was built on the view may rest on bytes
    // that were never seen, so Apply refuses (TagResultIoError) and writes nothing.
    bool BaseFailed() const { return baseFailed; }
    // Writes the recorded changes into the base, moving its bytes in chunks of at most
    // chunkSize, sets its size and flushes it (ApplyInPlace: a rollback record in the file,
    // rollback on any failing step). Refuses (TagResultInvalidData) before writing anything if the
    // changes cannot be carried out in place, for instance when the base became shorter than the
    // bytes the view takes from it, and (TagResultIoError) when a read of the base failed since the
    // view was made. Any failing base operation gives TagResultIoError with the base rolled
    // back. After success the view shows the base again with no changes recorded.
    TagResult Apply(uint32_t chunkSize, const ApplyOptions& options, Failure& failure);
    TagResult Apply(uint32_t chunkSize = kDefaultChunkSize);
    // What Apply would do, before it does it.
    ApplyPlan Plan(uint32_t chunkSize) const;

    static constexpr uint32_t kDefaultChunkSize = 1u << 20;

    // Counters for measurements: bytes read from and written to the base.
    uint64_t BaseBytesRead() const { return baseBytesRead; }
    uint64_t BaseBytesWritten() const { return baseBytesWritten; }
    // Number of stretches the view is made of; a measure of the bookkeeping held.
    size_t PieceCount() const { return pieces.size(); }
    // Bytes of written data held in memory.
    uint64_t HeldBytes() const;

  private:
    // One stretch of the view: either bytes of the base from baseOffset, bytes of a block of
    // written data from blockOffset, or zeros.
    struct Piece {
        enum class Source : uint8_t { Base, Buffer, Zero };
        Source source = Source::Base;
        int64_t length = 0;
        int64_t baseOffset = 0;
        uint32_t block = 0;
        int64_t blockOffset = 0;
    };
    // Written bytes are appended to blocks that never reallocate, so pieces can point into them.
    struct Block {
        std::unique_ptr<uint8_t[]> bytes;
        int64_t used = 0;
        int64_t capacity = 0;
    };
    using PieceMap = std::map<int64_t, Piece>;

    static Piece Advanced(const Piece& piece, int64_t by);
    static bool Continues(const Piece& first, const Piece& second);

    void Reset(int64_t baseLength);
    void SplitAt(int64_t at);
    void CutAt(int64_t at);
    void Extend(int64_t to);
    void Place(int64_t at, const Piece& piece);
    void MergeAround(PieceMap::iterator it);
    void ShiftFrom(int64_t from, int64_t delta);
    bool OverwriteInPlace(int64_t at, std::span<const uint8_t> bytes);
    // True when [at, at + count) lies inside one stretch of written bytes.
    bool WrittenBefore(int64_t at, uint64_t count) const;
    bool Store(std::span<const uint8_t> bytes, Piece& piece);
    // Room for `count` written bytes at the end of a block, described by piece; nullptr when
    // there is no memory.
    uint8_t* Reserve(uint32_t count, Piece& piece);
    bool ReadPiece(const Piece& piece, int64_t skip, uint8_t* out, uint32_t count);

    bool FitsBase() const;

    ByteStream& base;
    PieceMap pieces;  // keyed by position in the view; they cover [0, extent) without gaps
    std::vector<Block> blocks;
    int64_t baseSize = 0;  // length of the base the pieces refer to
    int64_t extent = 0;    // what Apply makes the length of the base
    int64_t size = 0;      // the cached size GetSize reports
    uint64_t baseBytesRead = 0;
    uint64_t baseBytesWritten = 0;
    bool baseFailed = false;
};

}  // namespace mp4tag
