#include "mp4/io/BufferStream.h"

#include <cstring>

#include "vocabulary/TagResult.h"

namespace mp4tag {

int32_t BufferStream::SetSize(const int64_t&) {
    return TagResultIoError;
}

// A read past the end fails whole, as a short read of a file does.
void BufferStream::Read(void* buffer, uint32_t count, int32_t& err) {
    if (position > length || count > length - position) {
        err = TagResultIoError;
        return;
    }
    if (count != 0)
        std::memcpy(buffer, bytes + position, count);
    position += count;
}

void BufferStream::Write(const void*, uint32_t, int32_t& err) {
    err = TagResultIoError;
}

int64_t BufferStream::Tell(int32_t& err) {
    err = 0;
    return static_cast<int64_t>(position);
}

void BufferStream::SetPosition(int64_t to, int32_t& err) {
    if (to < 0) {
        err = TagResultIoError;
        return;
    }
    err = 0;
    position = static_cast<uint64_t>(to);
}

}  // namespace mp4tag
