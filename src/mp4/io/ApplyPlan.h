#pragma once

#include <cstdint>
#include <vector>

namespace mp4tag {

// [at, at + length) of a file.
struct FileRange {
    int64_t at = 0;
    int64_t length = 0;
};

// Bytes of the original file that go from `from` to `to`.
struct PlanMove {
    int64_t from = 0;
    int64_t to = 0;
    int64_t length = 0;
};

// New bytes for [at, at + length); none: zeros.
struct PlanWrite {
    int64_t at = 0;
    int64_t length = 0;
    const uint8_t* bytes = nullptr;
};

// Everything a commit does to a file, known before its first byte changes: the moves in the
// order they are carried out (upward ones from the right, downward ones from the left, so no
// source is overwritten before it is copied), the new bytes, and what the original keeps.
struct ApplyPlan {
    int64_t oldSize = 0;
    int64_t newSize = 0;
    int64_t moveChunk = 1;   // largest piece of a move (and of zeros) written at once
    int64_t writeChunk = 1;  // largest piece of new bytes written at once
    std::vector<PlanMove> moves;
    std::vector<PlanWrite> writes;
    // Original bytes that no part of the new file takes (old items, old free space): the only
    // ones that cannot be rebuilt from a moved copy, so the rollback record keeps them.
    std::vector<FileRange> dropped;
    // Stretches that stay where they are; nothing of the commit ever writes them.
    std::vector<FileRange> unchanged;

    int64_t ReservedSize() const { return oldSize > newSize ? oldSize : newSize; }
    // A run of moveChunk bytes whose destination overlaps its source is written in pieces of
    // the move's distance, none shorter than this; a move by less writes its runs through the
    // rollback record's slot (ApplyInPlace).
    int64_t ShortestPiece() const { return moveChunk / 128 > 1 ? moveChunk / 128 : 1; }
    bool NeedsSlot(const PlanMove& move) const {
        const int64_t distance = move.to > move.from ? move.to - move.from : move.from - move.to;
        return distance < move.length && distance < ShortestPiece();
    }
    int64_t MovedBytes() const {
        int64_t total = 0;
        for (const PlanMove& move : moves)
            total += move.length;
        return total;
    }
};

}  // namespace mp4tag
