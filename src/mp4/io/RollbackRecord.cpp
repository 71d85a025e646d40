/*
 * Makes the record that lets an interrupted rewrite of a file be undone or finished, keeps its
 * state current while bytes move, and reads it back from a file's end. Capture gathers the
 * original bytes, checksums and layout into one encoded body in memory, and WriteInto puts that
 * body behind the file's content, followed by two progress sectors, an optional slot and a footer.
 * SetProgress, SetSlot, DropSlot and MarkBack then update the file through the stream WriteInto
 * stored; without a stream they change memory only. For a file opened later, Find starts from the
 * footer, decodes and checks the body and loads the newest progress, after which Fits and Done
 * compare the record with the file. Encoder and decoder must agree on field order and on every
 * computed position, because Find refuses a record whose computed end is not the file's size.
 */
#include "mp4/io/RollbackRecord.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "mp4/io/BigEndian.h"
#include "mp4/io/ByteStream.h"
#include "mp4/io/Crc32.h"
#include "mp4/io/FileStream.h"

namespace mp4tag {
namespace {

constexpr uint8_t kHeadMagic[8] = {'M', 'P', '4', 'T', 'A', 'G', 'R', 'H'};
constexpr uint8_t kFooterMagic[8] = {'M', 'P', '4', 'T', 'A', 'G', 'R', 'F'};
constexpr uint32_t kFreeType = 0x66726565;  // 'free'
constexpr uint32_t kVersion = 1;
constexpr uint32_t kForward = 0;
constexpr uint32_t kBack = 1;
constexpr int64_t kSector = 512;
// Progress, sequence, direction and commit id take 28 bytes, their checksum the last 4.
constexpr uint32_t kProgressLength = 32;
// The fields and their checksum fill the first 40 bytes; the rest stays zero.
constexpr uint32_t kSlotHeaderLength = 64;
// Fixed fields of the body, before the moves.
constexpr size_t kBodyFixed = 96;
// From, to and length, 8 bytes each.
constexpr size_t kMoveLength = 24;
constexpr size_t kRangeLength = 16;
// Position and length at 8 bytes each, then a 4-byte checksum.
constexpr size_t kWrittenLength = 20;
// A record holds metadata, never media; a longer body is not one of ours.
constexpr uint64_t kLargestBody = uint64_t{1} << 30;
// The longest run of a move a record can name: what its recovery allocates.
constexpr int64_t kLargestRun = int64_t{64} << 20;
// Unchanged stretches taken into the fingerprint, and how much of each.
constexpr size_t kFingerprintRanges = 16;
// With 16 stretches at most, a fingerprint reads no more than 64 KiB.
constexpr int64_t kFingerprintBytes = 4096;
constexpr int64_t kCompareChunk = 64 * 1024;

// Rounds up to a sector boundary and leaves a boundary as it is: 512 stays 512, 513 becomes 1024.
int64_t SectorAbove(int64_t at) {
    return (at + kSector - 1) / kSector * kSector;
}

// Numbers one after the other into a buffer laid out ahead.
class Writer final {
  public:
    // Nothing here checks for room: the buffer must already have the full length of all that will
    // be put into it.
    explicit Writer(uint8_t* bytes) : at(bytes) {}
    void Put(uint64_t value, uint32_t width) {
        StoreBigEndian(value, {at, width});
        at += width;
    }
    void PutBytes(const uint8_t* bytes, size_t count) {
        std::memcpy(at, bytes, count);
        at += count;
    }
    // Leaves the bytes passed over as they are; EncodeBody relies on this for original bytes that
    // already lie in place.
    void Skip(size_t count) { at += count; }

  private:
    uint8_t* at;
};

// Numbers and bytes from a decoded buffer; every take checks what is left first.
class Reader final {
  public:
    explicit Reader(const std::vector<uint8_t>& bytes) : bytes(bytes) {}
    // The position stays within the buffer, so the subtraction cannot wrap, and a refused take
    // leaves the position where it was.
    bool Take(uint64_t& value, uint32_t width) {
        if (width > bytes.size() - at)
            return false;
        value = LoadBigEndian({bytes.data() + at, width});
        at += width;
        return true;
    }
    bool TakeSigned(int64_t& value) {
        uint64_t raw = 0;
        if (!Take(raw, 8) || raw > kMaxStreamPosition)
            return false;
        value = static_cast<int64_t>(raw);
        return true;
    }
    // The last test keeps at + length within int64_t, so callers can add the two without overflow.
    bool TakeRange(FileRange& range) {
        return TakeSigned(range.at) && TakeSigned(range.length) &&
               range.length <= INT64_MAX - range.at;
    }
    // Hands out a pointer into the buffer, not a copy: it holds only while the vector is neither
    // resized nor replaced.
    bool TakeBytes(const uint8_t*& out, int64_t count) {
        if (count < 0 || static_cast<uint64_t>(count) > bytes.size() - at)
            return false;
        out = bytes.data() + at;
        at += static_cast<size_t>(count);
        return true;
    }
    // A count of records of recordSize bytes each that can all still be there.
    bool TakeCount(uint64_t& count, size_t recordSize) {
        // Dividing what is left avoids an overflowing product and bounds the resize that follows:
        // with 40 bytes left and records of 16, a count of 3 is refused before anything is
        // allocated.
        return Take(count, 4) && count <= (bytes.size() - at) / recordSize;
    }
    size_t Offset() const { return at; }

