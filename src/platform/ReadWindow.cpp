#include "platform/ReadWindow.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace mp4tag::platform {

size_t RoomBehind(int64_t position) {
    const auto room = static_cast<uint64_t>(INT64_MAX - position);
    return room < SIZE_MAX ? static_cast<size_t>(room) : SIZE_MAX;
}

size_t ReadWindow::Read(PositionedReader& source, int64_t at, uint8_t* out, size_t count) {
    if (at < 0)
        return 0;
    count = std::min(count, RoomBehind(at));
    size_t done = 0;
    while (done < count) {
        const int64_t position = at + static_cast<int64_t>(done);
        if (Holds(position)) {
            const auto skip = static_cast<size_t>(position - start);
            const size_t take = std::min(count - done, length - skip);
            std::memcpy(out + done, bytes.get() + skip, take);
            done += take;
            continue;
        }
        // Large reads (pictures, moved media) go straight into the caller's buffer; so do all
        // reads when there is no memory for a window.
        if (count - done < kSize / 2) {
            if (Fill(source, position))
                continue;
            if (bytes)
                break;  // the end of the file, or a read error
        }
        done += ReadDirect(source, position, out + done, count - done);
        break;
    }
    return done;
}

void ReadWindow::Patch(int64_t at, const uint8_t* written, size_t count) {
    if (length == 0 || at < 0)
        return;
    const int64_t end = start + static_cast<int64_t>(length);
    const int64_t from = std::max(at, start);
    const int64_t to = std::min(at + static_cast<int64_t>(std::min(count, RoomBehind(at))), end);
    if (from < to) {
        std::memcpy(bytes.get() + (from - start), written + (from - at),
                    static_cast<size_t>(to - from));
    }
}

bool ReadWindow::Holds(int64_t at) const {
    return length != 0 && at >= start && static_cast<uint64_t>(at - start) < length;
}

// Loads the window from `at`; false at the end of the file, on an error, or without memory for
// the window. One raw read: a regular file reads short only at its end, so asking again would
// only cost a call that finds nothing.
bool ReadWindow::Fill(PositionedReader& source, int64_t at) {
    length = 0;
    if (!bytes)
        bytes.reset(new (std::nothrow) uint8_t[kSize]);
    if (!bytes)
        return false;
    start = at;
    length = std::min(source.ReadAt(at, bytes.get(), std::min(kSize, RoomBehind(at))), kSize);
    return length != 0;
}

size_t ReadWindow::ReadDirect(PositionedReader& source, int64_t at, uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        const size_t got = source.ReadAt(at + static_cast<int64_t>(done), out + done, count - done);
        if (got == 0)
            break;
        done += std::min(got, count - done);
    }
    return done;
}

}  // namespace mp4tag::platform
