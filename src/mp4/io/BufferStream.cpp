#include "mp4/io/BufferStream.h"

#include <cstring>

namespace mp4tag {

TagResult BufferStream::SetSize(int64_t) {
    return TagResultIoError;
}

// A read past the end fails whole, as a short read of a file does.
TagResult BufferStream::ReadAt(uint64_t offset, std::span<uint8_t> out) {
    if (out.empty())
        return TagResultOk;
    if (offset > kMaxStreamPosition)
        return TagResultInvalidData;
    if (offset > length || out.size() > length - offset)
        return TagResultIoError;
    std::memcpy(out.data(), bytes + offset, out.size());
    return TagResultOk;
}

TagResult BufferStream::WriteAt(uint64_t, std::span<const uint8_t> in) {
    return in.empty() ? TagResultOk : TagResultIoError;
}

}  // namespace mp4tag
