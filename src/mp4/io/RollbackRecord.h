#pragma once

// The rollback record: what a commit in place leaves inside the file it changes, so that
// whoever next opens the file can end the commit as the original or as the complete result,
// whatever moment it was stopped at.
//
// WHERE IT LIVES
// Past the file's original end S, as one top-level box that runs to the file's end E, with a
// fixed footer in the last bytes. The commit's last step cuts the file to its new length, which
// removes the record. Being inside the file, a record can be planted only by someone who can
// write the file, goes wherever the file goes (renames, links, copies), is found from the open
// file itself (never by a name, never through a link), and needs no folder write.
//
// LAYOUT (numbers big-endian; offsets from the box start S unless said otherwise)
//
//   head, at S (kHeadLength bytes), only when the file does not grow (a growing file's new
//   bytes start at S: zeros stand there instead)
//   | at | bytes | field                                                                 |
//   |  0 |   4   | 1: the size follows the type                                          |
//   |  4 |   4   | 'free': other readers skip the box                                    |
//   |  8 |   8   | E - S                                                                 |
//   | 16 |   8   | kHeadMagic "MP4TAGRH"                                                 |
//   | 24 |  40   | zeros                                                                 |
//
//   zeros up to B = max(new length, S + kHeadLength): where a growing commit moves bytes to
//
//   body, at B (H bytes)
//   | at | bytes | field                                                                 |
//   |  0 |   4   | kVersion                                                              |
//   |  4 |   4   | H, the body's length, its checksum included                           |
//   |  8 |   8   | commit id: this commit's number, repeated in every progress and slot  |
//   | 16 |   8   | S, the original length                                                |
//   | 24 |   8   | the new length                                                        |
//   | 32 |   8   | B                                                                     |
//   | 40 |   8   | run: the length the moves are copied in (0 without moves)             |
//   | 48 |   8   | slot room: the run, when a move is too short for pieces; else 0       |
//   | 56 |  16   | owner's boot id (zeros where the system has none)                     |
//   | 72 |   8   | owner's process id                                                    |
//   | 80 |   8   | owner's start time                                                    |
//   | 88 |   4   | fingerprint: CRC-32 of the first kFingerprintBytes of up to           |
//   |    |       | kFingerprintRanges stretches that nothing ever writes                 |
//   | 92 |   4   | move count m, then m x 24: from, to, length                           |
//   |    |   4   | unchanged count u, then u x 16: at, length                            |
//   |    |   4   | saved count s, then each: at (8), length n (8), the n original bytes  |
//   |    |   4   | written count w, then w x 20: at, length, CRC-32 of the new bytes     |
//   |    |   4   | CRC-32 of the body up to here                                         |
//
//   progress, at P = B + H rounded up to kSector, two copies kSector apart (kProgressLength)
//   | at | bytes | field                                                                 |
//   |  0 |   8   | progress: bytes of the moves copied, over all moves in their order    |
//   |  8 |   8   | sequence number; the copy with the higher one counts                  |
//   | 16 |   4   | direction: kForward or kBack                                          |
//   | 20 |   8   | commit id                                                             |
//   | 28 |   4   | CRC-32 of the 28 bytes before                                         |
//
//   slot, at P + 2 x kSector, only with slot room: a header (kSlotHeaderLength) and the room
//   | at | bytes | field                                                                 |
//   |  0 |   8   | commit id                                                             |
//   |  8 |   8   | progress before the chunk                                             |
//   | 16 |   8   | progress after it                                                     |
//   | 24 |   8   | where the chunk goes                                                  |
//   | 32 |   4   | its length                                                            |
//   | 36 |   4   | CRC-32 of the 36 bytes before                                         |
//   | 64 |  ...  | the chunk's bytes                                                     |
//
//   footer, the last kFooterLength bytes of the file, written first
//   | at | bytes | field                                                                 |
//   |  0 |   8   | kFooterMagic "MP4TAGRF"                                               |
//   |  8 |   8   | S                                                                     |
//   | 16 |   8   | B                                                                     |
//   | 24 |   4   | H                                                                     |
//   | 28 |   4   | CRC-32 of the 28 bytes before                                         |
//
// INVARIANTS
//  1. No byte below S changes before the whole record is written (and, with syncs, on the
//     disk). The footer is written first, at E - kFooterLength: from the first write on, the
//     file ends in the footer, or, should that write be cut short, in its first
//     kFooterStartLength bytes, which name S. Then one write of the head (or B), the body, the
//     first progress, the slot's room and the footer again, so that whichever of the two
//     writes the disk keeps after a power cut, the file ends in a footer; the footer never
//     straddles a sector. Last the zeros up to B (the room a growing file moves into,
//     allocated now so that a full disk shows before anything changes).
//  2. A file whose last kFooterLength bytes are a footer (its checksum holding, S, B and H
//     inside the file) holds a record: whole when the body's checksum holds and its layout
//     ends exactly at the file's end, cut short otherwise. A file that ends in the first part
//     of a footer holds a record cut short. A record cut short changed nothing: the file is
//     cut back to S.
//  3. A record is applied only when its body's checksum holds, its S, B and H agree with the
//     footer and the length, and its fingerprint matches the file: a record of another state
//     of the file is left alone.
//  4. Between two writes of the moves, every original byte is in place, at its new place, or in
//     the slot, and the progress says which: writes that returned are kept in order when the
//     process dies, so a progress or slot that reads whole is true. A run whose destination
//     overlaps its source is written in pieces no longer than the move's distance, each
//     followed by its progress, so that no piece overwrites a byte not yet at its new place;
//     only a move by less than ApplyPlan::ShortestPiece writes its runs through the slot.
//  5. The record is removed only by the cut that ends the commit: to the new length once every
//     move is done and every written stretch holds its new bytes, or to S once every original
//     byte is back.
//  6. Recovery writes only bytes the record already holds or that are already in the file, and
//     records its direction before it moves anything: stopped anywhere, it is taken up again
//     and ends the same.
//
// STATES (ApplyInPlace moves a commit through them, RecoverFile ends any it finds)
//   none --write--> forward --moves, new bytes, sync--> done --cut to new length--> none
//   forward --a step fails, or found unfinished--> back --undo, sync--> undone --cut to S--> none
//   cut short (a footer without a whole body, or part of a footer) --cut to S--> none
// A forward record whose moves are done and whose written stretches all hold their new bytes
// is done: its commit is finished, not undone, so a cut lost to a power cut costs nothing.

