// 64-bit file offsets everywhere, also on 32-bit systems.
#define _FILE_OFFSET_BITS 64

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "platform/File.h"
#include "platform/ReadWindow.h"
#include "platform/Text.h"

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace mp4tag::platform {
namespace {

// An open descriptor beside the position and the window. Writes go straight to the
// descriptor (and update the window where they overlap it), so nothing waits for a flush.
struct OpenFile final : WindowedFile {
    // One pread, retried only when a signal interrupts it.
    size_t ReadAt(int64_t at, uint8_t* bytes, size_t count) override {
        ssize_t got = -1;
        do {
            got = ::pread(descriptor, bytes, count, static_cast<off_t>(at));
        } while (got < 0 && Retry());
        return got > 0 ? static_cast<size_t>(got) : 0;
    }

    // Whether a failed call is worth repeating: after a signal, or after a refusal to block
    // (see OpenRegular), once the descriptor blocks again.
    bool Retry() {
        if (errno == EINTR)
            return true;
        if (errno != EAGAIN || blocking)
            return false;
        const int flags = ::fcntl(descriptor, F_GETFL);
        blocking = flags >= 0 && ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0;
        return blocking;
    }

    int descriptor = -1;
    bool blocking = false;
};

OpenFile& Handle(WindowedFile* handle) {
    return static_cast<OpenFile&>(*handle);
}

// Opens an existing regular file and gives its length. O_NONBLOCK keeps a FIFO or device from
// blocking the open. It stays set: reads and writes of a regular file do not heed it on the
// usual file systems, and where one does refuse to block, the descriptor is made blocking then
// (OpenFile::Retry), so a file costs no calls for the flag.
int OpenRegular(const char* path, bool forWriting, int64_t& size) {
    const int access = forWriting ? O_RDWR : O_RDONLY;
    const int descriptor = ::open(path, access | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return -1;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return -1;
    }
    size = static_cast<int64_t>(status.st_size);
    return descriptor;
}

// Opens by the UTF-8 form of the path. A path of the usual length is converted on the stack,
// so naming the file allocates nothing.
int OpenByUtf16(const char16_t* path, bool forWriting, int64_t& size) {
    char usual[1024];
    if (WideToMultiByte(CodePageUtf8, path, -1, usual, sizeof usual) > 0)
        return OpenRegular(usual, forWriting, size);
    const std::string utf8 = Utf16ToUtf8(path);
    return utf8.empty() ? -1 : OpenRegular(utf8.c_str(), forWriting, size);
}

}  // namespace

File* File::Open(const char16_t* path, bool forWriting) {
    if (path == nullptr || *path == u'\0')
        return nullptr;
    int64_t size = 0;
    const int descriptor = OpenByUtf16(path, forWriting, size);
    if (descriptor < 0)
        return nullptr;
    std::unique_ptr<OpenFile> open(new (std::nothrow) OpenFile);
    if (!open) {
        ::close(descriptor);
        return nullptr;
    }
    open->descriptor = descriptor;
    open->sizeAtOpen = size;
    open->window.SetEnd(size);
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
    Handle(handle).window.SetEnd(size);
    return true;
}

size_t File::Write(const void* buffer, size_t count) {
    OpenFile& file = Handle(handle);
    count = std::min(count, RoomBehind(file.position));
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t put = ::pwrite(file.descriptor, bytes + done, count - done,
                                     static_cast<off_t>(file.position));
        if (put < 0 && file.Retry())
            continue;
        if (put <= 0)
            break;
        file.window.Patch(file.position, bytes + done, static_cast<size_t>(put));
        done += static_cast<size_t>(put);
        file.position += put;
    }
    return done;
}

bool File::SetLength(int64_t length) {
    if (length < 0)
        return false;
    OpenFile& file = Handle(handle);
    file.window.Drop();
    if (::ftruncate(file.descriptor, static_cast<off_t>(length)) != 0)
        return false;
    file.window.SetEnd(length);
    return true;
}

// Writes are not held back, so there is nothing to hand on.
bool File::Flush() {
    return true;
}

}  // namespace mp4tag::platform
