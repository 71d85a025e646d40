#pragma once

#include <cstdint>

#include "mp4/io/ApplyPlan.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

class ByteStream;
class FileStream;

struct ApplyOptions {
    // The file under the base stream: the commit's rollback record is kept in it, past its
    // end, and its data waited for. None for a stream that is not a file: it is written as it
    // comes, with the record in memory.
    FileStream* file = nullptr;
    // Off: nothing waits for the disk (batch work); a power cut may then tear the commit.
    bool sync = true;
    // Set when the file could keep no record (it would grow past what its file system allows):
    // the commit still rolls back in the process, but a commit stopped by the end of the process
    // or the machine can leave the file torn.
    bool* unprotected = nullptr;
};

// Carries out the plan on base through chunk (plan.moveChunk bytes): the rollback record past
// the file's end first, then the moves, the new bytes and the cut to the new length, which
// removes the record. Any failing step rolls the file back in the process, and the result is
// then the failure with the file as it was; when the rollback fails too, the record stays for
// the next open to end the commit. `failure` gets the first failing step.
TagResult ApplyInPlace(ByteStream& base, const ApplyPlan& plan, uint8_t* chunk,
                       const ApplyOptions& options, Failure& failure);

// What a reader may ask of a file before it believes what it reads.
enum RecordState : uint8_t {
    // No commit's record: the file is as its last commit left it.
    RecordStateNone,
    // A commit's record ends the file: a commit is running, or one was stopped and the next
    // writer (or a recovering open) ends it. Its bytes below the record may be torn.
    RecordStatePresent,
    // The file ends as a record cut short while being written may end (in zeros, or in a
    // record's head): if it is one, its commit changed nothing yet and the bytes below it are
    // the original's. A writer cuts it off; a reader may read the file as it is.
    RecordStateCutShort,
};

// One read of the file's last bytes.
RecordState ProbeRecord(FileStream& file);

// True when the record's commit may still be running on this machine (its process is alive).
// Asked where the file system has no locks; false when the file holds no record.
bool RecordOwnerAlive(FileStream& file);

// Ends the commit whose record the file holds, if it was made for the file as it stands: it is
// finished when every byte of it is in place, undone otherwise. The file must be open for
// update and locked (or, without locks, its record's owner dead). TagResultOk also when there
// is nothing to do; `applied` says whether the file changed.
TagResult RecoverFile(FileStream& file, bool sync, Failure& failure, bool& applied);

}  // namespace mp4tag
