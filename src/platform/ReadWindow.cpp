#include "platform/ReadWindow.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace mp4tag::platform {
namespace {

// The memory of closed files' windows waits here for the next file, so that a host reading
// one file after another allocates a window only for the first. A few places serve a few
// threads that each have a file open; a window that finds no free place is freed.
constexpr size_t kSpareWindows = 4;
constinit std::atomic<uint8_t*> spareWindows[kSpareWindows] = {};

// Frees the spares when the program ends or the module is unloaded.
struct SpareWindowsOwner final {
    ~SpareWindowsOwner() {
        for (std::atomic<uint8_t*>& spare : spareWindows)
            delete[] spare.exchange(nullptr);
    }
} spareWindowsOwner;

uint8_t* TakeWindowMemory() {
    for (std::atomic<uint8_t*>& spare : spareWindows) {
        if (uint8_t* memory = spare.exchange(nullptr))
            return memory;
    }
    return new (std::nothrow) uint8_t[ReadWindow::kSize];
}

}  // namespace

void ReadWindow::Release::operator()(uint8_t* memory) const {
    for (std::atomic<uint8_t*>& spare : spareWindows) {
        uint8_t* empty = nullptr;
        if (spare.compare_exchange_strong(empty, memory))
            return;
    }
    delete[] memory;
}

size_t RoomBehind(int64_t position) {
    const auto room = static_cast<uint64_t>(INT64_MAX - position);
    return room < SIZE_MAX ? static_cast<size_t>(room) : SIZE_MAX;
}

size_t ReadWindow::ReadThrough(PositionedReader& source, int64_t at, uint8_t* out, size_t count) {
    if (at < 0)
        return 0;
    count = std::min(count, RoomBehind(at));
    size_t done = 0;
    // Each step may learn where the file ends, so what is left is taken anew every time.
    while (const size_t left = Before(at + static_cast<int64_t>(done), count - done)) {
        const int64_t position = at + static_cast<int64_t>(done);
        if (Holds(position)) {
            const auto skip = static_cast<size_t>(position - start);
            const size_t take = std::min(left, length - skip);
            std::memcpy(out + done, bytes.get() + skip, take);
            done += take;
            continue;
        }
        // Large reads (pictures, moved media) go straight into the caller's buffer, and so
        // does a read of some size that takes most of what is left of the expected reads (an
        // item list read whole): the window would hold little else. So do all reads when there
        // is no memory for a window.
        const bool takesTheRest = position < expectedEnd && left >= kSize / 16 &&
                                  left > static_cast<uint64_t>(expectedEnd - position) / 2;
        if (left < kSize / 2 && !takesTheRest) {
            if (Fill(source, position))
                continue;
            if (bytes)
                break;  // the end of the file, or a read error
        }
        const size_t got = ReadDirect(source, position, out + done, left);
        if (got != 0 && got < left)
            end = position + static_cast<int64_t>(got);
        done += got;
        break;
    }
    return done;
}

void ReadWindow::Patch(int64_t at, const uint8_t* written, size_t count) {
    if (at < 0)
        return;
    count = std::min(count, RoomBehind(at));
    if (end != kEndUnknown && at + static_cast<int64_t>(count) > end)
        end = at + static_cast<int64_t>(count);
    if (length == 0)
        return;
    const int64_t from = std::max(at, start);
    const int64_t to =
        std::min(at + static_cast<int64_t>(count), start + static_cast<int64_t>(length));
    if (from < to) {
        std::memcpy(bytes.get() + (from - start), written + (from - at),
                    static_cast<size_t>(to - from));
    }
}

void ReadWindow::Drop() {
    length = 0;
    end = kEndUnknown;
}

void ReadWindow::SetEnd(int64_t newEnd) {
    if (newEnd < 0)
        return;
    end = newEnd;
    const int64_t held = start + static_cast<int64_t>(length);
    if (held > end)
        length = end > start ? static_cast<size_t>(end - start) : 0;
}

bool ReadWindow::Holds(int64_t at) const {
    return length != 0 && at >= start && static_cast<uint64_t>(at - start) < length;
}

size_t ReadWindow::Before(int64_t at, size_t count) const {
    if (end == kEndUnknown)
        return count;
    if (at >= end)
        return 0;
    return static_cast<size_t>(std::min<uint64_t>(count, static_cast<uint64_t>(end - at)));
}

// Loads a window that holds `at`; false when it cannot be had (the end of the file, a read
// error, no memory). A read that gives nothing leaves the window as it was. Within the expected
// reads the window ends where they end, and when the window's bytes and the rest of the
// expected reads fit together, the rest is read in behind those it holds: a walk that skips
// ahead inside the box and comes back costs one read. Near a known end, outside the expected
// reads, the window is the file's last bytes, so a walk that steps back a little from there
// reads nothing more. One raw read: a regular file reads short only at its end, so asking again
// would only cost a call that finds nothing.
bool ReadWindow::Fill(PositionedReader& source, int64_t at) {
    if (!bytes)
        bytes.reset(TakeWindowMemory());
    if (!bytes)
        return false;
    const int64_t held = start + static_cast<int64_t>(length);
    const bool bounded = at < expectedEnd;
    const bool extends =
        bounded && length != 0 && at >= held && static_cast<uint64_t>(expectedEnd - start) <= kSize;
    const size_t kept = extends ? length : 0;
    int64_t from = extends ? held : at;
    if (!bounded && end != kEndUnknown && end - at < static_cast<int64_t>(kSize))
        from = std::max<int64_t>(0, end - static_cast<int64_t>(kSize));
    // The window never holds bytes past the known end, so it can serve reads without asking
    // where the end is.
    size_t wanted = Before(from, std::min(kSize - kept, RoomBehind(from)));
    if (bounded)
        wanted = static_cast<size_t>(
            std::min<uint64_t>(wanted, static_cast<uint64_t>(expectedEnd - from)));
    const size_t got = std::min(source.ReadAt(from, bytes.get() + kept, wanted), wanted);
    if (got == 0)
        return false;
    if (!extends)
        start = from;
    length = kept + got;
    if (got < wanted)
        end = from + static_cast<int64_t>(got);
    return Holds(at);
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
