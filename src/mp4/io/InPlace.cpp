#include "mp4/io/InPlace.h"

#include <algorithm>
#include <memory>
#include <new>

#include "mp4/io/ByteStream.h"
#include "mp4/io/FileStream.h"
#include "mp4/io/Journal.h"
#include "platform/File.h"

namespace mp4tag {
namespace {

constexpr int64_t kRecoveryChunk = int64_t{1} << 20;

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

bool ReadAt(ByteStream& stream, int64_t at, uint8_t* bytes, int64_t length) {
    return at >= 0 && length >= 0 &&
           stream.ReadAt(static_cast<uint64_t>(at), {bytes, static_cast<size_t>(length)}) ==
               TagResultOk;
}

// Writes in pieces of at most chunk; with repeat every piece takes the same chunk bytes
// (zeros).
bool WriteAt(ByteStream& stream, int64_t at, const uint8_t* bytes, int64_t length, int64_t chunk,
             bool repeat) {
    if (at < 0)
        return false;
    for (int64_t done = 0; done < length;) {
        const int64_t n = std::min(chunk, length - done);
        if (stream.WriteAt(static_cast<uint64_t>(at + done),
                           {repeat ? bytes : bytes + done, static_cast<size_t>(n)}) != TagResultOk)
            return false;
        done += n;
    }
    return true;
}

// The first failure of the commit is the one reported; a failure of the rollback after it
// does not replace it.
TagResult Fail(Failure& failure, FailureStep step) {
    if (failure.step == FailureStepNone)
        failure = Failure{step, platform::LastError()};
    return TagResultIoError;
}

// Copies one chunk. Where its destination overlaps bytes it has not read yet elsewhere (a
// move by less than the chunk), the chunk goes into the journal first, so a write cut short
// can be finished from there.
TagResult CopyStep(ByteStream& base, Journal& journal, uint8_t* chunk, const Step& step,
                   uint64_t after, Failure& failure) {
    if (!ReadAt(base, step.read, chunk, step.length))
        return Fail(failure, FailureStepRead);
    const int64_t distance =
        step.write > step.read ? step.write - step.read : step.read - step.write;
    TagResult noted = TagResultOk;
    if (distance < step.length) {
        noted = journal.SetSlot(Journal::Slot{true, journal.Progress(), after, step.write,
                                              static_cast<uint32_t>(step.length), chunk});
    } else {
        noted = journal.DropSlot();
    }
    if (noted != TagResultOk)
        return Fail(failure, FailureStepJournal);
    if (!WriteAt(base, step.write, chunk, step.length, step.length, false))
        return Fail(failure, FailureStepWrite);
    return journal.SetProgress(after) == TagResultOk ? TagResultOk
                                                     : Fail(failure, FailureStepJournal);
}

TagResult MoveForward(ByteStream& base, Journal& journal, const ApplyPlan& plan, uint8_t* chunk,
                      Failure& failure) {
    size_t m = 0;
    int64_t done = 0;
    while (Locate(plan, journal.Progress(), true, m, done)) {
        const Step step = ForwardStep(plan.moves[m], done, plan.moveChunk);
        const uint64_t after = journal.Progress() + static_cast<uint64_t>(step.length);
        MP4TAG_TRY(CopyStep(base, journal, chunk, step, after, failure));
    }
    return TagResultOk;
}

TagResult MoveBackward(ByteStream& base, Journal& journal, uint8_t* chunk, int64_t chunkLength,
                       Failure& failure) {
    const ApplyPlan& plan = journal.Plan();
    size_t m = 0;
    int64_t done = 0;
    while (Locate(plan, journal.Progress(), false, m, done)) {
        const Step step = BackwardStep(plan.moves[m], done, chunkLength);
        const uint64_t after = journal.Progress() - static_cast<uint64_t>(step.length);
        MP4TAG_TRY(CopyStep(base, journal, chunk, step, after, failure));
    }
    return TagResultOk;
}

TagResult WriteNewBytes(ByteStream& base, const ApplyPlan& plan, uint8_t* zeros, Failure& failure) {
    std::fill(zeros, zeros + plan.moveChunk, uint8_t{0});
    for (const PlanWrite& write : plan.writes) {
        const bool written =
            write.bytes == nullptr
                ? WriteAt(base, write.at, zeros, write.length, plan.moveChunk, true)
                : WriteAt(base, write.at, write.bytes, write.length, plan.writeChunk, false);
        if (!written)
            return Fail(failure, FailureStepWrite);
    }
    return TagResultOk;
}

TagResult Reserve(ByteStream& base, const ApplyPlan& plan, const ApplyOptions& options,
                  Failure& failure) {
    if (plan.newSize <= plan.oldSize)
        return TagResultOk;
    if (options.file != nullptr) {
        return options.file->Reserve(plan.newSize) == TagResultOk
                   ? TagResultOk
                   : Fail(failure, FailureStepReserve);
    }
    return base.SetSize(plan.newSize) == TagResultOk ? TagResultOk
                                                     : Fail(failure, FailureStepWrite);
}

bool Synced(const ApplyOptions& options) {
    return !options.sync || options.file == nullptr || options.file->Sync() == TagResultOk;
}

TagResult Finish(ByteStream& base, Journal& journal, const ApplyPlan& plan,
                 const ApplyOptions& options, Failure& failure) {
    if (base.Flush() != TagResultOk)
        return Fail(failure, FailureStepWrite);
    if (!Synced(options))
        return Fail(failure, FailureStepSync);
    if (plan.newSize >= plan.oldSize)
        return TagResultOk;
    // The cut takes original bytes no journal keeps (the old end that nothing overwrote), so
    // it comes last and the journal says so first: from the mark on, the commit can only be
    // finished, never undone.
    if (journal.MarkComplete(true, options.sync) != TagResultOk)
        return Fail(failure, FailureStepJournal);
    if (base.SetSize(plan.newSize) != TagResultOk) {
        Fail(failure, FailureStepWrite);
        // Nothing was cut: the commit can still be undone once the mark is taken back. When
        // even that fails, the journal says complete and the next open finishes the cut.
        journal.MarkComplete(false, options.sync);
        return TagResultIoError;
    }
    // The data is on the disk; should the new length not be, the journal stays and the next
    // open cuts the file again.
    if (!Synced(options))
        journal.KeepOnDisk();
    return TagResultOk;
}

TagResult Forward(ByteStream& base, Journal& journal, const ApplyPlan& plan, uint8_t* chunk,
                  const ApplyOptions& options, Failure& failure) {
    MP4TAG_TRY(Reserve(base, plan, options, failure));
    MP4TAG_TRY(MoveForward(base, journal, plan, chunk, failure));
    MP4TAG_TRY(WriteNewBytes(base, plan, chunk, failure));
    return Finish(base, journal, plan, options, failure);
}

// Undoes whatever part of the plan was carried out: the chunk in flight is finished from the
// journal, the moves are copied back, the dropped bytes rewritten and the length restored.
TagResult Rollback(ByteStream& base, Journal& journal, uint8_t* chunk, int64_t chunkLength,
                   const ApplyOptions& options, Failure& failure) {
    const ApplyPlan& plan = journal.Plan();
    if (base.GetSize() < plan.oldSize && base.SetSize(plan.oldSize) != TagResultOk)
        return Fail(failure, FailureStepWrite);
    const Journal::Slot& slot = journal.InFlight();
    if (slot.valid && slot.before == journal.Progress()) {
        if (!WriteAt(base, slot.target, slot.bytes, slot.length, slot.length, false))
            return Fail(failure, FailureStepWrite);
        if (journal.SetProgress(slot.after) != TagResultOk)
            return Fail(failure, FailureStepJournal);
    }
    MP4TAG_TRY(MoveBackward(base, journal, chunk, chunkLength, failure));
    for (const Journal::Saved& copy : journal.SavedBytes()) {
        if (!WriteAt(base, copy.range.at, copy.bytes, copy.range.length, kRecoveryChunk, false)) {
            return Fail(failure, FailureStepWrite);
        }
    }
    if (base.GetSize() != plan.oldSize && base.SetSize(plan.oldSize) != TagResultOk)
        return Fail(failure, FailureStepWrite);
    if (base.Flush() != TagResultOk)
        return Fail(failure, FailureStepWrite);
    if (options.sync && options.file != nullptr && options.file->Sync() != TagResultOk)
        return Fail(failure, FailureStepSync);
    return TagResultOk;
}

}  // namespace

TagResult ApplyInPlace(ByteStream& base, const ApplyPlan& plan, uint8_t* chunk,
                       const ApplyOptions& options, Failure& failure) {
    platform::ClearLastError();
    Journal journal;
    platform::FileIdentity identity;
    if (options.file != nullptr && !options.file->Identify(identity))
        return Fail(failure, FailureStepRead);
    const TagResult captured = journal.Capture(base, plan, identity);
    if (captured == TagResultOutOfMemory)
        return captured;
    if (captured != TagResultOk)
        return Fail(failure, FailureStepRead);
    if (options.file != nullptr)
        MP4TAG_TRY(journal.Create(options.file->Path(), options.sync, failure));
    TagResult result = Forward(base, journal, plan, chunk, options, failure);
    if (result == TagResultOk) {
        // Until its journal is gone a commit is not done: the next open would roll it back,
        // unless the journal says the commit is complete (it is then only finished).
        Failure removal;
        result = journal.Remove(options.sync, removal);
        if (result == TagResultOk || journal.Complete())
            return TagResultOk;
        failure = removal;
    }
    if (journal.Complete())
        return result;  // the journal stays: the next open finishes the commit
    if (Rollback(base, journal, chunk, plan.moveChunk, options, failure) != TagResultOk)
        return result;  // the journal stays: the next open puts the original back
    // A journal left now belongs to the original and rolls nothing back.
    Failure ignored;
    journal.Remove(options.sync, ignored);
    return result;
}

// A commit whose journal says it is complete is finished: only its last cut may be missing.
TagResult FinishRecovered(FileStream& file, Journal& journal, bool sync, Failure& failure) {
    const int64_t newSize = journal.Plan().newSize;
    if (file.GetSize() != newSize && file.SetSize(newSize) != TagResultOk)
        return Fail(failure, FailureStepRecover);
    if (sync && file.Sync() != TagResultOk)
        return Fail(failure, FailureStepRecover);
    return journal.Remove(sync, failure);
}

bool HasJournal(const char16_t* filePath) {
    return platform::File::JournalExistsFor(filePath);
}

bool JournalApplies(FileStream& file) {
    Journal journal;
    return journal.Load(file.Path(), false) == TagResultOk && journal.Belongs(file);
}

TagResult RecoverFile(FileStream& file, bool sync, Failure& failure, bool& applied) {
    applied = false;
    platform::ClearLastError();
    Journal journal;
    const TagResult loaded = journal.Load(file.Path());
    // No journal, or one that is torn (it was being written, so the file was not yet touched):
    // the file is taken as it stands, and a torn journal goes.
    if (loaded == TagResultNotFound)
        return TagResultOk;
    if (loaded == TagResultInvalidData) {
        platform::File::Remove(platform::File::JournalPathFor(file.Path().c_str()).c_str());
        return TagResultOk;
    }
    if (loaded != TagResultOk)
        return Fail(failure, FailureStepRecover);
    // Another file's journal, or one the file has moved on from: both are left alone.
    if (!journal.Belongs(file))
        return TagResultOk;
    int64_t largest = 1;
    for (const PlanMove& move : journal.Plan().moves)
        largest = std::max(largest, move.length);
    const int64_t chunkLength = std::min(largest, kRecoveryChunk);
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[chunkLength]);
    if (!chunk)
        return TagResultOutOfMemory;
    if (journal.Complete()) {
        Failure during;
        if (FinishRecovered(file, journal, sync, during) != TagResultOk) {
            failure = Failure{FailureStepRecover, during.systemError};
            return TagResultIoError;
        }
        applied = true;
        return TagResultOk;
    }
    ApplyOptions options;
    options.file = &file;
    options.sync = sync;
    Failure during;
    if (Rollback(file, journal, chunk.get(), chunkLength, options, during) != TagResultOk ||
        journal.Remove(sync, during) != TagResultOk) {
        failure = Failure{FailureStepRecover, during.systemError};
        return TagResultIoError;
    }
    applied = true;
    return TagResultOk;
}

}  // namespace mp4tag
