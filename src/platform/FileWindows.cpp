#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <new>
#include <string>

#include "platform/File.h"
#include "platform/ReadWindow.h"

// The C runtime's wide-path file functions with 64-bit positions and sizes, and the Win32
// calls on the file's handle for what the runtime lacks: allocation, the wait for the disk, the
// lock and the file's identity.

namespace mp4tag::platform {
namespace {

// The C runtime file beside the position and the window. Every raw read positions the
// file first, so a switch from writing to reading always has its positioning call; writes
// position it unless they follow a write that ended at the same place, so runs of small writes
// stay in the file's buffer until a read, a length change or a flush.
struct OpenFile final : WindowedFile {
    explicit OpenFile(FILE* stream) : stream(stream) {}

    size_t ReadAt(int64_t at, uint8_t* bytes, size_t count) override {
        writing = false;
        if (InjectedFault(FileCallRead, count) != 0)
            return 0;
        if (::_fseeki64(stream, at, SEEK_SET) != 0) {
            NoteError(errno);
            return 0;
        }
        const size_t got = std::fread(bytes, 1, count, stream);
        if (got < count && std::ferror(stream) != 0) {
            NoteError(errno != 0 ? errno : EIO);
            std::clearerr(stream);
        }
        return got;
    }

    HANDLE Handle() const { return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream))); }

    FILE* stream;
    // The last operation was a write that left the file at writeEnd.
    bool writing = false;
    int64_t writeEnd = 0;
};

OpenFile& Handle(WindowedFile* handle) {
    return static_cast<OpenFile&>(*handle);
}

