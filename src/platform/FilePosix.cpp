// 64-bit file offsets everywhere, also on 32-bit systems.
#define _FILE_OFFSET_BITS 64

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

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
        if (InjectedFault(FileCallRead, count) != 0)
            return 0;
        ssize_t got = -1;
        do {
            got = ::pread(descriptor, bytes, count, static_cast<off_t>(at));
        } while (got < 0 && Retry());
        if (got < 0)
            NoteError(errno);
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

// A failing call's errno is noted for LastError; gives false for the caller to return.
bool Failed() {
    NoteError(errno);
    return false;
}

bool Injected(FileCall call) {
    size_t unused = 0;
    return InjectedFault(call, unused) != 0;
}

// Opens a regular file and gives its length. O_NONBLOCK keeps a FIFO or device from blocking
// the open. It stays set: reads and writes of a regular file do not heed it on the usual file
// systems, and where one does refuse to block, the descriptor is made blocking then
// (OpenFile::Retry), so a file costs no calls for the flag.
FileStamp StampOf(const struct stat& status) {
    constexpr int64_t kNanoseconds = 1000000000;
    FileStamp stamp;
    stamp.identity.volume = static_cast<uint64_t>(status.st_dev);
    stamp.identity.index = static_cast<uint64_t>(status.st_ino);
    stamp.size = static_cast<int64_t>(status.st_size);
    stamp.modified = static_cast<int64_t>(status.st_mtim.tv_sec) * kNanoseconds +
                     static_cast<int64_t>(status.st_mtim.tv_nsec);
    stamp.changed = static_cast<int64_t>(status.st_ctim.tv_sec) * kNanoseconds +
                    static_cast<int64_t>(status.st_ctim.tv_nsec);
    return stamp;
}

int OpenRegular(const char* path, int access, FileStamp& stamp) {
    if (Injected(FileCallOpen))
        return -1;
    const int descriptor = ::open(path, access | O_CLOEXEC | O_NONBLOCK, 0644);
    if (descriptor < 0) {
        Failed();
        return -1;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        NoteError(EINVAL);
        ::close(descriptor);
        return -1;
    }
    stamp = StampOf(status);
    return descriptor;
}

// The bytes of a path for the system. A path of the usual length without surrogates (nearly
// every path) is converted on the stack, an all-ASCII one unit by unit, so naming a file
// allocates nothing; any other goes through PathFromUtf16, which also gives back the bytes of a
// name that is not UTF-8. Empty when the path names nothing.
class SystemPath final {
  public:
    explicit SystemPath(const char16_t* path) {
        if (path == nullptr)
            return;
        if (ConvertAscii(path) || ConvertUsual(path))
            return;
        spill = PathFromUtf16(path);
        text = spill.c_str();
        length = spill.size();
    }
    SystemPath(const SystemPath&) = delete;
    SystemPath& operator=(const SystemPath&) = delete;

    const char* Text() const { return text; }
    size_t Length() const { return length; }

  private:
    bool ConvertAscii(const char16_t* path) {
        size_t count = 0;
        for (; path[count] != u'\0'; ++count) {
            if (path[count] >= 0x80 || count + 1 >= sizeof usual)
                return false;
            usual[count] = static_cast<char>(path[count]);
        }
        usual[count] = '\0';
        text = usual;
        length = count;
        return true;
    }

    bool ConvertUsual(const char16_t* path) {
        for (const char16_t* unit = path; *unit != u'\0'; ++unit) {
            if (*unit >= 0xD800 && *unit <= 0xDFFF)
                return false;
        }
        const int bytes = WideToMultiByte(CodePageUtf8, path, -1, usual, sizeof usual);
        if (bytes <= 0)
            return false;
        text = usual;
        length = static_cast<size_t>(bytes - 1);
        return true;
    }

    char usual[1024];
    std::string spill;
    const char* text = "";
    size_t length = 0;
};

int OpenByUtf16(const char16_t* path, int access, FileStamp& stamp) {
    const SystemPath name(path);
    if (name.Length() == 0) {
        NoteError(EINVAL);
        return -1;
    }
    return OpenRegular(name.Text(), access, stamp);
}

File* OpenPath(const char16_t* path, int access) {
    if (path == nullptr || *path == u'\0')
        return nullptr;
    FileStamp stamp;
    const int descriptor = OpenByUtf16(path, access, stamp);
    if (descriptor < 0)
        return nullptr;
    std::unique_ptr<OpenFile> open(new (std::nothrow) OpenFile);
    File* file = open ? AdoptFile(open.get()) : nullptr;
    if (file == nullptr) {
        NoteError(ENOMEM);
        ::close(descriptor);
        return nullptr;
    }
    open->descriptor = descriptor;
    open->sizeAtOpen = stamp.size;
    open->stampAtOpen = stamp;
    open->window.SetEnd(stamp.size);
    open.release();
    return file;
}

