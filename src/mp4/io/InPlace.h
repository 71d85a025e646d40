#pragma once

#include <cstdint>

#include "mp4/io/ApplyPlan.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

class ByteStream;
class FileStream;

struct ApplyOptions {
    // The file under the base stream: its room is reserved, its journal kept beside it and its
    // data waited for. None for a stream that is not a file: it is written as it comes.
    FileStream* file = nullptr;
    // Off: nothing waits for the disk (batch work); a power cut may then tear the commit.
    bool sync = true;
};

// Carries out the plan on base through chunk (plan.moveChunk bytes): the room first, then the
// journal, the moves, the new bytes and the last cut. Any failing step rolls the file back in
// the process, and the result is then the failure with the file as it was; when the rollback
// fails too, the journal stays for the next open to finish it. `failure` gets the first
// failing step.
TagResult ApplyInPlace(ByteStream& base, const ApplyPlan& plan, uint8_t* chunk,
                       const ApplyOptions& options, Failure& failure);

// True when a commit's journal lies beside the file: the one thing every open asks.
bool HasJournal(const char16_t* filePath);

// True when the journal beside the file was written for it as it stands, so that reading the
// file without rolling it back would read a torn file; the file may be open read-only.
bool JournalApplies(FileStream& file);

// Puts back the original of a file whose commit an earlier process left unfinished, if the
// journal beside it is there and was written for the file as it stands; the file must be open
// for update and locked. TagResultOk also when there is nothing to do; `applied` says whether
// the file was rolled back.
TagResult RecoverFile(FileStream& file, bool sync, Failure& failure, bool& applied);

}  // namespace mp4tag