// Paths from this length on pass the MAX_PATH limit only in the extended form.
constexpr size_t kLongPath = MAX_PATH;

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// The path as given when it is short or already extended; a long one is made absolute (which
// also turns '/' into '\\' and resolves "." and "..") and given the \\?\ prefix. Empty when
// the full path cannot be had.
std::wstring OpenablePath(const wchar_t* path) {
    std::wstring given(path);
    if (given.size() < kLongPath || StartsWith(given, L"\\\\?\\"))
        return given;
    const DWORD needed = ::GetFullPathNameW(path, 0, nullptr, nullptr);
    if (needed == 0)
        return {};
    std::wstring full(needed, L'\0');
    const DWORD written = ::GetFullPathNameW(path, needed, full.data(), nullptr);
    if (written == 0 || written >= needed)
        return {};
    full.resize(written);
    if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\"))
        return full;
    if (StartsWith(full, L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// The Win32 error of the last call, in errno's terms, noted for LastError.
bool FailedWin32() {
    int error = EIO;
    switch (::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            error = ENOENT;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            error = EACCES;
            break;
        case ERROR_LOCK_VIOLATION:
            error = EWOULDBLOCK;
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            error = ENOSPC;
            break;
        case ERROR_WRITE_PROTECT:
            error = EROFS;
            break;
        case ERROR_FILE_TOO_LARGE:
            error = EFBIG;
            break;
        case ERROR_FILENAME_EXCED_RANGE:
            error = ENAMETOOLONG;
            break;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
        case ERROR_CALL_NOT_IMPLEMENTED:
            error = EOPNOTSUPP;
            break;
        default:
            break;
    }
    NoteError(error);
    return false;
}

bool FailedCrt() {
    NoteError(errno != 0 ? errno : EIO);
    return false;
}

bool Injected(FileCall call) {
    size_t unused = 0;
    return InjectedFault(call, unused) != 0;
}

// Opens an existing regular file; devices such as CON or NUL and pipes are refused. With
// create, a missing file is made and an existing one emptied.
int OpenRegular(const wchar_t* path, bool forWriting, bool create, int64_t& size) {
    if (Injected(FileCallOpen))
        return -1;
    int flags = _O_BINARY | (forWriting ? _O_RDWR : _O_RDONLY);
    if (create)
        flags |= _O_CREAT | _O_TRUNC;
    const int descriptor = ::_wopen(path, flags, _S_IREAD | _S_IWRITE);
    if (descriptor < 0) {
        FailedCrt();
        return -1;
    }
    struct _stati64 status {};
    if (::_fstati64(descriptor, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
        NoteError(EINVAL);
        ::_close(descriptor);
        return -1;
    }
    size = static_cast<int64_t>(status.st_size);
    return descriptor;
}

File* OpenPath(const char16_t* path, bool forWriting, bool create) {
    if (path == nullptr || *path == u'\0')
        return nullptr;
    const std::wstring openable = OpenablePath(reinterpret_cast<const wchar_t*>(path));
    if (openable.empty()) {
        NoteError(ENAMETOOLONG);
        return nullptr;
    }
    // A hidden file is not emptied by the runtime's create (the system refuses to replace it
    // with a file of other attributes), so a journal left before loses its attributes first.
    if (create)
        ::SetFileAttributesW(openable.c_str(), FILE_ATTRIBUTE_NORMAL);
    int64_t size = 0;
    const int descriptor = OpenRegular(openable.c_str(), forWriting, create, size);
    if (descriptor < 0)
        return nullptr;
    FILE* stream = ::_wfdopen(descriptor, forWriting ? L"r+b" : L"rb");
    if (stream == nullptr) {
        FailedCrt();
        ::_close(descriptor);
        return nullptr;
    }
    std::unique_ptr<OpenFile> open(new (std::nothrow) OpenFile(stream));
    File* file = open ? AdoptFile(open.get()) : nullptr;
    if (file == nullptr) {
        NoteError(ENOMEM);
        std::fclose(stream);
        return nullptr;
    }
    open->sizeAtOpen = size;
    open->window.SetEnd(size);
    // The stamp needs the handle's information: one more call than the runtime's status.
    if (!file->QueryStamp(open->stampAtOpen))
        open->stampAtOpen = FileStamp{};
    open.release();
    if (create) {
        // The journal is kept out of sight as a dot name is elsewhere.
        ::SetFileAttributesW(openable.c_str(), FILE_ATTRIBUTE_HIDDEN);
    }
    return file;
}

// Where the file system cannot allocate ahead, the new part is written: written clusters are
// allocated clusters.
bool WriteZeros(FILE* stream, int64_t from, int64_t to) {
    constexpr size_t kZeroChunk = size_t{64} << 10;
    static const uint8_t zeros[kZeroChunk] = {};
    if (::_fseeki64(stream, from, SEEK_SET) != 0)
        return FailedCrt();
    for (int64_t at = from; at < to;) {
        size_t count = static_cast<size_t>(std::min<int64_t>(kZeroChunk, to - at));
        if (InjectedFault(FileCallWrite, count) != 0)
            return false;
        const size_t put = std::fwrite(zeros, 1, count, stream);
        if (put == 0)
            return FailedCrt();
        at += static_cast<int64_t>(put);
    }
    return std::fflush(stream) == 0 || FailedCrt();
}

// The byte the commit lock covers: far past the end of any file, since a Windows lock keeps
// other handles from reading the bytes it covers, and readers must never be kept out.
constexpr DWORD kLockOffsetLow = 0xFFFFFFFEu;
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFFu;

bool TryLock(HANDLE handle, bool shared, bool& noLocks) {
    noLocks = false;
    OVERLAPPED at{};
    at.Offset = kLockOffsetLow;
    at.OffsetHigh = kLockOffsetHigh;
    const DWORD side = shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK;
    if (::LockFileEx(handle, side | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return true;
    const DWORD error = ::GetLastError();
    // Where the file system has no locks at all, nobody can hold one: the commit goes on.
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
        noLocks = true;
        return true;
    }
    return FailedWin32();
}

bool LockWaiting(HANDLE file, bool shared, uint32_t waitMs, bool& noLocks) {
    constexpr uint32_t kPollMs = 10;
    for (uint32_t waited = 0;; waited += kPollMs) {
        if (Injected(FileCallLock))
            return false;
        if (TryLock(file, shared, noLocks))
            return true;
        if (LastError() != EWOULDBLOCK || waited >= waitMs)
            return false;
        ::Sleep(kPollMs);
    }
}

}  // namespace

bool IsFolderSeparator(char16_t unit) {
    return unit == u'/' || unit == u'\\';
}

File* File::Open(const char16_t* path, bool forWriting) {
    return OpenPath(path, forWriting, false);
}

std::FILE* CreateOutputFile(const char16_t* path) {
    if (path == nullptr || *path == u'\0') {
        NoteError(EINVAL);
        return nullptr;
    }
    const std::wstring openable = OpenablePath(reinterpret_cast<const wchar_t*>(path));
    if (openable.empty()) {
        NoteError(ENAMETOOLONG);
        return nullptr;
    }
    std::FILE* stream = ::_wfopen(openable.c_str(), L"wb");
    if (stream == nullptr)
        FailedCrt();
    return stream;
}

bool MoveWithoutReplacing(const char16_t* from, const char16_t* to) {
    if (from == nullptr || to == nullptr || *from == u'\0' || *to == u'\0') {
        NoteError(EINVAL);
        return false;
    }
    const std::wstring source = OpenablePath(reinterpret_cast<const wchar_t*>(from));
    const std::wstring target = OpenablePath(reinterpret_cast<const wchar_t*>(to));
    if (source.empty() || target.empty()) {
        NoteError(ENAMETOOLONG);
        return false;
    }
    // Without MOVEFILE_REPLACE_EXISTING an existing target is refused.
    if (::MoveFileExW(source.c_str(), target.c_str(), 0))
        return true;
    if (::GetLastError() == ERROR_FILE_EXISTS || ::GetLastError() == ERROR_ALREADY_EXISTS) {
        NoteError(EEXIST);
        return false;
    }
    return FailedWin32();
}

File* File::Create(const char16_t* path) {
    return OpenPath(path, true, true);
}

bool File::Exists(const char16_t* path) {
    if (path == nullptr || *path == u'\0')
        return false;
    const std::wstring openable = OpenablePath(reinterpret_cast<const wchar_t*>(path));
    return !openable.empty() && ::GetFileAttributesW(openable.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool File::Remove(const char16_t* path) {
    if (path == nullptr || Injected(FileCallRemove))
        return false;
    const std::wstring openable = OpenablePath(reinterpret_cast<const wchar_t*>(path));
    if (openable.empty())
        return false;
    // A hidden file is removed like any other; a read-only one is not ours.
    return ::DeleteFileW(openable.c_str()) != 0 || FailedWin32();
}

// A folder's entries reach the disk with the file system's own journal; there is no call to
// wait for them.
bool File::SyncFolderOf(const char16_t* path) {
    return path != nullptr && !Injected(FileCallSync);
}

File::~File() {
    std::fclose(Handle(handle).stream);
    delete &Handle(handle);
}

bool File::QuerySize(int64_t& size) {
    struct _stati64 status {};
    if (::_fstati64(::_fileno(Handle(handle).stream), &status) != 0)
        return FailedCrt();
    size = static_cast<int64_t>(status.st_size);
    Handle(handle).window.SetEnd(size);
    return true;
}

size_t File::Write(const void* buffer, size_t count) {
    OpenFile& file = Handle(handle);
    count = std::min(count, RoomBehind(file.position));
    const bool inPlace = file.writing && file.writeEnd == file.position;
    file.writing = false;
    if (!inPlace && ::_fseeki64(file.stream, file.position, SEEK_SET) != 0) {
        FailedCrt();
        return 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        size_t allowed = count - done;
        if (InjectedFault(FileCallWrite, allowed) != 0)
            break;
        const size_t put = std::fwrite(bytes + done, 1, allowed, file.stream);
        file.window.Patch(file.position, bytes + done, put);
        file.position += static_cast<int64_t>(put);
        done += put;
        if (put < allowed) {
            FailedCrt();
            break;
        }
    }
    // After a short write the file's own position is not known; the next write positions it.
    file.writing = done == count;
    file.writeEnd = file.position;
    return done;
}

// _chsize_s takes the whole 64-bit length, so files of 2 GiB and more keep their exact size.
bool File::SetLength(int64_t length) {
    if (length < 0)
        return false;
    OpenFile& file = Handle(handle);
    file.window.Drop();
    file.writing = false;
    if (std::fflush(file.stream) != 0)
        return FailedCrt();
    if (Injected(FileCallResize))
        return false;
    const errno_t error = ::_chsize_s(::_fileno(file.stream), length);
    if (error != 0) {
        NoteError(error);
        return false;
    }
    file.window.SetEnd(length);
    return true;
}

bool File::QueryStamp(FileStamp& stamp) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(Handle(handle).Handle(), &information))
        return FailedWin32();
    const auto join = [](DWORD high, DWORD low) {
        return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
    };
    stamp.identity.volume = information.dwVolumeSerialNumber;
    stamp.identity.index =
        static_cast<uint64_t>(join(information.nFileIndexHigh, information.nFileIndexLow));
    stamp.size = join(information.nFileSizeHigh, information.nFileSizeLow);
    stamp.modified =
        join(information.ftLastWriteTime.dwHighDateTime, information.ftLastWriteTime.dwLowDateTime);
    stamp.changed = 0;
    return true;
}

bool File::QueryIdentity(FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(Handle(handle).Handle(), &information))
        return FailedWin32();
    identity.volume = information.dwVolumeSerialNumber;
    identity.index =
        (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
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
    file.writing = false;
    if (std::fflush(file.stream) != 0)
        return FailedCrt();
    if (Injected(FileCallReserve))
        return false;
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = length;
    if (!::SetFileInformationByHandle(file.Handle(), FileAllocationInfo, &allocation,
                                      sizeof(allocation))) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL)
            return FailedWin32();
        if (!WriteZeros(file.stream, size, length)) {
            // What the runtime still holds of the zeros goes out first, so the cut is last.
            const int noted = LastError();
            std::fflush(file.stream);
            ::_chsize_s(::_fileno(file.stream), size);
            NoteError(noted);
            return false;
        }
    }
    const errno_t error = ::_chsize_s(::_fileno(file.stream), length);
    if (error != 0) {
        NoteError(error);
        ::_chsize_s(::_fileno(file.stream), size);
        return false;
    }
    file.window.SetEnd(length);
    return true;
}

bool File::Flush() {
    return std::fflush(Handle(handle).stream) == 0 || FailedCrt();
}

bool File::Sync() {
    OpenFile& file = Handle(handle);
    if (std::fflush(file.stream) != 0)
        return FailedCrt();
    if (Injected(FileCallSync))
        return false;
    return ::FlushFileBuffers(file.Handle()) != 0 || FailedWin32();
}

bool File::Lock(uint32_t waitMs, bool& noLocks) {
    return LockWaiting(Handle(handle).Handle(), false, waitMs, noLocks);
}

bool File::LockShared(uint32_t waitMs, bool& noLocks) {
    return LockWaiting(Handle(handle).Handle(), true, waitMs, noLocks);
}

}  // namespace mp4tag::platform
