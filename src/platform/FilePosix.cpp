// 64-bit file offsets everywhere, also on 32-bit systems.
#define _FILE_OFFSET_BITS 64

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/File.h"
#include "platform/Text.h"

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace mp4tag::platform {
namespace {

// The stream reads box headers a few bytes at a time at scattered positions. Serving them from
// one window of the file, with positioning kept as a number, costs a system call per window
// instead of a seek and a read per header.
constexpr size_t kWindowSize = size_t{64} << 10;

// An open descriptor, the logical position and the read window. Writes go straight to the
// descriptor (and update the window where they overlap it), so nothing waits for a flush.
struct OpenFile {
    int descriptor = -1;
    int64_t position = 0;
    std::unique_ptr<uint8_t[]> window;
    int64_t windowStart = 0;
    size_t windowLength = 0;
};

OpenFile& Handle(void* handle) {
    return *static_cast<OpenFile*>(handle);
}

// The UTF-8 form of a zero-terminated UTF-16 path; empty when it cannot be converted.
std::string Utf8Path(const char16_t* path) {
    const int needed = WideToMultiByte(CodePageUtf8, path, -1, nullptr, 0);
    if (needed <= 1)
        return {};
    std::string text(static_cast<size_t>(needed), '\0');
    if (WideToMultiByte(CodePageUtf8, path, -1, text.data(), needed) != needed)
        return {};
    text.pop_back();
    return text;
}

// Opens an existing regular file. O_NONBLOCK keeps a FIFO or device from blocking the open;
// it is cleared again once the descriptor is known to be a regular file.
int OpenRegular(const std::string& path, bool forWriting) {
    const int access = forWriting ? O_RDWR : O_RDONLY;
    const int descriptor = ::open(path.c_str(), access | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return -1;
    struct stat status {};
    const int flags = ::fcntl(descriptor, F_GETFL);
    const bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    if (!regular || flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// Reads up to count bytes at `at`, retrying interrupted and short reads; stops at the end of
// the file or on an error and gives the bytes read.
size_t ReadAt(int descriptor, uint8_t* bytes, size_t count, int64_t at) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(descriptor, bytes + done, count - done,
                                    static_cast<off_t>(at + static_cast<int64_t>(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

// How many bytes fit between a position and the largest file position.
size_t Room(int64_t position) {
    const auto room = static_cast<uint64_t>(INT64_MAX - position);
    return room < SIZE_MAX ? static_cast<size_t>(room) : SIZE_MAX;
}

bool InWindow(const OpenFile& file, int64_t at) {
    return file.windowLength != 0 && at >= file.windowStart &&
           static_cast<uint64_t>(at - file.windowStart) < file.windowLength;
}

// Loads the window from `at`; false at the end of the file, on an error, or without memory
// for the window (the caller then reads directly).
bool FillWindow(OpenFile& file, int64_t at) {
    file.windowLength = 0;
    if (!file.window)
        file.window.reset(new (std::nothrow) uint8_t[kWindowSize]);
    if (!file.window)
        return false;
    // One call: a short window is fine, and a regular file reads short only at its end, so
    // asking again would only cost a call that finds nothing.
    ssize_t got = -1;
    do {
        got = ::pread(file.descriptor, file.window.get(), kWindowSize, static_cast<off_t>(at));
    } while (got < 0 && errno == EINTR);
    file.windowStart = at;
    file.windowLength = got > 0 ? static_cast<size_t>(got) : 0;
    return file.windowLength != 0;
}

// Keeps the window equal to the file after bytes were written at `at`.
void PatchWindow(OpenFile& file, int64_t at, const uint8_t* bytes, size_t count) {
    if (file.windowLength == 0)
        return;
    const int64_t windowEnd = file.windowStart + static_cast<int64_t>(file.windowLength);
    const int64_t from = std::max(at, file.windowStart);
    const int64_t to = std::min(at + static_cast<int64_t>(count), windowEnd);
    if (from < to) {
        std::memcpy(file.window.get() + (from - file.windowStart), bytes + (from - at),
                    static_cast<size_t>(to - from));
    }
}

}  // namespace

File* File::Open(const char16_t* path, bool forWriting) {
    if (path == nullptr)
        return nullptr;
    const std::string utf8 = Utf8Path(path);
    if (utf8.empty())
        return nullptr;
    const int descriptor = OpenRegular(utf8, forWriting);
    if (descriptor < 0)
        return nullptr;
    std::unique_ptr<OpenFile> open(new (std::nothrow) OpenFile);
    if (!open) {
        ::close(descriptor);
        return nullptr;
    }
    open->descriptor = descriptor;
    File* file = new (std::nothrow) File(open.get());
    if (file == nullptr) {
        ::close(descriptor);
        return nullptr;
    }
    open.release();
    return file;
}

File::~File() {
    ::close(Handle(handle).descriptor);
    delete &Handle(handle);
}

bool File::QuerySize(int64_t& size) {
    struct stat status {};
    if (::fstat(Handle(handle).descriptor, &status) != 0)
        return false;
    size = static_cast<int64_t>(status.st_size);
    return true;
}

size_t File::Read(void* buffer, size_t count) {
    OpenFile& file = Handle(handle);
    count = std::min(count, Room(file.position));
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        if (InWindow(file, file.position)) {
            const auto skip = static_cast<size_t>(file.position - file.windowStart);
            const size_t take = std::min(count - done, file.windowLength - skip);
            std::memcpy(out + done, file.window.get() + skip, take);
            done += take;
            file.position += static_cast<int64_t>(take);
            continue;
        }
        // Large reads (pictures, moved media) go straight into the caller's buffer; so do all
        // reads when there is no memory for a window.
        if (count - done < kWindowSize / 2) {
            if (FillWindow(file, file.position))
                continue;
            if (file.window)
                break;  // the end of the file, or a read error
        }
        const size_t got = ReadAt(file.descriptor, out + done, count - done, file.position);
        done += got;
        file.position += static_cast<int64_t>(got);
        break;
    }
    return done;
}

size_t File::Write(const void* buffer, size_t count) {
    OpenFile& file = Handle(handle);
    count = std::min(count, Room(file.position));
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t put = ::pwrite(file.descriptor, bytes + done, count - done,
                                     static_cast<off_t>(file.position));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        PatchWindow(file, file.position, bytes + done, static_cast<size_t>(put));
        done += static_cast<size_t>(put);
        file.position += put;
    }
    return done;
}

bool File::GetPosition(int64_t& position) {
    position = Handle(handle).position;
    return true;
}

bool File::SetPosition(int64_t position) {
    if (position < 0)
        return false;
    Handle(handle).position = position;
    return true;
}

bool File::SetLength(int64_t length) {
    if (length < 0)
        return false;
    OpenFile& file = Handle(handle);
    file.windowLength = 0;
    return ::ftruncate(file.descriptor, static_cast<off_t>(length)) == 0;
}

// Writes are not held back, so there is nothing to hand on.
bool File::Flush() {
    return true;
}

}  // namespace mp4tag::platform
