#include "mp4/io/FileStream.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/File.h"
#include "tags/TagResult.h"

namespace mp4tag {
namespace {

// Tail moves go through a buffer of this size, so memory stays bounded whatever the file size.
constexpr int64_t kMoveChunk = int64_t{1} << 20;

}  // namespace

FileStream::FileStream(const char16_t* filePath, int32_t forWriting, int32_t& err) {
    err = TagResultIoError;
    if (filePath != nullptr)
        path = filePath;
    platform::ClearLastError();
    file.reset(forWriting == kCreate ? platform::File::Create(filePath)
                                     : platform::File::Open(filePath, forWriting != 0));
    int64_t length = 0;
    if (!file || !file->QuerySize(length)) {
        NoteFailure(FailureStepOpen);
        return;
    }
    size = length;
    SetPosition(0, err);
    err = TagResultOk;
}

FileStream::~FileStream() = default;

int64_t FileStream::GetSize() {
    return size;
}

int32_t FileStream::SetSize(const int64_t& newSize) {
    if (!file || newSize < 0 || !file->SetLength(newSize)) {
        NoteFailure(FailureStepWrite);
        return TagResultIoError;
    }
    size = newSize;
    return TagResultOk;
}

void FileStream::Read(void* buffer, uint32_t count, int32_t& err) {
    if (count == 0)
        return;
    if (!file || file->Read(buffer, count) != count) {
        NoteFailure(FailureStepRead);
        err = TagResultIoError;
    }
}

void FileStream::Write(const void* buffer, uint32_t count, int32_t& err) {
    if (count == 0)
        return;
    if (!file || file->Write(buffer, count) != count) {
        NoteFailure(FailureStepWrite);
        err = TagResultIoError;
    }
}

int64_t FileStream::Tell(int32_t& err) {
    int64_t position = -1;
    const bool ok = file && file->GetPosition(position);
    err = ok ? TagResultOk : TagResultIoError;
    return ok ? position : -1;
}

void FileStream::SetPosition(int64_t position, int32_t& err) {
    const bool ok = file && file->SetPosition(position);
    err = ok ? TagResultOk : TagResultIoError;
}

int32_t FileStream::Flush() {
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
    size = std::max(size, length);
    return TagResultOk;
}

TagResult FileStream::Sync() {
    if (file && file->Flush() && file->Sync())
        return TagResultOk;
    NoteFailure(FailureStepSync);
    return TagResultIoError;
}

TagResult FileStream::Lock(uint32_t waitMs) {
    if (file && file->Lock(waitMs))
        return TagResultOk;
    NoteFailure(FailureStepLock);
    return TagResultIoError;
}

bool FileStream::Identify(platform::FileIdentity& identity) {
    return file && file->QueryIdentity(identity);
}

void FileStream::NoteFailure(FailureStep step) {
    if (failure.step == FailureStepNone)
        failure = Failure{step, platform::LastError()};
}

bool FileStream::CopyChunk(uint8_t* buffer, int64_t source, int64_t target, uint32_t count) {
    int32_t err = TagResultOk;
    SetPosition(source, err);
    if (err == TagResultOk)
        Read(buffer, count, err);
    if (err == TagResultOk)
        SetPosition(target, err);
    if (err == TagResultOk)
        Write(buffer, count, err);
    return err == TagResultOk;
}

bool FileStream::ZeroRange(uint8_t* buffer, int64_t from, int64_t to) {
    std::fill(buffer, buffer + kMoveChunk, uint8_t{0});
    int32_t err = TagResultOk;
    SetPosition(from, err);
    for (int64_t at = from; err == TagResultOk && at < to; at += kMoveChunk) {
        Write(buffer, static_cast<uint32_t>(std::min(kMoveChunk, to - at)), err);
    }
    return err == TagResultOk;
}

// Moving up, the file is first cut to the cached size (bytes written past it are not part of
// the stream) and extended with zeros to the new size; the tail is then copied from its end
// backwards so no byte is overwritten before it was copied, and what is left of [from, to)
// inside the old size is zeroed.
bool FileStream::MoveTailUp(uint8_t* buffer, int64_t from, int64_t to, int64_t newSize) {
    const int64_t oldSize = size;
    if (!file->SetLength(oldSize) || !file->SetLength(newSize))
        return false;
    const int64_t delta = to - from;
    for (int64_t end = oldSize; end > from;) {
        const int64_t start = std::max(from, end - kMoveChunk);
        if (!CopyChunk(buffer, start, start + delta, static_cast<uint32_t>(end - start))) {
            return false;
        }
        end = start;
    }
    return ZeroRange(buffer, from, std::min(to, oldSize));
}

// Moving down, the tail is copied from its start forwards, then the file is cut.
bool FileStream::MoveTailDown(uint8_t* buffer, int64_t from, int64_t to, int64_t newSize) {
    const int64_t delta = from - to;
    for (int64_t start = from; start < size;) {
        const int64_t count = std::min(kMoveChunk, size - start);
        if (!CopyChunk(buffer, start, start - delta, static_cast<uint32_t>(count)))
            return false;
        start += count;
    }
    return file->SetLength(newSize);
}

void FileStream::MoveTail(int64_t from, int64_t to, int32_t& err) {
    const bool valid = file && from >= 0 && to >= 0 && from <= size;
    if (!valid || size - from > INT64_MAX - to) {
        err = TagResultIoError;
        return;
    }
    const int64_t newSize = to + (size - from);
    if (from == to) {
        // Nothing moves; the file still ends exactly at the size.
        if (!file->SetLength(newSize))
            err = TagResultIoError;
        return;
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kMoveChunk]);
    const bool moved = buffer && (to > from ? MoveTailUp(buffer.get(), from, to, newSize)
                                            : MoveTailDown(buffer.get(), from, to, newSize));
    if (!moved) {
        err = TagResultIoError;
        return;
    }
    size = newSize;
}

}  // namespace mp4tag