// Fills [from, to) with zeros where the file system cannot allocate ahead: written blocks are
// allocated blocks.
bool WriteZeros(int descriptor, int64_t from, int64_t to) {
    constexpr size_t kZeroChunk = size_t{64} << 10;
    static const uint8_t zeros[kZeroChunk] = {};
    for (int64_t at = from; at < to;) {
        size_t count = static_cast<size_t>(std::min<int64_t>(kZeroChunk, to - at));
        if (InjectedFault(FileCallWrite, count) != 0)
            return false;
        const ssize_t put = ::pwrite(descriptor, zeros, count, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return put < 0 ? Failed() : (NoteError(ENOSPC), false);
        at += put;
    }
    return true;
}

bool TryLock(int descriptor, bool shared, bool& noLocks) {
    noLocks = false;
#ifdef F_OFD_SETLK
    struct flock range {};
    range.l_type = shared ? F_RDLCK : F_WRLCK;
    range.l_whence = SEEK_SET;
    if (::fcntl(descriptor, F_OFD_SETLK, &range) == 0)
        return true;
    // File systems without description locks (EINVAL; ENOLCK, EOPNOTSUPP or ENOSYS where the
    // file system has no record locks at all, as NFS without its lock service) may still know
    // flock; a lock another holds is EAGAIN or EACCES.
    if (errno != EINVAL && errno != ENOLCK && errno != EOPNOTSUPP && errno != ENOSYS)
        return Failed();
#endif
    if (::flock(descriptor, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0)
        return true;
    // Where the file system has no locks at all, nobody can hold one: the commit goes on, and
    // the caller learns that the lock proves nothing.
    noLocks = errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL;
    return noLocks || Failed();
}

bool LockWaiting(int descriptor, bool shared, uint32_t waitMs, bool& noLocks) {
    constexpr uint32_t kPollMs = 10;
    for (uint32_t waited = 0;; waited += kPollMs) {
        if (Injected(FileCallLock))
            return false;
        if (TryLock(descriptor, shared, noLocks))
            return true;
        const int error = LastError();
        if ((error != EAGAIN && error != EACCES && error != EWOULDBLOCK) || waited >= waitMs)
            return false;
        const struct timespec pause = {0, static_cast<long>(kPollMs) * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

bool IsFolderSeparator(char16_t unit) {
    return unit == u'/';
}

File* File::Open(const char16_t* path, bool forWriting) {
    return OpenPath(path, forWriting ? O_RDWR : O_RDONLY);
}

std::FILE* CreateOutputFile(const char16_t* path) {
    const SystemPath name(path);
    if (name.Length() == 0) {
        NoteError(EINVAL);
        return nullptr;
    }
    std::FILE* stream = std::fopen(name.Text(), "wb");
    if (stream == nullptr)
        NoteError(errno);
    return stream;
}

bool MoveWithoutReplacing(const char16_t* from, const char16_t* to) {
    const SystemPath source(from), target(to);
    if (source.Length() == 0 || target.Length() == 0) {
        NoteError(EINVAL);
        return false;
    }
    if (::renameat2(AT_FDCWD, source.Text(), AT_FDCWD, target.Text(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) {
        NoteError(errno);
        return false;
    }
    // A file system without the flag: a second link, which an existing name refuses, then the
    // old one goes.
    if (::link(source.Text(), target.Text()) != 0) {
        NoteError(errno);
        return false;
    }
    if (::unlink(source.Text()) != 0) {
        const int error = errno;
        ::unlink(target.Text());
        NoteError(error);
        return false;
    }
    return true;
}

File* File::Create(const char16_t* path) {
    // No symbolic link is followed: the journal's name must not lead elsewhere.
    File* file = OpenPath(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW);
    if (file != nullptr)
        TraceFileCall({.call = FileCallOpen, .file = file, .path = path});
    return file;
}

bool File::Exists(const char16_t* path) {
    struct stat status {};
    return path != nullptr && ::lstat(PathFromUtf16(path).c_str(), &status) == 0;
}

bool File::Remove(const char16_t* path) {
    if (path == nullptr || Injected(FileCallRemove))
        return false;
    if (::unlink(PathFromUtf16(path).c_str()) != 0)
        return Failed();
    TraceFileCall({.call = FileCallRemove, .path = path});
    return true;
}

bool File::SyncFolderOf(const char16_t* path) {
    if (path == nullptr || Injected(FileCallSync))
        return false;
    std::string folder = PathFromUtf16(path);
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : folder.substr(0, std::max<size_t>(slash, 1));
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return Failed();
    const bool synced = ::fsync(descriptor) == 0 || errno == EINVAL || Failed();
    ::close(descriptor);
    if (synced)
        TraceFileCall({.call = FileCallSync, .path = path});
    return synced;
}

File::~File() {
    ::close(Handle(handle).descriptor);
    delete &Handle(handle);
}

bool File::QuerySize(int64_t& size) {
    struct stat status {};
    if (::fstat(Handle(handle).descriptor, &status) != 0)
        return Failed();
    size = static_cast<int64_t>(status.st_size);
    Handle(handle).window.SetEnd(size);
    return true;
}

bool File::QueryStamp(FileStamp& stamp) {
    struct stat status {};
    if (::fstat(Handle(handle).descriptor, &status) != 0)
        return Failed();
    stamp = StampOf(status);
    return true;
}

bool File::QueryIdentity(FileIdentity& identity) {
    struct stat status {};
    if (::fstat(Handle(handle).descriptor, &status) != 0)
        return Failed();
    identity.volume = static_cast<uint64_t>(status.st_dev);
    identity.index = static_cast<uint64_t>(status.st_ino);
    return true;
}

size_t File::Write(const void* buffer, size_t count) {
    OpenFile& file = Handle(handle);
    count = std::min(count, RoomBehind(file.position));
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        size_t allowed = count - done;
        if (InjectedFault(FileCallWrite, allowed) != 0)
            break;
        const ssize_t put =
            ::pwrite(file.descriptor, bytes + done, allowed, static_cast<off_t>(file.position));
        if (put < 0 && file.Retry())
            continue;
        if (put <= 0) {
            NoteError(put < 0 ? errno : ENOSPC);
            break;
        }
        TraceFileCall({.call = FileCallWrite,
                       .file = this,
                       .at = file.position,
                       .bytes = bytes + done,
                       .count = static_cast<size_t>(put)});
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
    if (Injected(FileCallResize))
        return false;
    if (::ftruncate(file.descriptor, static_cast<off_t>(length)) != 0)
        return Failed();
    TraceFileCall({.call = FileCallResize, .file = this, .at = length});
    file.window.SetEnd(length);
    return true;
}

bool File::Reserve(int64_t length) {
    int64_t size = 0;
    if (!QuerySize(size))
        return false;
    if (length <= size)
        return true;
    OpenFile& file = Handle(handle);
    file.window.Drop();
    if (Injected(FileCallReserve))
        return false;
    const int error = ::posix_fallocate(file.descriptor, static_cast<off_t>(size),
                                        static_cast<off_t>(length - size));
    if (error == 0) {
        TraceFileCall({.call = FileCallReserve, .file = this, .at = length});
        file.window.SetEnd(length);
        return true;
    }
    if (error != EOPNOTSUPP && error != ENOSYS && error != EINVAL) {
        NoteError(error);
        return false;
    }
    if (!WriteZeros(file.descriptor, size, length)) {
        // The file is given back its length and the blocks written with it; what the caller
        // needs to hear is why the room could not be had.
        const int noted = LastError();
        [[maybe_unused]] const bool cut =
            ::ftruncate(file.descriptor, static_cast<off_t>(size)) == 0;
        NoteError(noted);
        return false;
    }
    TraceFileCall({.call = FileCallReserve, .file = this, .at = length});
    file.window.SetEnd(length);
    return true;
}

// Writes are not held back, so there is nothing to hand on.
bool File::Flush() {
    return true;
}

bool File::Sync() {
    if (Injected(FileCallSync))
        return false;
#ifdef __linux__
    // The data and what it takes to read it back (the length), without the times.
    if (::fdatasync(Handle(handle).descriptor) != 0)
        return Failed();
#else
    if (::fsync(Handle(handle).descriptor) != 0)
        return Failed();
#endif
    TraceFileCall({.call = FileCallSync, .file = this});
    return true;
}

bool File::Lock(uint32_t waitMs, bool& noLocks) {
    return LockWaiting(Handle(handle).descriptor, false, waitMs, noLocks);
}

bool File::LockShared(uint32_t waitMs, bool& noLocks) {
    return LockWaiting(Handle(handle).descriptor, true, waitMs, noLocks);
}

}  // namespace mp4tag::platform