  private:
    const std::vector<uint8_t>& bytes;
    size_t at = 0;
};

// Each step can be reversed, so different inputs give different results.
uint64_t MixBits(uint64_t value) {
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

// A number no other commit of this or any other process is likely to draw: it ties every
// progress and slot to the record they belong to.
uint64_t NewCommitId(const platform::ProcessStamp& owner) {
    // Commits on several threads of one process draw at once.
    static std::atomic<uint64_t> counter{0};
    const auto now =
        static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    uint64_t boot = 0;
    // Only the first 8 bytes of the boot value go into the mix.
    std::memcpy(&boot, owner.boot, sizeof boot);
    // The counter separates draws that read the same clock value: owner and time being equal,
    // different counts still give different ids.
    return MixBits(now ^ MixBits(owner.id ^ MixBits(owner.started ^ boot)) ^ MixBits(++counter));
}

// Reads in chunks of 64 KiB, so buffer must hold that much: 150000 bytes take reads of 65536,
// 65536 and 18928. The caller sets ok to true first; once a read fails the loop ends and the
// returned value means nothing.
uint32_t ChecksumOf(ByteStream& stream, const FileRange& range, uint8_t* buffer, bool& ok) {
    uint32_t crc = 0;
    for (int64_t done = 0; ok && done < range.length;) {
        const int64_t n = std::min(kCompareChunk, range.length - done);
        ok = (stream.ReadAt(static_cast<uint64_t>(range.at + done),
                            std::span<uint8_t>(buffer, static_cast<size_t>(n))) == TagResultOk);
        crc = Crc32(buffer, static_cast<size_t>(n), crc);
        done += n;
    }
    return crc;
}

// Gives the value ChecksumOf would find over a stretch of zeros, without holding that stretch in
// memory.
uint32_t ZeroChecksum(int64_t length) {
    static const uint8_t zeros[4096] = {};
    uint32_t crc = 0;
    for (int64_t done = 0; done < length;) {
        const int64_t n = std::min<int64_t>(sizeof zeros, length - done);
        crc = Crc32(zeros, static_cast<size_t>(n), crc);
        done += n;
    }
    return crc;
}

// One checksum runs over the starts of the first stretches in their order, so the same list must
// be passed when the record is made and when it is checked. Stretches of 10000 and 100 bytes
// contribute 4096 and 100.
uint32_t Fingerprint(ByteStream& stream, const std::vector<FileRange>& ranges, bool& ok) {
    uint32_t crc = 0;
    std::vector<uint8_t> bytes;
    ok = true;
    for (size_t i = 0; i < ranges.size() && i < kFingerprintRanges && ok; ++i) {
        bytes.resize(static_cast<size_t>(std::min(ranges[i].length, kFingerprintBytes)));
        // Only the stretch's start is read: a stream that reads ahead need not take the rest
        // of the file with it.
        stream.ExpectReadsBefore(static_cast<uint64_t>(ranges[i].at) + bytes.size());
        ok = (stream.ReadAt(
                  static_cast<uint64_t>(ranges[i].at),
                  std::span<uint8_t>(bytes.data(), static_cast<size_t>(static_cast<int64_t>(
                                                       bytes.size())))) == TagResultOk);
        crc = Crc32(bytes.data(), bytes.size(), crc);
    }
    return crc;
}

}  // namespace

// Must run before the base is changed, since the saved bytes and the fingerprint are read from it
// here. It writes nothing to the base; the result lives in image and the members until WriteInto.
// The plan is kept without its writes, of which only place and checksum go into the record.
TagResult RollbackRecord::Capture(ByteStream& base, const ApplyPlan& wholePlan) {
    plan = wholePlan;
    plan.writes.clear();
    // DecodeBody accepts a chunk size of zero exactly when there are no moves, so the two must
    // agree here.
    if (plan.moves.empty())
        plan.moveChunk = 0;
    // Ends up as zero or one whole chunk: a single move that needs the slot is enough to reserve
    // it.
    slotRoom = 0;
    for (const PlanMove& move : plan.moves)
        slotRoom = plan.NeedsSlot(move) ? plan.moveChunk : slotRoom;
    // The body starts behind both the new content and the old end plus room for a head, so neither
    // the growing file nor the head reaches into it.
    body = std::max(plan.newSize, plan.oldSize + int64_t{kHeadLength});
    owner = platform::CurrentProcess();
    commitId = NewCommitId(owner);
    progress = 0;
    sequence = 0;
    direction = Direction::Forward;
    slot = Slot{};
    saved.clear();
    for (const FileRange& dropped : wholePlan.dropped) {
        // Behind the new end nothing overwrites them: the last cut takes them.
        if (dropped.at >= plan.newSize)
            continue;
        // Only the part in front of the new end is kept: with a new size of 1000, a dropped
        // stretch at 900 of 200 bytes is saved as 100 bytes.
        saved.push_back(Saved{{dropped.at, std::min(dropped.length, plan.newSize - dropped.at)}});
    }
    written.clear();
    for (const PlanWrite& write : wholePlan.writes) {
        // A write without bytes stands for zeros, and its checksum is worked out accordingly so
        // that Done can compare it like any other.
        const uint32_t crc = write.bytes != nullptr
                                 ? Crc32(write.bytes, static_cast<size_t>(write.length))
                                 : ZeroChecksum(write.length);
        written.push_back(Written{{write.at, write.length}, crc});
    }
    // Tested before the allocation; the limit also keeps the length within the 4-byte fields of
    // body and footer.
    if (BodyLength() > kLargestBody)
        return TagResultOutOfMemory;
    // The original bytes are read straight into their place in the body.
    image.assign(static_cast<size_t>(BodyLength()), 0);
    // Walks the same layout EncodeBody writes: each copy is a range of 16 bytes, filled in later,
    // followed by its original bytes.
    size_t at = SavedFrom();
    for (Saved& copy : saved) {
        uint8_t* bytes = image.data() + at + kRangeLength;
        if (base.ReadAt(static_cast<uint64_t>(copy.range.at),
                        std::span<uint8_t>(bytes, static_cast<size_t>(copy.range.length))) !=
            TagResultOk)
            return TagResultIoError;
        // The pointer leads into image, so image must keep its size and storage while the copies
        // are in use.
        copy.bytes = bytes;
        at += kRangeLength + static_cast<size_t>(copy.range.length);
    }
    bool ok = false;
    // Has to come before EncodeBody, which stores the fingerprint in the body.
    fingerprint = Fingerprint(base, plan.unchanged, ok);
    if (!ok)
        return TagResultIoError;
    EncodeBody();
    return TagResultOk;
}

// Position of the first saved copy in the body. The two fours are the counts of unchanged
// stretches and of saved copies; the count of moves is already in the fixed part. Two moves and
// one unchanged stretch give 96 + 48 + 4 + 16 + 4 = 168.
size_t RollbackRecord::SavedFrom() const {
    return kBodyFixed + kMoveLength * plan.moves.size() + 4 + kRangeLength * plan.unchanged.size() +
           4;
}

// Works from the lists alone, so Capture can ask before image exists. The closing fours are the
// count of writes and the checksum: from 168, one saved copy of 100 bytes and one write give 168 +
// 116 + 4 + 20 + 4 = 312.
uint64_t RollbackRecord::BodyLength() const {
    uint64_t length = SavedFrom();
    for (const Saved& copy : saved)
        length += kRangeLength + static_cast<uint64_t>(copy.range.length);
    return length + 4 + kWrittenLength * written.size() + 4;
}

// Depends on the size of image, so it holds only once the body is allocated or loaded. A body of
// 312 bytes at 10000 ends at 10312, which puts the first progress at 10752.
int64_t RollbackRecord::ProgressAt() const {
    return SectorAbove(body + static_cast<int64_t>(image.size()));
}

// Each progress copy has a sector to itself, so writing one does not touch the other; with
// progress at 10752 the slot begins at 11776.
int64_t RollbackRecord::SlotAt() const {
    return ProgressAt() + 2 * kSector;
}

// The file's length while it carries the record. A footer that would begin at 1012, 500 bytes into
// its sector, is moved up to 1024.
int64_t RollbackRecord::End() const {
    const int64_t footerAt = SlotAt() + (slotRoom == 0 ? 0 : kSlotHeaderLength + slotRoom);
    // The footer never straddles a sector, so the disk keeps a write of it whole or not at all.
    const bool straddles = footerAt % kSector > kSector - int64_t{kFooterLength};
    return (straddles ? SectorAbove(footerAt) : footerAt) + kFooterLength;
}

// Fills image in place, which must already have the length BodyLength gives. A change of fields or
// their order has to be made in DecodeBody, SavedFrom and BodyLength as well.
void RollbackRecord::EncodeBody() {
    Writer out(image.data());
    out.Put(kVersion, 4);
    out.Put(image.size(), 4);
    out.Put(commitId, 8);
    out.Put(static_cast<uint64_t>(plan.oldSize), 8);
    out.Put(static_cast<uint64_t>(plan.newSize), 8);
    out.Put(static_cast<uint64_t>(body), 8);
    out.Put(static_cast<uint64_t>(plan.moveChunk), 8);
    out.Put(static_cast<uint64_t>(slotRoom), 8);
    out.PutBytes(owner.boot, sizeof owner.boot);
    out.Put(owner.id, 8);
    out.Put(owner.started, 8);
    out.Put(fingerprint, 4);
    out.Put(plan.moves.size(), 4);
    for (const PlanMove& move : plan.moves) {
        out.Put(static_cast<uint64_t>(move.from), 8);
        out.Put(static_cast<uint64_t>(move.to), 8);
        out.Put(static_cast<uint64_t>(move.length), 8);
    }
    out.Put(plan.unchanged.size(), 4);
    for (const FileRange& range : plan.unchanged) {
        out.Put(static_cast<uint64_t>(range.at), 8);
        out.Put(static_cast<uint64_t>(range.length), 8);
    }
    out.Put(saved.size(), 4);
    for (const Saved& copy : saved) {
        out.Put(static_cast<uint64_t>(copy.range.at), 8);
        out.Put(static_cast<uint64_t>(copy.range.length), 8);
        // Capture has read the original bytes to this place already.
        out.Skip(static_cast<size_t>(copy.range.length));
    }
    out.Put(written.size(), 4);
    for (const Written& write : written) {
        out.Put(static_cast<uint64_t>(write.range.at), 8);
        out.Put(static_cast<uint64_t>(write.range.length), 8);
        out.Put(write.checksum, 4);
    }
    // Comes last because it covers everything in front of it, the saved bytes included.
    out.Put(Crc32(image.data(), image.size() - 4), 4);
}

// Expects image to hold the bytes read from the file and body to hold the footer's position.
// Members are filled while the checks run, so after false they may be half set and the caller has
// to discard them.
bool RollbackRecord::DecodeBody() {
    const std::vector<uint8_t>& in = image;
    // The length test comes first: with fewer than 4 bytes the subtractions behind it would wrap.
    if (in.size() < kBodyFixed + 4 ||
        LoadBigEndian({in.data() + in.size() - 4, 4}) != Crc32(in.data(), in.size() - 4)) {
        return false;
    }
    Reader reader(in);
    uint64_t value = 0;
    uint64_t count = 0;
    int64_t bodyAt = 0;
    const uint8_t* boot = nullptr;
    // The order of these takes is the layout. The last one leaves the fingerprint in value, which
    // is picked up below.
    if (!reader.Take(value, 4) || value != kVersion || !reader.Take(value, 4) ||
        value != in.size() || !reader.Take(commitId, 8) || !reader.TakeSigned(plan.oldSize) ||
        !reader.TakeSigned(plan.newSize) || !reader.TakeSigned(bodyAt) || bodyAt != body ||
        !reader.TakeSigned(plan.moveChunk) || plan.moveChunk > kLargestRun ||
        !reader.TakeSigned(slotRoom) || (slotRoom != 0 && slotRoom != plan.moveChunk) ||
        !reader.TakeBytes(boot, sizeof owner.boot) || !reader.Take(owner.id, 8) ||
        !reader.Take(owner.started, 8) || !reader.Take(value, 4)) {
        return false;
    }
    std::memcpy(owner.boot, boot, sizeof owner.boot);
    fingerprint = static_cast<uint32_t>(value);
    // Works the position out again from the sizes just read, by the rule Capture uses.
    if (body != std::max(plan.newSize, plan.oldSize + int64_t{kHeadLength}))
        return false;
    if (!reader.TakeCount(count, kMoveLength))
        return false;
    plan.moves.resize(count);
    const int64_t reserved = plan.ReservedSize();
    int64_t moved = 0;
    // The bounds are tested by subtraction so that no sum can overflow: with 1000 bytes reserved,
    // a move of 300 to 800 is refused because 800 is above 700. The running total keeps all moves
    // together within the reserved size too.
    for (PlanMove& move : plan.moves) {
        if (!reader.TakeSigned(move.from) || !reader.TakeSigned(move.to) ||
            !reader.TakeSigned(move.length) || move.length > reserved ||
            std::max(move.from, move.to) > reserved - move.length || moved > reserved - move.length)
            return false;
        moved += move.length;
    }
    if (plan.moves.empty() != (plan.moveChunk == 0))
        return false;
    // A move that needs the slot cannot be carried on from a record that set no room aside for it.
    for (const PlanMove& move : plan.moves) {
        if (plan.NeedsSlot(move) && slotRoom == 0)
            return false;
    }
    if (!reader.TakeCount(count, kRangeLength))
        return false;
    plan.unchanged.resize(count);
    // Unchanged stretches and saved copies are places in the old file and are held to its size;
    // the writes further down are held to the new size.
    for (FileRange& range : plan.unchanged) {
        if (!reader.TakeRange(range) || range.at > plan.oldSize - range.length)
            return false;
    }
    if (!reader.TakeCount(count, kRangeLength))
        return false;
    saved.resize(count);
    for (Saved& copy : saved) {
        if (!reader.TakeRange(copy.range) || copy.range.at > plan.oldSize - copy.range.length ||
            !reader.TakeBytes(copy.bytes, copy.range.length)) {
            return false;
        }
    }
    if (!reader.TakeCount(count, kWrittenLength))
        return false;
    written.resize(count);
    for (Written& write : written) {
        if (!reader.TakeRange(write.range) || write.range.at > plan.newSize - write.range.length ||
            !reader.Take(value, 4)) {
            return false;
        }
        write.checksum = static_cast<uint32_t>(value);
    }
    // Only the checksum may be left, so a body with bytes between its last field and the checksum
    // is refused.
    return reader.Offset() + 4 == in.size();
}

// S is the old size and B the position of the body. The step is set ahead of each operation, so on
// failure the caller learns which one it was. What has been written by then stays in the file:
// nothing is taken back here.
TagResult RollbackRecord::WriteInto(FileStream& file, bool sync, FailureStep& step) {
    // Invariant 1: the footer first, so that the file ends in it (or in its first part, which
    // names S) from the first write on. Then, in one write that ends in the footer again, the
    // head, the body with the first progress and the slot's room: whichever of the two writes
    // a power cut keeps, the file ends in a footer. Last the zeros up to B, the room a growing
    // file moves into. All of it is written now, so that no later write of the commit needs a
    // new block.
    const int64_t end = End();
    uint8_t footer[kFooterLength] = {};
    std::memcpy(footer, kFooterMagic, sizeof kFooterMagic);
    // The old size comes straight after the magic, so that even the first part of a footer names
    // the length to return to.
    StoreBigEndian(static_cast<uint64_t>(plan.oldSize), {footer + 8, 8});
    StoreBigEndian(static_cast<uint64_t>(body), {footer + 16, 8});
    StoreBigEndian(image.size(), {footer + 24, 4});
    StoreBigEndian(Crc32(footer, 28), {footer + 28, 4});
    // A growing file's new bytes start at S: its record has no head, only zeros up to B.
    // Without growth the head lies right in front of the body.
    const bool headed = plan.newSize <= plan.oldSize;
    const int64_t from = headed ? plan.oldSize : body;
    std::vector<uint8_t> rest(static_cast<size_t>(end - from), 0);
    uint8_t* bodyBytes = rest.data() + (body - from);
    if (headed) {
        // In an MP4 box a 32-bit size of 1 means that the real size follows the type as 64 bits.
        // The record thus becomes one free box reaching to the file's end, which MP4 readers skip.
        StoreBigEndian(1, {rest.data(), 4});
        StoreBigEndian(kFreeType, {rest.data() + 4, 4});
        StoreBigEndian(static_cast<uint64_t>(end - plan.oldSize), {rest.data() + 8, 8});
        std::memcpy(rest.data() + 16, kHeadMagic, sizeof kHeadMagic);
    }
    std::memcpy(bodyBytes, image.data(), image.size());
    // Capture leaves the sequence at 0, so the first progress is number 1 and goes into the second
    // sector; the first sector holds zeros until number 2.
    ++sequence;
    EncodeProgress(bodyBytes + (ProgressAt() - body) +
                   static_cast<int64_t>(sequence % 2) * kSector);
    std::memcpy(rest.data() + rest.size() - kFooterLength, footer, kFooterLength);
    step = FailureStepJournal;
    if (file.WriteAt(static_cast<uint64_t>(end - kFooterLength),
                     std::span<const uint8_t>(footer)) != TagResultOk ||
        file.WriteAt(static_cast<uint64_t>(from), std::span<const uint8_t>(rest)) != TagResultOk)
        return TagResultIoError;
    step = FailureStepReserve;
    // With a head there is nothing to fill, as from is then the old size.
    if (WriteZerosAt(file, static_cast<uint64_t>(plan.oldSize),
                     static_cast<uint64_t>(from - plan.oldSize)) != TagResultOk)
        return TagResultIoError;
    step = FailureStepJournal;
    if (file.Flush() != TagResultOk)
        return TagResultIoError;
    step = FailureStepSync;
    if (sync && file.Sync() != TagResultOk)
        return TagResultIoError;
    // Set only when everything above has succeeded: from here on progress and slot changes reach
    // the file.
    stream = &file;
    return TagResultOk;
}

// Value is the number of bytes moved so far; ReadState refuses one above the plan's total. The
// member changes even if the write fails.
TagResult RollbackRecord::SetProgress(uint64_t value) {
    progress = value;
    return WriteProgress();
}

// Record must have room for 32 bytes. The commit id lets ReadState pass over bytes left by another
// record, and the checksum lets it pass over a copy written in part.
void RollbackRecord::EncodeProgress(uint8_t* record) const {
    StoreBigEndian(progress, {record, 8});
    StoreBigEndian(sequence, {record + 8, 8});
    StoreBigEndian(direction == Direction::Back ? kBack : kForward, {record + 16, 4});
    StoreBigEndian(commitId, {record + 20, 8});
    StoreBigEndian(Crc32(record, 28), {record + 28, 4});
}

// Two copies written in turn: a copy cut short leaves the one before.
TagResult RollbackRecord::WriteProgress() {
    // Before WriteInto there is no file to keep up to date, and that counts as success.
    if (stream == nullptr)
        return TagResultOk;
    ++sequence;
    uint8_t record[kProgressLength] = {};
    EncodeProgress(record);
    // Even numbers go to the first sector and odd ones to the second: 8 replaces 6 while 7 stays
    // readable.
    const int64_t at = ProgressAt() + static_cast<int64_t>(sequence % 2) * kSector;
    return stream->WriteAt(static_cast<uint64_t>(at), std::span<const uint8_t>(record));
}

// The member takes the pointer to the bytes, not a copy of them. The length must not exceed
// slotRoom, or the write would run into the footer behind the slot.
TagResult RollbackRecord::SetSlot(const Slot& next) {
    slot = next;
    if (stream == nullptr)
        return TagResultOk;
    // The bytes first, then the header that vouches for them. A header left from the chunk
    // before names a progress already past, so it is never replayed.
    uint8_t header[kSlotHeaderLength] = {};
    StoreBigEndian(commitId, {header, 8});
    StoreBigEndian(next.before, {header + 8, 8});
    StoreBigEndian(next.after, {header + 16, 8});
    StoreBigEndian(static_cast<uint64_t>(next.target), {header + 24, 8});
    StoreBigEndian(next.length, {header + 32, 4});
    StoreBigEndian(Crc32(header, 36), {header + 36, 4});
    const bool put =
        (stream->WriteAt(static_cast<uint64_t>(SlotAt() + kSlotHeaderLength),
                         std::span<const uint8_t>(next.bytes, static_cast<size_t>(next.length))) ==
         TagResultOk) &&
        (stream->WriteAt(static_cast<uint64_t>(SlotAt()),
                         std::span<const uint8_t>(header, kSlotHeaderLength)) == TagResultOk);
    return put ? TagResultOk : TagResultIoError;
}

TagResult RollbackRecord::DropSlot() {
    if (!slot.valid)
        return TagResultOk;
    slot.valid = false;
    if (stream == nullptr)
        return TagResultOk;
    // A zeroed header no longer names this commit, so ReadSlot finds no slot; the bytes behind it
    // can stay.
    const uint8_t cleared[kSlotHeaderLength] = {};
    return stream->WriteAt(static_cast<uint64_t>(SlotAt()), std::span<const uint8_t>(cleared));
}

// Records that the changes are being undone, so that a later Find goes on in that direction. The
// mark is flushed, and synced if asked, before success is reported. On failure the member returns
// to Forward, so another call tries again; once marked, further calls write nothing.
TagResult RollbackRecord::MarkBack(bool sync) {
    if (direction == Direction::Back)
        return TagResultOk;
    direction = Direction::Back;
    if (WriteProgress() == TagResultOk &&
        (stream == nullptr || (stream->Flush() == 0 && (!sync || stream->Sync() == TagResultOk))))
        return TagResultOk;
    direction = Direction::Forward;
    return TagResultIoError;
}

// Size must be at least the footer's length, which both callers test first, or the limit would
// wrap.
bool RollbackRecord::DecodeFooter(const uint8_t* bytes, int64_t size, Footer& footer) {
    if (std::memcmp(bytes, kFooterMagic, sizeof kFooterMagic) != 0 ||
        LoadBigEndian({bytes + 28, 4}) != Crc32(bytes, 28)) {
        return false;
    }
    const uint64_t start = LoadBigEndian({bytes + 8, 8});
    const uint64_t bodyAt = LoadBigEndian({bytes + 16, 8});
    footer.length = static_cast<uint32_t>(LoadBigEndian({bytes + 24, 4}));
    const auto limit = static_cast<uint64_t>(size - kFooterLength);
    // The order matters: each comparison makes the subtraction after it safe from wrapping. There
    // must also be room for a head between the old end and the body.
    if (bodyAt > limit || start > bodyAt || bodyAt - start < kHeadLength ||
        footer.length > limit - bodyAt || footer.length > kLargestBody)
        return false;
    footer.start = static_cast<int64_t>(start);
    footer.body = static_cast<int64_t>(bodyAt);
    return true;
}

// A footer cut short: the file ends in its first part, which names S (invariant 1).
bool RollbackRecord::EndsInFooterStart(const uint8_t* last, int64_t size, int64_t& start) {
    // Tries each possible length of the part that was kept, shortest first, by looking for the
    // magic that many bytes before the end.
    for (uint32_t kept = kFooterStartLength; kept < kFooterLength; ++kept) {
        const uint8_t* at = last + kFooterLength - kept;
        if (std::memcmp(at, kFooterMagic, sizeof kFooterMagic) != 0)
            continue;
        const uint64_t named = LoadBigEndian({at + sizeof kFooterMagic, 8});
        // The old end must lie in front of the footer's remains: if 20 bytes were kept in a file
        // of 5000, it can be at most 4980.
        if (named > static_cast<uint64_t>(size) - kept)
            return false;
        start = static_cast<int64_t>(named);
        return true;
    }
    return false;
}

// Judges by the footer alone and loads nothing, so Whole says less here than it does from Find,
// which also checks the body and the progress. A file too short or unreadable counts as None.
RollbackRecord::Found RollbackRecord::LookAtEnd(ByteStream& file) {
    const int64_t size = file.GetSize();
    uint8_t last[kFooterLength] = {};
    if (size < int64_t{kFooterLength})
        return Found::None;
    // Only the footer's bytes are read: a window of the file's last bytes would copy most of a
    // small file a second time, and the walk reads the tags from the front.
    file.ExpectReadsBefore(static_cast<uint64_t>(size));
    const TagResult read = file.ReadAt(static_cast<uint64_t>(size - kFooterLength),
                                       std::span<uint8_t>(last, kFooterLength));
    // Withdraws the read hint before the result is looked at, so a failed read does not leave it
    // set.
    file.ExpectReadsBefore(0);
    if (read != TagResultOk)
        return Found::None;
    Footer footer;
    int64_t start = 0;
    if (DecodeFooter(last, size, footer))
        return Found::Whole;
    return EndsInFooterStart(last, size, start) ? Found::Torn : Found::None;
}

// Loads the record into the members, replacing what they held. With Torn only the old size in the
// plan is of use, and the stream stays null so that nothing is written through a damaged record.
RollbackRecord::Found RollbackRecord::Find(FileStream& file) {
    stream = nullptr;
    plan = ApplyPlan{};
    const int64_t size = file.GetSize();
    uint8_t last[kFooterLength] = {};
    if (size < int64_t{kFooterLength} ||
        file.ReadAt(static_cast<uint64_t>(size - kFooterLength),
                    std::span<uint8_t>(last, kFooterLength)) != TagResultOk)
        return Found::None;
    Footer footer;
    if (!DecodeFooter(last, size, footer))
        return EndsInFooterStart(last, size, plan.oldSize) ? Found::Torn : Found::None;
    plan.oldSize = footer.start;
    body = footer.body;
    image.resize(footer.length);
    // Each step needs the one before: decoding needs the bytes, End needs the decoded slot room,
    // and ReadState needs the commit id and the moves.
    if (file.ReadAt(static_cast<uint64_t>(body),
                    std::span<uint8_t>(image.data(), static_cast<size_t>(footer.length))) !=
            TagResultOk ||
        !DecodeBody() || plan.oldSize != footer.start || End() != size ||
        ReadState(file) != TagResultOk) {
        // Only S is trusted: the footer's checksum holds.
        plan = ApplyPlan{};
        plan.oldSize = footer.start;
        return Found::Torn;
    }
    // Later progress goes on in this file, counting up from the sequence ReadState found.
    stream = &file;
    return Found::Whole;
}

// Takes the copy with the higher number among those whose checksum and commit id match: of 7 and 8
// it uses 8, or 7 if 8 was cut short.
TagResult RollbackRecord::ReadState(ByteStream& file) {
    bool found = false;
    for (int64_t copy = 0; copy < 2; ++copy) {
        uint8_t record[kProgressLength] = {};
        if (file.ReadAt(static_cast<uint64_t>(ProgressAt() + copy * kSector),
                        std::span<uint8_t>(record, kProgressLength)) != TagResultOk ||
            LoadBigEndian({record + 28, 4}) != Crc32(record, 28) ||
            LoadBigEndian({record + 20, 8}) != commitId) {
            continue;
        }
        const uint64_t number = LoadBigEndian({record + 8, 8});
        // The first match is taken whatever its number, because sequence may still hold a value
        // from earlier use.
        if (!found || number > sequence) {
            sequence = number;
            progress = LoadBigEndian({record, 8});
            direction =
                LoadBigEndian({record + 16, 4}) == kBack ? Direction::Back : Direction::Forward;
            found = true;
        }
    }
    if (!found || progress > static_cast<uint64_t>(plan.MovedBytes()))
        return TagResultInvalidData;
    // A slot that cannot be read is no error: the empty one set here stays in place.
    slot = Slot{};
    if (slotRoom != 0)
        ReadSlot(file);
    return TagResultOk;
}

bool RollbackRecord::ReadSlot(ByteStream& file) {
    uint8_t header[kSlotHeaderLength] = {};
    if (file.ReadAt(static_cast<uint64_t>(SlotAt()),
                    std::span<uint8_t>(header, kSlotHeaderLength)) != TagResultOk ||
        LoadBigEndian({header, 8}) != commitId ||
        LoadBigEndian({header + 36, 4}) != Crc32(header, 36))
        return false;
    const auto length = static_cast<uint32_t>(LoadBigEndian({header + 32, 4}));
    const uint64_t target = LoadBigEndian({header + 24, 8});
    // The target is tested first so that the subtraction cannot wrap.
    if (length > slotRoom || target > static_cast<uint64_t>(plan.ReservedSize()) ||
        length > static_cast<uint64_t>(plan.ReservedSize()) - target)
        return false;
    slotBytes.resize(length);
    if (file.ReadAt(static_cast<uint64_t>(SlotAt() + kSlotHeaderLength),
                    std::span<uint8_t>(slotBytes.data(), static_cast<size_t>(length))) !=
        TagResultOk)
        return false;
    slot.valid = true;
    slot.before = LoadBigEndian({header + 8, 8});
    slot.after = LoadBigEndian({header + 16, 8});
    slot.target = static_cast<int64_t>(target);
    slot.length = length;
    // The bytes belong to slotBytes, so the slot is good only until that buffer is changed.
    slot.bytes = slotBytes.data();
    return true;
}

// Tells whether the record belongs to this content, by reading again the stretches the rewrite
// leaves alone. A failed read gives false. A plan without such stretches has nothing to compare
// but the checksum's starting value.
bool RollbackRecord::Fits(ByteStream& file) {
    for (const FileRange& range : plan.unchanged) {
        if (range.at > plan.oldSize || range.length > plan.oldSize - range.at)
            return false;
    }
    bool ok = false;
    return Fingerprint(file, plan.unchanged, ok) == fingerprint && ok;
}

// True when the rewrite had in fact finished: all moves are counted and each written stretch holds
// the bytes it was meant to. One difference or failed read is enough for false, as is a record
// already marked for undoing.
bool RollbackRecord::Done(ByteStream& file) {
    if (direction != Direction::Forward || progress != static_cast<uint64_t>(plan.MovedBytes()))
        return false;
    std::vector<uint8_t> buffer(static_cast<size_t>(kCompareChunk));
    for (const Written& write : written) {
        // Starts as true for each write because ChecksumOf reads nothing when it is false.
        bool ok = true;
        if (ChecksumOf(file, write.range, buffer.data(), ok) != write.checksum || !ok)
            return false;
    }
    return true;
}

}  // namespace mp4tag
