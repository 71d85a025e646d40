#include "mp4/io/Journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mp4/io/BigEndian.h"
#include "mp4/io/Crc32.h"
#include "mp4/io/FileStream.h"

namespace mp4tag {
namespace {

constexpr uint8_t kMagic[8] = {'M', 'P', '4', 'T', 'A', 'G', 'J', '1'};
constexpr uint32_t kSlotMagic = 0x534C4F54;  // "SLOT"
constexpr int64_t kPage = 4096;
// The progress is kept in two records written in turn, each with its number in the sequence:
// a record cut short leaves the one before, and the chunk it would have vouched for is then
// either not overlapping (undone as if not copied) or in the slot.
constexpr uint32_t kStateLength = 24;
constexpr int64_t kStateGap = 512;
constexpr uint32_t kSlotHeaderLength = 64;
// A journal holds metadata, never media; anything longer is not one of ours.
constexpr uint64_t kLargestHeader = uint64_t{1} << 30;
// Unchanged stretches taken into the fingerprint, and how much of each.
constexpr size_t kFingerprintRanges = 16;
constexpr int64_t kFingerprintBytes = 4096;

int64_t PageAbove(int64_t length) {
    return (length + kPage - 1) / kPage * kPage;
}

// Writes numbers one after the other into a buffer laid out ahead (Journal::HeaderLength).
class Writer final {
  public:
    explicit Writer(uint8_t* bytes) : at(bytes) {}
    void Put(uint64_t value, uint32_t width) {
        StoreBigEndian(value, {at, width});
        at += width;
    }
    void Skip(size_t count) { at += count; }

  private:
    uint8_t* at;
};

// Reads numbers and bytes from a decoded buffer; every take checks what is left first.
class Reader final {
  public:
    explicit Reader(const std::vector<uint8_t>& bytes) : bytes(bytes) {}
    bool Take(uint64_t& value, int width) {
        if (static_cast<size_t>(width) > bytes.size() - at)
            return false;
        value = LoadBigEndian({bytes.data() + at, static_cast<size_t>(width)});
        at += static_cast<size_t>(width);
        return true;
    }
    bool TakeSigned(int64_t& value) {
        uint64_t raw = 0;
        if (!Take(raw, 8) || raw > kMaxStreamPosition)
            return false;
        value = static_cast<int64_t>(raw);
        return true;
    }
    bool TakeRange(FileRange& range) {
        return TakeSigned(range.at) && TakeSigned(range.length) &&
               range.length <= INT64_MAX - range.at;
    }
    // The next count bytes, left where they are.
    bool TakeBytes(const uint8_t*& out, int64_t count) {
        if (count < 0 || static_cast<uint64_t>(count) > bytes.size() - at)
            return false;
        out = bytes.data() + at;
        at += static_cast<size_t>(count);
        return true;
    }
    // A count of records of recordSize bytes each that can all still be there.
    bool TakeCount(uint64_t& count, size_t recordSize) {
        return Take(count, 4) && count <= (bytes.size() - at) / recordSize;
    }
    size_t Offset() const { return at; }

