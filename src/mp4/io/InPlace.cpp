#include "mp4/io/InPlace.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "mp4/io/ByteStream.h"
#include "mp4/io/FileStream.h"
#include "mp4/io/RollbackRecord.h"
#include "platform/File.h"

namespace mp4tag {
namespace {

// One chunk of a move: `length` bytes read at `read` and written at `write`.
struct Step {
    int64_t read = 0;
    int64_t write = 0;
    int64_t length = 0;
};

// The moves are one sequence of bytes: progress counts the bytes copied over all of them, in
// the order they are carried out. Forward finds the move the next chunk belongs to, backward
// the move the last chunk came from; k is the bytes of that move done.
bool Locate(const ApplyPlan& plan, uint64_t progress, bool forward, size_t& m, int64_t& k) {
    uint64_t start = 0;
    for (m = 0; m < plan.moves.size(); ++m) {
        const auto length = static_cast<uint64_t>(plan.moves[m].length);
        const bool inside =
            forward ? progress < start + length : progress > start && progress <= start + length;
        if (inside) {
            k = static_cast<int64_t>(progress - start);
            return true;
        }
        start += length;
    }
    return false;
}

// A move upward is copied from its end backwards, one downward from its start forwards; undone,
// each goes the other way, so that a chunk never reads bytes an earlier chunk overwrote.
Step ForwardStep(const PlanMove& move, int64_t done, int64_t chunk) {
    const int64_t n = std::min(chunk, move.length - done);
    const int64_t offset = move.to > move.from ? move.length - done - n : done;
    return Step{move.from + offset, move.to + offset, n};
}

Step BackwardStep(const PlanMove& move, int64_t done, int64_t chunk) {
    const int64_t n = std::min(chunk, done);
    const int64_t offset = move.to > move.from ? move.length - done : done - n;
    return Step{move.to + offset, move.from + offset, n};
}

// The first failure of the commit is the one reported; a failure of the rollback after it
// does not replace it.
TagResult Fail(Failure& failure, FailureStep step) {
    if (failure.step == FailureStepNone)
        failure = Failure{step, platform::LastError()};
    return TagResultIoError;
}

// Copies one chunk. Where its destination overlaps bytes it has not read yet elsewhere (a
// move by less than the chunk), the chunk goes into the record first, so a write cut short
// can be finished from there.
TagResult CopyStep(ByteStream& base, RollbackRecord& record, uint8_t* chunk, const Step& step,
                   uint64_t after, Failure& failure) {
    if (base.ReadAt(static_cast<uint64_t>(step.read),
                    std::span<uint8_t>(chunk, static_cast<size_t>(step.length))) != TagResultOk)
        return Fail(failure, FailureStepRead);
    const int64_t distance =
        step.write > step.read ? step.write - step.read : step.read - step.write;
    TagResult noted = TagResultOk;
    if (distance < step.length) {
        noted = record.SetSlot(RollbackRecord::Slot{true, record.Progress(), after, step.write,
                                                    static_cast<uint32_t>(step.length), chunk});
    } else {
        noted = record.DropSlot();
    }
    if (noted != TagResultOk)
        return Fail(failure, FailureStepJournal);
    if (base.WriteAt(static_cast<uint64_t>(step.write),
                     std::span<const uint8_t>(chunk, static_cast<size_t>(step.length))) !=
        TagResultOk)
        return Fail(failure, FailureStepWrite);
    return record.SetProgress(after) == TagResultOk ? TagResultOk
                                                    : Fail(failure, FailureStepJournal);
}

// Writes a run read whole in pieces no longer than the move's distance, in the order of the
// copy: each piece then overwrites only bytes that earlier pieces have already put at their new
// place, and leaves its own source as it was, so a piece cut short is written again from the
// file and needs no slot. Forward counts the progress up (the commit), else down (its undo).
TagResult CopyInPieces(ByteStream& base, RollbackRecord& record, uint8_t* chunk, const Step& run,
                       bool forward, Failure& failure) {
    if (base.ReadAt(static_cast<uint64_t>(run.read),
                    std::span<uint8_t>(chunk, static_cast<size_t>(run.length))) != TagResultOk)
        return Fail(failure, FailureStepRead);
    if (record.DropSlot() != TagResultOk)
        return Fail(failure, FailureStepJournal);
    const bool upward = run.write > run.read;
    const int64_t distance = upward ? run.write - run.read : run.read - run.write;
    for (int64_t done = 0; done < run.length;) {
        const int64_t length = std::min(distance, run.length - done);
        const int64_t offset = upward ? run.length - done - length : done;
        if (base.WriteAt(static_cast<uint64_t>(run.write + offset),
                         std::span<const uint8_t>(chunk + offset, static_cast<size_t>(length))) !=
            TagResultOk)
            return Fail(failure, FailureStepWrite);
        done += length;
        const auto by = static_cast<uint64_t>(length);
        if (record.SetProgress(forward ? record.Progress() + by : record.Progress() - by) !=
            TagResultOk)
            return Fail(failure, FailureStepJournal);
    }
    return TagResultOk;
}

// One run of a move, read in one go: in pieces, through the slot, or (when its destination
// does not overlap its source) in one write.
TagResult CopyRun(ByteStream& base, RollbackRecord& record, uint8_t* chunk, const Step& run,
                  bool forward, Failure& failure) {
    const int64_t distance = run.write > run.read ? run.write - run.read : run.read - run.write;
    if (distance < run.length && distance >= record.Plan().ShortestPiece())
        return CopyInPieces(base, record, chunk, run, forward, failure);
    const auto by = static_cast<uint64_t>(run.length);
    return CopyStep(base, record, chunk, run,
                    forward ? record.Progress() + by : record.Progress() - by, failure);
}

// The moves in runs of plan.moveChunk bytes.
TagResult MoveForward(ByteStream& base, RollbackRecord& record, const ApplyPlan& plan,
                      uint8_t* chunk, Failure& failure) {
    size_t m = 0;
    int64_t done = 0;
    while (Locate(plan, record.Progress(), true, m, done))
        MP4TAG_TRY(CopyRun(base, record, chunk, ForwardStep(plan.moves[m], done, plan.moveChunk),
                           true, failure));
    return TagResultOk;
}

// Undoes the moves carried out, in runs of the same length.
TagResult MoveBackward(ByteStream& base, RollbackRecord& record, uint8_t* chunk, Failure& failure) {
    const ApplyPlan& plan = record.Plan();
    size_t m = 0;
    int64_t done = 0;
    while (Locate(plan, record.Progress(), false, m, done))
        MP4TAG_TRY(CopyRun(base, record, chunk, BackwardStep(plan.moves[m], done, plan.moveChunk),
                           false, failure));
    return TagResultOk;
}

TagResult WriteNewBytes(ByteStream& base, const ApplyPlan& plan, Failure& failure) {
    for (const PlanWrite& write : plan.writes) {
        const auto at = static_cast<uint64_t>(write.at);
        const auto length = static_cast<size_t>(write.length);
        const TagResult written =
            write.bytes == nullptr
                ? WriteZerosAt(base, at, length)
                : base.WriteAt(at, std::span<const uint8_t>(write.bytes, length));
        if (written != TagResultOk)
            return Fail(failure, FailureStepWrite);
    }
    return TagResultOk;
}

bool Synced(const ApplyOptions& options) {
    return !options.sync || options.file == nullptr || options.file->Sync() == TagResultOk;
}

// Without a record in the file, the room for a growing file is made here.
TagResult ReserveWithoutRecord(ByteStream& base, const ApplyPlan& plan, const ApplyOptions& options,
                               Failure& failure) {
    if (plan.newSize <= plan.oldSize)
        return TagResultOk;
    if (options.file != nullptr) {
        return options.file->Reserve(plan.newSize) == TagResultOk
                   ? TagResultOk
                   : Fail(failure, FailureStepReserve);
    }
    return base.SetSize(plan.newSize) == 0 ? TagResultOk : Fail(failure, FailureStepWrite);
}

// The moves, the new bytes, the wait for the disk, then the cut that removes the record: from
// the wait on, the commit is done (every byte in place), whether or not the cut reaches the
// disk.
TagResult Forward(ByteStream& base, RollbackRecord& record, const ApplyPlan& plan, uint8_t* chunk,
                  const ApplyOptions& options, Failure& failure) {
    if (!record.InFile())
        MP4TAG_TRY(ReserveWithoutRecord(base, plan, options, failure));
    MP4TAG_TRY(MoveForward(base, record, plan, chunk, failure));
    MP4TAG_TRY(WriteNewBytes(base, plan, failure));
    if (base.Flush() != 0)
        return Fail(failure, FailureStepWrite);
    if (!Synced(options))
        return Fail(failure, FailureStepSync);
    // The stream's size does not count the record, written past its end.
    if ((record.InFile() || base.GetSize() != plan.newSize) && base.SetSize(plan.newSize) != 0)
        return Fail(failure, FailureStepWrite);
    return TagResultOk;
}

// Undoes whatever part of the plan was carried out: the chunk in flight is finished from the
// record, the moves are copied back and the overwritten bytes rewritten; on the disk, the cut
// to the original length then removes the record.
TagResult Rollback(ByteStream& base, RollbackRecord& record, uint8_t* chunk,
                   const ApplyOptions& options, Failure& failure) {
    const ApplyPlan& plan = record.Plan();
    if (base.GetSize() < plan.oldSize && base.SetSize(plan.oldSize) != 0)
        return Fail(failure, FailureStepWrite);
    const RollbackRecord::Slot& slot = record.InFlight();
    if (slot.valid && slot.before == record.Progress()) {
        if (base.WriteAt(static_cast<uint64_t>(slot.target),
                         std::span<const uint8_t>(slot.bytes, static_cast<size_t>(slot.length))) !=
            TagResultOk)
            return Fail(failure, FailureStepWrite);
        if (record.SetProgress(slot.after) != TagResultOk)
            return Fail(failure, FailureStepJournal);
    }
    MP4TAG_TRY(MoveBackward(base, record, chunk, failure));
    for (const RollbackRecord::Saved& copy : record.SavedBytes()) {
        if (base.WriteAt(static_cast<uint64_t>(copy.range.at),
                         std::span<const uint8_t>(
                             copy.bytes, static_cast<size_t>(copy.range.length))) != TagResultOk)
            return Fail(failure, FailureStepWrite);
    }
    if (base.Flush() != 0)
        return Fail(failure, FailureStepWrite);
    if (!Synced(options))
        return Fail(failure, FailureStepSync);
    if ((record.InFile() || base.GetSize() != plan.oldSize) && base.SetSize(plan.oldSize) != 0)
        return Fail(failure, FailureStepWrite);
    return TagResultOk;
}

// The record goes into the file, or, where the file system's size limit leaves no room for
// it, stays in memory with the caller told. Any other failure ends the commit with the file
// given back its length.
TagResult PlaceRecord(RollbackRecord& record, const ApplyOptions& options, Failure& failure) {
    FailureStep step = FailureStepNone;
    if (record.WriteInto(*options.file, options.sync, step) == TagResultOk)
        return TagResultOk;
    const int error = platform::LastError();
    const bool cut = options.file->SetSize(record.Start()) == 0;
    if (error == EFBIG && cut) {
        if (options.unprotected != nullptr)
            *options.unprotected = true;
        return TagResultOk;
    }
    failure = Failure{step, error};
    return TagResultIoError;
}

}  // namespace

TagResult ApplyInPlace(ByteStream& base, const ApplyPlan& plan, uint8_t* chunk,
                       const ApplyOptions& options, Failure& failure) {
    platform::ClearLastError();
    RollbackRecord record;
    const TagResult captured = record.Capture(base, plan);
    if (captured == TagResultOutOfMemory)
        return captured;
    if (captured != TagResultOk)
        return Fail(failure, FailureStepRead);
    if (options.file != nullptr)
        MP4TAG_TRY(PlaceRecord(record, options, failure));
    const TagResult result = Forward(base, record, plan, chunk, options, failure);
    if (result == TagResultOk)
        return TagResultOk;
    // Undone from here on, whatever the next open finds; when the record cannot say so, it
    // stays as it is and the next open ends the commit.
    if (record.MarkBack(options.sync) == TagResultOk)
        Rollback(base, record, chunk, options, failure);
    return result;
}

RecordState ProbeRecord(FileStream& file) {
    switch (RollbackRecord::LookAtEnd(file)) {
        case RollbackRecord::Found::Whole:
            return RecordStatePresent;
        case RollbackRecord::Found::Torn:
            return RecordStateCutShort;
        case RollbackRecord::Found::None:
            break;
    }
    return RecordStateNone;
}

bool RecordOwnerAlive(FileStream& file) {
    RollbackRecord record;
    return record.Find(file) == RollbackRecord::Found::Whole &&
           platform::StillRunning(record.Owner());
}

TagResult RecoverFile(FileStream& file, bool sync, Failure& failure, bool& applied) {
    applied = false;
    platform::ClearLastError();
    RollbackRecord record;
    const RollbackRecord::Found found = record.Find(file);
    if (found == RollbackRecord::Found::None)
        return TagResultOk;
    Failure during;
    const auto recovered = [&](TagResult result) {
        if (result != TagResultOk) {
            failure = Failure{FailureStepRecover,
                              during.systemError != 0 ? during.systemError : platform::LastError()};
            return TagResultIoError;
        }
        applied = true;
        return TagResultOk;
    };
    // A record cut short: its commit had changed nothing yet.
    if (found == RollbackRecord::Found::Torn)
        return recovered(file.SetSize(record.Start()) == 0 ? TagResultOk : TagResultIoError);
    // A record of another state of the file is left alone.
    if (!record.Fits(file))
        return TagResultOk;
    if (record.Done(file)) {
        const bool finished =
            file.SetSize(record.Plan().newSize) == 0 && (!sync || file.Sync() == TagResultOk);
        return recovered(finished ? TagResultOk : TagResultIoError);
    }
    // Runs of the commit's own length: the record's slot was made for them.
    const auto chunkLength = static_cast<size_t>(std::max<int64_t>(record.Plan().moveChunk, 1));
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[chunkLength]);
    if (!chunk)
        return TagResultOutOfMemory;
    ApplyOptions options;
    options.file = &file;
    options.sync = sync;
    if (record.MarkBack(sync) != TagResultOk)
        return recovered(TagResultIoError);
    return recovered(Rollback(file, record, chunk.get(), options, during));
}

}  // namespace mp4tag