#include <cstdint>
#include <memory>
#include <vector>

#include "mp4/io/ApplyPlan.h"
#include "platform/Process.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

class ByteStream;
class FileStream;

class RollbackRecord final {
  public:
    // An overwritten stretch and its original bytes.
    struct Saved {
        FileRange range;
        const uint8_t* bytes = nullptr;
    };
    // A stretch the commit writes and the checksum of what it writes there.
    struct Written {
        FileRange range;
        uint32_t checksum = 0;
    };
    // A write of `length` bytes at `target` that takes the progress from `before` to `after`.
    struct Slot {
        bool valid = false;
        uint64_t before = 0;
        uint64_t after = 0;
        int64_t target = 0;
        uint32_t length = 0;
        const uint8_t* bytes = nullptr;
    };
    enum class Direction : uint32_t { Forward = 0, Back = 1 };
    enum class Found : uint8_t { None, Torn, Whole };

    static constexpr uint32_t kHeadLength = 64;
    static constexpr uint32_t kFooterLength = 32;
    // The part of a footer that names S: what a footer cut short must keep to be known.
    static constexpr uint32_t kFooterStartLength = 16;

    RollbackRecord() = default;
    RollbackRecord(const RollbackRecord&) = delete;
    RollbackRecord& operator=(const RollbackRecord&) = delete;

    // Takes from the base, before anything is written, what the plan destroys, what it writes
    // and what identifies the file.
    TagResult Capture(ByteStream& base, const ApplyPlan& plan);
    // Writes the record into the file past its end (invariant 1) and, with sync, waits for the
    // disk. On failure `step` says which part failed, and the file may be longer: cut to
    // Start(), it is the original again.
    TagResult WriteInto(FileStream& file, bool sync, FailureStep& step);
    // True once the record is in the file: the progress and slot go there too.
    bool InFile() const { return stream != nullptr; }
    TagResult SetProgress(uint64_t progress);
    TagResult SetSlot(const Slot& slot);
    // A chunk written without a slot drops the last, so a later pass through the same progress
    // never replays it.
    TagResult DropSlot();
    // From here on the commit is undone, never finished; with sync the disk says so first.
    TagResult MarkBack(bool sync);

    // Looks for a record in the file (invariants 2 and 3). Torn: only Start() is known.
    Found Find(FileStream& file);
    // True when the record was made for the file as it stands.
    bool Fits(ByteStream& file);
    // True when the commit is done (its moves and new bytes all there): it is finished.
    bool Done(ByteStream& file);

    const ApplyPlan& Plan() const { return plan; }
    const std::vector<Saved>& SavedBytes() const { return saved; }
    uint64_t Progress() const { return progress; }
    const Slot& InFlight() const { return slot; }
    Direction Heading() const { return direction; }
    const platform::ProcessStamp& Owner() const { return owner; }
    // S: where the record starts, the file's original length.
    int64_t Start() const { return plan.oldSize; }

    // One read of the file's last bytes: Whole when they are a footer, Torn when they are the
    // first part of one, None otherwise.
    static Found LookAtEnd(ByteStream& file);

  private:
    struct Footer {
        int64_t start = 0;
        int64_t body = 0;
        uint32_t length = 0;
    };
    static bool DecodeFooter(const uint8_t* bytes, int64_t size, Footer& footer);
    static bool EndsInFooterStart(const uint8_t* last, int64_t size, int64_t& start);

    uint64_t BodyLength() const;
    size_t SavedFrom() const;
    int64_t ProgressAt() const;
    int64_t SlotAt() const;
    int64_t End() const;
    void EncodeBody();
    bool DecodeBody();
    void EncodeProgress(uint8_t* record) const;
    TagResult WriteProgress();
    TagResult ReadState(ByteStream& file);
    bool ReadSlot(ByteStream& file);

    ApplyPlan plan;  // without the new bytes
    int64_t body = 0;
    int64_t slotRoom = 0;
    uint64_t commitId = 0;
    platform::ProcessStamp owner;
    uint32_t fingerprint = 0;
    std::vector<Saved> saved;
    std::vector<Written> written;
    std::vector<uint8_t> image;  // the body as written or read, the saved bytes inside it
    uint64_t progress = 0;
    uint64_t sequence = 0;
    Direction direction = Direction::Forward;
    Slot slot;
    std::vector<uint8_t> slotBytes;
    FileStream* stream = nullptr;
};

}  // namespace mp4tag