  private:
    const std::vector<uint8_t>& bytes;
    size_t at = 0;
};

bool ReadExactly(ByteStream& stream, int64_t at, uint8_t* out, int64_t count) {
    for (int64_t done = 0; done < count;) {
        const auto n = static_cast<uint32_t>(std::min<int64_t>(count - done, int64_t{1} << 20));
        if (at < 0 ||
            stream.ReadAt(static_cast<uint64_t>(at + done), {out + done, n}) != TagResultOk)
            return false;
        done += n;
    }
    return true;
}

bool WriteExactly(ByteStream& stream, int64_t at, const uint8_t* bytes, int64_t count) {
    for (int64_t done = 0; done < count;) {
        const auto n = static_cast<uint32_t>(std::min<int64_t>(count - done, int64_t{1} << 20));
        if (at < 0 ||
            stream.WriteAt(static_cast<uint64_t>(at + done), {bytes + done, n}) != TagResultOk)
            return false;
        done += n;
    }
    return true;
}

// A folder that takes no new file (read-only, or a name too long) leaves the journal in memory.
bool RefusesNewFile(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG;
}

Failure JournalFailure(const FileStream* stream) {
    const int32_t error =
        stream != nullptr ? stream->FirstFailure().systemError : platform::LastError();
    return Failure{FailureStepJournal, error};
}

}  // namespace

Journal::~Journal() = default;

uint32_t Journal::Fingerprint(ByteStream& stream, const std::vector<FileRange>& ranges, bool& ok) {
    uint32_t crc = 0;
    std::vector<uint8_t> bytes;
    ok = true;
    for (size_t i = 0; i < ranges.size() && i < kFingerprintRanges && ok; ++i) {
        bytes.resize(static_cast<size_t>(std::min(ranges[i].length, kFingerprintBytes)));
        // Only the stretch's start is read: a stream that reads ahead need not take the rest
        // of the file with it (near its end, a window would take the file's last 64 KiB).
        stream.ExpectReadsBefore(static_cast<uint64_t>(ranges[i].at) + bytes.size());
        ok = ReadExactly(stream, ranges[i].at, bytes.data(), static_cast<int64_t>(bytes.size()));
        crc = Crc32(bytes.data(), bytes.size(), crc);
    }
    return crc;
}

TagResult Journal::Capture(ByteStream& base, const ApplyPlan& wholePlan,
                           const platform::FileIdentity& fileIdentity) {
    plan = wholePlan;
    plan.writes.clear();
    identity = fileIdentity;
    progress = 0;
    slot = Slot{};
    saved.clear();
    for (const FileRange& dropped : plan.dropped) {
        // Behind the new end nothing overwrites them: the last cut takes them, after the
        // journal is marked complete.
        if (dropped.at >= plan.newSize)
            continue;
        saved.push_back(Saved{{dropped.at, std::min(dropped.length, plan.newSize - dropped.at)}});
    }
    // The original bytes are read straight into their place in the header, which is laid out
    // with room behind it for the first progress record: the journal is then one write.
    if (HeaderLength() > kLargestHeader)
        return TagResultOutOfMemory;
    const auto length = static_cast<size_t>(HeaderLength());
    image.assign(
        static_cast<size_t>(PageAbove(static_cast<int64_t>(length))) + kStateGap + kStateLength, 0);
    size_t at = SavedFrom();
    for (Saved& copy : saved) {
        uint8_t* bytes = image.data() + at + 16;
        if (!ReadExactly(base, copy.range.at, bytes, copy.range.length))
            return TagResultIoError;
        copy.bytes = bytes;
        at += 16 + static_cast<size_t>(copy.range.length);
    }
    bool ok = false;
    fingerprint = Fingerprint(base, plan.unchanged, ok);
    probes.clear();
    std::vector<uint8_t> bytes;
    for (const PlanMove& move : plan.moves) {
        // The first chunk a move copies: its end when it goes up, its start when it goes down.
        Probe probe;
        probe.length = std::min(plan.moveChunk, move.length);
        probe.at = move.to > move.from ? move.from + move.length - probe.length : move.from;
        bytes.resize(static_cast<size_t>(probe.length));
        ok = ok && ReadExactly(base, probe.at, bytes.data(), probe.length);
        probe.checksum = Crc32(bytes.data(), bytes.size());
        probes.push_back(probe);
    }
    if (!ok)
        return TagResultIoError;
    EncodeHeader(length);
    return TagResultOk;
}

bool Journal::ProbesMatch(ByteStream& file) const {
    std::vector<uint8_t> bytes;
    uint64_t start = 0;
    for (size_t m = 0; m < plan.moves.size(); ++m) {
        const Probe& probe = probes[m];
        const auto firstDone = start + static_cast<uint64_t>(probe.length);
        start += static_cast<uint64_t>(plan.moves[m].length);
        const uint64_t moveStart = firstDone - static_cast<uint64_t>(probe.length);
        int64_t at = probe.at;
        if (progress >= firstDone) {
            at += plan.moves[m].to - plan.moves[m].from;
        } else if (progress > moveStart ||
                   (progress == moveStart && slot.valid && slot.before == progress)) {
            continue;  // the first chunk is in flight; the slot answers for it
        }
        bytes.resize(static_cast<size_t>(probe.length));
        if (at < 0 || !ReadExactly(file, at, bytes.data(), probe.length) ||
            Crc32(bytes.data(), bytes.size()) != probe.checksum) {
            return false;
        }
    }
    return true;
}

// Where the saved stretches start: behind the fixed fields, the moves and the unchanged
// stretches.
size_t Journal::SavedFrom() const {
    return 56 + 44 * plan.moves.size() + 4 + 16 * plan.unchanged.size() + 4;
}

// The header's length: the saved stretches, each with its range, and the checksum behind them.
// Counted in 64 bits, as the stretches are lengths in the file.
uint64_t Journal::HeaderLength() const {
    uint64_t length = SavedFrom();
    for (const Saved& copy : saved)
        length += 16 + static_cast<uint64_t>(copy.range.length);
    return length + 4;
}

// Fills in the header around the saved bytes already in place.
void Journal::EncodeHeader(size_t length) {
    Writer out(image.data());
    for (const uint8_t byte : kMagic)
        out.Put(byte, 1);
    out.Put(1, 4);  // version
    out.Put(length, 4);
    out.Put(identity.volume, 8);
    out.Put(identity.index, 8);
    out.Put(static_cast<uint64_t>(plan.oldSize), 8);
    out.Put(static_cast<uint64_t>(plan.newSize), 8);
    out.Put(fingerprint, 4);
    out.Put(plan.moves.size(), 4);
    for (size_t m = 0; m < plan.moves.size(); ++m) {
        out.Put(static_cast<uint64_t>(plan.moves[m].from), 8);
        out.Put(static_cast<uint64_t>(plan.moves[m].to), 8);
        out.Put(static_cast<uint64_t>(plan.moves[m].length), 8);
        out.Put(static_cast<uint64_t>(probes[m].at), 8);
        out.Put(static_cast<uint64_t>(probes[m].length), 8);
        out.Put(probes[m].checksum, 4);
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
        out.Skip(static_cast<size_t>(copy.range.length));
    }
    out.Put(Crc32(image.data(), length - 4), 4);
}

bool Journal::DecodeHeader() {
    const std::vector<uint8_t>& in = image;
    if (in.size() < 4 || std::memcmp(in.data(), kMagic, sizeof(kMagic)) != 0)
        return false;
    if (LoadBigEndian({in.data() + in.size() - 4, 4}) != Crc32(in.data(), in.size() - 4))
        return false;
    Reader reader(in);
    uint64_t value = 0;
    uint64_t count = 0;
    const uint8_t* skipped = nullptr;
    if (!reader.TakeBytes(skipped, sizeof(kMagic)) || !reader.Take(value, 4) || value != 1 ||
        !reader.Take(value, 4) || !reader.Take(identity.volume, 8) ||
        !reader.Take(identity.index, 8) || !reader.TakeSigned(plan.oldSize) ||
        !reader.TakeSigned(plan.newSize) || !reader.Take(value, 4)) {
        return false;
    }
    fingerprint = static_cast<uint32_t>(value);
    if (!reader.TakeCount(count, 44))
        return false;
    plan.moves.resize(count);
    probes.resize(count);
    int64_t moved = 0;
    for (size_t m = 0; m < count; ++m) {
        PlanMove& move = plan.moves[m];
        Probe& probe = probes[m];
        if (!reader.TakeSigned(move.from) || !reader.TakeSigned(move.to) ||
            !reader.TakeSigned(move.length) || !reader.TakeSigned(probe.at) ||
            !reader.TakeSigned(probe.length) || !reader.Take(value, 4) ||
            move.length > INT64_MAX - std::max(move.from, move.to) || probe.length > move.length ||
            static_cast<uint64_t>(probe.length) > kLargestHeader) {
            return false;
        }
        probe.checksum = static_cast<uint32_t>(value);
        // Every move stays inside the file as the commit made it, so their sum is bounded.
        const int64_t reserved = plan.ReservedSize();
        if (std::max(move.from, move.to) > reserved - move.length || moved > reserved - move.length)
            return false;
        moved += move.length;
    }
    if (!reader.TakeCount(count, 16))
        return false;
    plan.unchanged.resize(count);
    for (FileRange& range : plan.unchanged) {
        if (!reader.TakeRange(range))
            return false;
    }
    if (!reader.TakeCount(count, 16))
        return false;
    saved.resize(count);
    for (Saved& copy : saved) {
        if (!reader.TakeRange(copy.range) || copy.range.at > plan.oldSize - copy.range.length ||
            !reader.TakeBytes(copy.bytes, copy.range.length)) {
            return false;
        }
    }
    return reader.Offset() + 4 == in.size();
}

TagResult Journal::Create(const std::u16string& filePath, bool sync, Failure& failure) {
    // The header, zeros up to the progress records and the first record: one write makes the
    // journal whole.
    stateAt = PageAbove(static_cast<int64_t>(HeaderLength()));
    progress = 0;
    ++sequence;
    const int64_t imageLength = RecordAt() + kStateLength;
    if (static_cast<uint64_t>(imageLength) > image.size())
        return TagResultOutOfMemory;
    EncodeRecord(image.data() + RecordAt());
    path = platform::File::JournalPathFor(filePath.c_str());
    int32_t err = 0;
    platform::ClearLastError();
    auto created = std::make_unique<FileStream>(path.c_str(), FileStream::kCreate, err);
    if (err != 0) {
        if (RefusesNewFile(created->FirstFailure().systemError))
            return TagResultOk;
        failure = JournalFailure(created.get());
        return TagResultIoError;
    }
    stream = std::move(created);
    // The journal's whole room first too: the slot is written while media moves, when it is
    // too late to find the disk full.
    // A journal without moves is written in one go and reserves nothing: blocks allocated
    // ahead would make its removal cost more than the whole commit.
    const int64_t slotEnd = stateAt + kPage + kSlotHeaderLength + plan.moveChunk;
    const bool written = (plan.moves.empty() || stream->Reserve(slotEnd) == TagResultOk) &&
                         WriteExactly(*stream, 0, image.data(), imageLength);
    const bool durable =
        !sync || (stream->Sync() == TagResultOk && platform::File::SyncFolderOf(path.c_str()));
    if (written && durable)
        return TagResultOk;
    failure = JournalFailure(stream.get());
    if (failure.systemError == 0)
        failure.systemError = platform::LastError();
    stream.reset();
    platform::File::Remove(path.c_str());
    return TagResultIoError;
}

TagResult Journal::SetProgress(uint64_t value) {
    progress = value;
    if (!stream)
        return TagResultOk;
    ++sequence;
    uint8_t record[kStateLength] = {};
    EncodeRecord(record);
    return WriteExactly(*stream, RecordAt(), record, kStateLength) ? TagResultOk : TagResultIoError;
}

int64_t Journal::RecordAt() const {
    return stateAt + static_cast<int64_t>(sequence % 2) * kStateGap;
}

void Journal::EncodeRecord(uint8_t* record) const {
    StoreBigEndian(progress, {record, 8});
    StoreBigEndian(sequence, {record + 8, 8});
    StoreBigEndian(complete ? 1 : 0, {record + 16, 4});
    StoreBigEndian(Crc32(record, 20), {record + 20, 4});
}

TagResult Journal::SetSlot(const Slot& next) {
    slot = next;
    if (!stream)
        return TagResultOk;
    // The bytes first, then the header that vouches for them: writes that returned are kept
    // in order when the process dies, so a whole header means whole bytes. A header left from
    // the chunk before names a progress that is already past, so it is never replayed.
    const int64_t slotAt = stateAt + kPage;
    uint8_t header[kSlotHeaderLength] = {};
    StoreBigEndian(kSlotMagic, {header, 4});
    StoreBigEndian(next.before, {header + 4, 8});
    StoreBigEndian(next.after, {header + 12, 8});
    StoreBigEndian(static_cast<uint64_t>(next.target), {header + 20, 8});
    StoreBigEndian(next.length, {header + 28, 4});
    StoreBigEndian(Crc32(header, 36), {header + 36, 4});
    const bool written =
        WriteExactly(*stream, slotAt + kSlotHeaderLength, next.bytes, next.length) &&
        WriteExactly(*stream, slotAt, header, kSlotHeaderLength);
    return written ? TagResultOk : TagResultIoError;
}

TagResult Journal::MarkComplete(bool done, bool sync) {
    complete = done;
    if (SetProgress(progress) == TagResultOk && (!sync || !stream || stream->Sync() == TagResultOk))
        return TagResultOk;
    // Not on the disk for sure: the commit goes on as before the mark, and every record it
    // writes from now on says so, after any that may have reached the disk.
    complete = !done;
    return TagResultIoError;
}

TagResult Journal::DropSlot() {
    if (!slot.valid)
        return TagResultOk;
    slot.valid = false;
    if (!stream)
        return TagResultOk;
    const uint8_t cleared[kSlotHeaderLength] = {};
    return WriteExactly(*stream, stateAt + kPage, cleared, kSlotHeaderLength) ? TagResultOk
                                                                              : TagResultIoError;
}

TagResult Journal::Remove(bool sync, Failure& failure) {
    if (!stream || keep)
        return TagResultOk;
    // Closed first: some systems remove no file that is open.
    stream.reset();
    if (platform::File::Remove(path.c_str())) {
        // The file is complete and on the disk; should the folder not keep the removal, the
        // journal comes back and rolls the commit back, which leaves a whole file too.
        if (sync)
            platform::File::SyncFolderOf(path.c_str());
        return TagResultOk;
    }
    failure = Failure{FailureStepJournal, platform::LastError()};
    // Still there: it goes on recording the rollback that follows.
    int32_t err = 0;
    auto reopened = std::make_unique<FileStream>(path.c_str(), 1, err);
    if (err == 0)
        stream = std::move(reopened);
    return TagResultIoError;
}

TagResult Journal::Load(const std::u16string& filePath, bool forUpdate) {
    path = platform::File::JournalPathFor(filePath.c_str());
    if (!platform::File::Exists(path.c_str()))
        return TagResultNotFound;
    int32_t err = 0;
    auto opened = std::make_unique<FileStream>(path.c_str(), forUpdate ? 1 : 0, err);
    if (err != 0)
        return TagResultIoError;
    uint8_t start[16] = {};
    const int64_t size = opened->GetSize();
    if (size < 16 || !ReadExactly(*opened, 0, start, 16))
        return TagResultInvalidData;
    const uint64_t headerLength = LoadBigEndian({start + 12, 4});
    if (headerLength < 16 || headerLength > kLargestHeader ||
        headerLength > static_cast<uint64_t>(size)) {
        return TagResultInvalidData;
    }
    image.resize(static_cast<size_t>(headerLength));
    if (!ReadExactly(*opened, 0, image.data(), static_cast<int64_t>(headerLength)) ||
        !DecodeHeader()) {
        return TagResultInvalidData;
    }
    stateAt = PageAbove(static_cast<int64_t>(headerLength));
    MP4TAG_TRY(ReadState(*opened));
    stream = std::move(opened);
    return TagResultOk;
}

TagResult Journal::ReadState(FileStream& journal) {
    bool found = false;
    for (int64_t copy = 0; copy < 2; ++copy) {
        uint8_t record[kStateLength] = {};
        if (!ReadExactly(journal, stateAt + copy * kStateGap, record, kStateLength) ||
            LoadBigEndian({record + 20, 4}) != Crc32(record, 20)) {
            continue;
        }
        const uint64_t number = LoadBigEndian({record + 8, 8});
        if (!found || number > sequence) {
            sequence = number;
            progress = LoadBigEndian({record, 8});
            complete = LoadBigEndian({record + 16, 4}) == 1;
            found = true;
        }
    }
    if (!found || progress > static_cast<uint64_t>(plan.MovedBytes()))
        return TagResultInvalidData;
    slot = Slot{};
    uint8_t header[kSlotHeaderLength] = {};
    const int64_t slotAt = stateAt + kPage;
    if (journal.GetSize() < slotAt + kSlotHeaderLength ||
        !ReadExactly(journal, slotAt, header, kSlotHeaderLength) ||
        LoadBigEndian({header, 4}) != kSlotMagic ||
        LoadBigEndian({header + 36, 4}) != Crc32(header, 36)) {
        return TagResultOk;
    }
    const auto length = static_cast<uint32_t>(LoadBigEndian({header + 28, 4}));
    if (journal.GetSize() - slotAt - kSlotHeaderLength < length)
        return TagResultOk;
    slotBytes.resize(length);
    if (!ReadExactly(journal, slotAt + kSlotHeaderLength, slotBytes.data(), length))
        return TagResultOk;
    slot.valid = true;
    slot.before = LoadBigEndian({header + 4, 8});
    slot.after = LoadBigEndian({header + 12, 8});
    slot.target = static_cast<int64_t>(LoadBigEndian({header + 20, 8}) & kMaxStreamPosition);
    slot.length = length;
    slot.bytes = slotBytes.data();
    return TagResultOk;
}

bool Journal::Belongs(FileStream& file) {
    platform::FileIdentity now;
    if (!file.Identify(now) || now.volume != identity.volume || now.index != identity.index)
        return false;
    // While a commit runs the file is as long as it was, as long as the reservation made it,
    // or (after the last step) as long as the result.
    const int64_t size = file.GetSize();
    if (size < std::min(plan.oldSize, plan.newSize) || size > plan.ReservedSize())
        return false;
    for (const FileRange& range : plan.unchanged) {
        if (range.at > size || range.length > size - range.at)
            return false;
    }
    bool ok = false;
    return Fingerprint(file, plan.unchanged, ok) == fingerprint && ok && ProbesMatch(file);
}

}  // namespace mp4tag
