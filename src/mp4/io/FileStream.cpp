#include "mp4/io/FileStream.h"

#include <cstdint>
#include <memory>

#include "platform/File.h"
#include "tags/TagResult.h"

namespace mp4tag {
FileStream::FileStream(const char16_t* path, int32_t forWriting, int32_t& err) {
    err = TagResultIoError;
    file.reset(platform::File::Open(path, forWriting != 0));
    if (!file)
        return;
    // Opening took the file's status already; asking again would cost a call per file.
    size = file->SizeAtOpen();
    SetPosition(0, err);
    err = TagResultOk;
}

FileStream::~FileStream() = default;

int64_t FileStream::GetSize() {
    return size;
}

int32_t FileStream::SetSize(const int64_t& newSize) {
    if (!file || newSize < 0 || !file->SetLength(newSize))
        return TagResultIoError;
    size = newSize;
    return TagResultOk;
}

void FileStream::Read(void* buffer, uint32_t count, int32_t& err) {
    if (count == 0)
        return;
    if (!file || file->Read(buffer, count) != count)
        err = TagResultIoError;
}

void FileStream::Write(const void* buffer, uint32_t count, int32_t& err) {
    if (count == 0)
        return;
    if (!file || file->Write(buffer, count) != count)
        err = TagResultIoError;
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
    return file && file->Flush() ? TagResultOk : TagResultIoError;
}

}  // namespace mp4tag
