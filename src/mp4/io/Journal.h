#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mp4/io/ApplyPlan.h"
#include "platform/File.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

class ByteStream;
class FileStream;

// The rollback journal of one commit: what puts the original file back whatever moment the
// commit was stopped at. It holds the plan's moves and lengths, the original bytes no moved
// copy keeps, how far the moves got (one number over all moves), and the one chunk in flight
// whose destination overlaps bytes not yet copied elsewhere, so that a write cut short loses
// nothing. It also records what identifies the file (its volume and index, its length, a
// checksum of stretches the commit never writes), so that it is applied to no other file.
//
// The journal lives beside the file under platform::File::JournalPathFor, or, where the folder
// takes no new file, in memory only: the commit then still rolls back in the process.
class Journal final {
  public:
    // An overwritten stretch and its original bytes, kept inside the journal's header.
    struct Saved {
        FileRange range;
        const uint8_t* bytes = nullptr;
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

    Journal() = default;
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Takes from the file, before anything is written, what the plan destroys and what
    // identifies the file.
    TagResult Capture(ByteStream& base, const ApplyPlan& plan,
                      const platform::FileIdentity& identity);
    // Writes the journal beside filePath and waits for the disk unless sync is off. A folder
    // that refuses the new file leaves the journal in memory (TagResultOk); any other failure
    // is TagResultIoError with the failure kept.
    TagResult Create(const std::u16string& filePath, bool sync, Failure& failure);
    // Records the progress of the moves, and the chunk about to be written.
    TagResult SetProgress(uint64_t progress);
    TagResult SetSlot(const Slot& slot);
    // Makes a slot no longer count: every chunk written without one drops the last, so that
    // a later pass through the same progress never replays it.
    TagResult DropSlot();
    // Says (and with sync makes sure the disk says) that every byte of the commit is written
    // but the last cut of a shrinking file: from then on the commit is finished, not undone.
    TagResult MarkComplete(bool complete, bool sync);
    bool Complete() const { return complete; }
    // The journal stays on the disk when the commit is done; the next open finishes it.
    void KeepOnDisk() { keep = true; }
    // Removes the journal once the file is complete or rolled back; sync makes the removal
    // itself durable.
    TagResult Remove(bool sync, Failure& failure);
    bool OnDisk() const { return stream != nullptr; }

    // Reads the journal beside filePath, for update unless only asked whether it applies:
    // TagResultNotFound when there is none, TagResultInvalidData when it is torn or not a
    // journal.
    TagResult Load(const std::u16string& filePath, bool forUpdate = true);
    // True when the journal was written for this file as it stands.
    bool Belongs(FileStream& file);

    const ApplyPlan& Plan() const { return plan; }
    const std::vector<Saved>& SavedBytes() const { return saved; }
    uint64_t Progress() const { return progress; }
    const Slot& InFlight() const { return slot; }

  private:
    size_t SavedFrom() const;
    uint64_t HeaderLength() const;
    void EncodeHeader(size_t length);
    // The progress record: where the one for the current sequence number goes, and its bytes
    // (kStateLength of them).
    int64_t RecordAt() const;
    void EncodeRecord(uint8_t* record) const;
    bool DecodeHeader();
    TagResult ReadState(FileStream& journal);
    static uint32_t Fingerprint(ByteStream& stream, const std::vector<FileRange>& ranges, bool& ok);
    bool ProbesMatch(ByteStream& file) const;

    // The first chunk of every move, as a checksum: a move the progress calls begun must have
    // it at its destination, one not begun at its source. A file put back by other means
    // (a copy over it) fails this and is left alone.
    struct Probe {
        int64_t at = 0;  // where the chunk starts in the original
        int64_t length = 0;
        uint32_t checksum = 0;
    };
    std::vector<Probe> probes;
    ApplyPlan plan;  // without the new bytes
    platform::FileIdentity identity;
    uint32_t fingerprint = 0;
    std::vector<Saved> saved;
    // The header as written or read, the saved bytes inside it; when written, with room for
    // the first progress record behind it.
    std::vector<uint8_t> image;
    uint64_t progress = 0;
    uint64_t sequence = 0;  // of the last progress record
    bool complete = false;
    bool keep = false;
    Slot slot;
    std::vector<uint8_t> slotBytes;  // a loaded slot's bytes
    std::unique_ptr<FileStream> stream;
    std::u16string path;
    int64_t stateAt = 0;
};

}  // namespace mp4tag
