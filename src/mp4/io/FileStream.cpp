/*
 * Gives positioned reads and writes, locking and syncing over a platform::File, turning its
 * answers into TagResult. Open hands the stream out only once the file is open, with the length
 * taken from the status of that open. GetSize answers from this kept length, which SetSize,
 * Reserve and Lock renew and WriteAt leaves alone. Calls the system refuses pass through
 * NoteFailure, so the step and error of the first one stay readable after later ones.
 */
#include "mp4/io/FileStream.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/File.h"
#include "vocabulary/TagResult.h"

namespace mp4tag {

// A null path leaves the member empty, as a string cannot be assigned from a null pointer.
FileStream::FileStream(const char16_t* filePath) {
    if (filePath != nullptr)
        path = filePath;
}

TagResult FileStream::Open(const char16_t* path, FileMode mode, std::unique_ptr<FileStream>& stream,
                           Failure& failure) {
    stream.reset(new (std::nothrow) FileStream(path));
    if (!stream)
        return TagResultOutOfMemory;
    // Cleared first, so that an error left by an earlier call is not reported as the reason this
    // open failed.
    platform::ClearLastError();
    stream->file.reset(platform::File::Open(path, mode == FileMode::Update));
    if (!stream->file) {
        failure = Failure{FailureStepOpen, platform::LastError()};
        stream.reset();
        return TagResultIoError;
    }
    // Opening took the file's status already; asking again would cost a call per file.
    stream->size = stream->file->SizeAtOpen();
    return TagResultOk;
}

FileStream::~FileStream() = default;

int64_t FileStream::GetSize() {
    return size;
}

TagResult FileStream::SetSize(int64_t newSize) {
    // The kept length changes only after the system has taken the new one; a negative length is
    // refused before it gets there.
    if (!file || newSize < 0 || !file->SetLength(newSize)) {
        NoteFailure(FailureStepWrite);
        return TagResultIoError;
    }
    size = newSize;
    return TagResultOk;
}

TagResult FileStream::ReadAt(uint64_t offset, std::span<uint8_t> bytes) {
    if (bytes.empty())
        return TagResultOk;
    // Checked before the cast below, which needs an offset that fits a signed position.
    if (offset > kMaxStreamPosition)
        return TagResultInvalidData;
    // A short read counts as a failure too: callers get the whole span or an error.
    if (!file ||
        file->ReadAt(static_cast<int64_t>(offset), bytes.data(), bytes.size()) != bytes.size()) {
        NoteFailure(FailureStepRead);
        // Tells a real fault from a read past the end. With a length of 100, 20 bytes at 80 should
        // be there and count as a fault; 20 bytes at 90 do not, as only 10 are left. Testing the
        // offset first keeps the subtraction from wrapping.
        const auto length = static_cast<uint64_t>(std::max<int64_t>(size, 0));
        if (readFault.step == FailureStepNone && offset <= length &&
            bytes.size() <= length - offset)
            readFault = Failure{FailureStepRead, platform::LastError()};
        return TagResultIoError;
    }
    return TagResultOk;
}

TagResult FileStream::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
    if (bytes.empty())
        return TagResultOk;
    if (offset > kMaxStreamPosition)
        return TagResultInvalidData;
    if (!file || !file->SetPosition(static_cast<int64_t>(offset)) ||
        file->Write(bytes.data(), bytes.size()) != bytes.size()) {
        NoteFailure(FailureStepWrite);
        return TagResultIoError;
    }
    // The kept length stays as it was even when the write went past it; the commit relies on this
    // to keep its record out of GetSize.
    return TagResultOk;
}

void FileStream::ExpectReadsBefore(uint64_t until) {
    if (file)
        file->ExpectReadsBefore(until > kMaxStreamPosition ? 0 : static_cast<int64_t>(until));
}

TagResult FileStream::Flush() {
    if (file && file->Flush())
        return TagResultOk;
    NoteFailure(FailureStepWrite);
    return TagResultIoError;
}

TagResult FileStream::Reserve(int64_t length) {
    if (!file || !file->Reserve(length)) {
        NoteFailure(FailureStepReserve);
        return TagResultIoError;
    }
    // Reserving never shortens: at a length of 100, reserving 80 keeps 100 and reserving 150 gives
    // 150.
    size = std::max(size, length);
    return TagResultOk;
}

TagResult FileStream::Sync() {
    if (file && file->Flush() && file->Sync())
        return TagResultOk;
    NoteFailure(FailureStepSync);
    return TagResultIoError;
}

// Another writer may have changed the file between the open and the lock: the length is taken
// again under the lock, as what the commit builds on.
TagResult FileStream::Lock(uint32_t waitMs) {
    if (file && file->Lock(waitMs, noLocks) && file->QuerySize(size))
        return TagResultOk;
    NoteFailure(FailureStepLock);
    return TagResultIoError;
}

TagResult FileStream::LockShared(uint32_t waitMs) {
    if (file && file->LockShared(waitMs, noLocks))
        return TagResultOk;
    NoteFailure(FailureStepLock);
    return TagResultIoError;
}

// An open file keeps its identity, so the status taken at the open serves; only a layer
// that could not take it then is asked now.
bool FileStream::Identify(platform::FileIdentity& identity) {
    if (!file)
        return false;
    identity = file->StampAtOpen().identity;
    return (identity.volume != 0 || identity.index != 0) || file->QueryIdentity(identity);
}

namespace {

FileVersion VersionOf(const platform::FileStamp& stamp) {
    return FileVersion{stamp.identity.volume, stamp.identity.index, stamp.size, stamp.modified,
                       stamp.changed};
}

}  // namespace

FileVersion FileStream::VersionAtOpen() const {
    return file ? VersionOf(file->StampAtOpen()) : FileVersion{};
}

bool FileStream::QueryVersion(FileVersion& version) {
    platform::FileStamp stamp;
    if (!file || !file->QueryStamp(stamp)) {
        NoteFailure(FailureStepRead);
        return false;
    }
    version = VersionOf(stamp);
    return true;
}

bool FileStream::StillAt(const FileVersion& version) {
    FileVersion now;
    // A failed query answers false, so an unknown state is never taken for an unchanged file.
    return QueryVersion(now) && now == version;
}

void FileStream::NoteFailure(FailureStep step) {
    if (failure.step == FailureStepNone)
        failure = Failure{step, platform::LastError()};
}

}  // namespace mp4tag
