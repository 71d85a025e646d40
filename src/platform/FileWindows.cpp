#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <new>
#include <string>

#include "platform/File.h"
#include "platform/ReadWindow.h"

// The C runtime's wide-path file functions with 64-bit positions and sizes.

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
        if (::_fseeki64(stream, at, SEEK_SET) != 0)
            return 0;
        return std::fread(bytes, 1, count, stream);
    }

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

// Opens an existing regular file and gives its length; devices such as CON or NUL and pipes
// are refused.
int OpenRegular(const wchar_t* path, bool forWriting, int64_t& size) {
    const int flags = _O_BINARY | (forWriting ? _O_RDWR : _O_RDONLY);
    const int descriptor = ::_wopen(path, flags);
    if (descriptor < 0)
        return -1;
    struct _stati64 status {};
    if (::_fstati64(descriptor, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
        ::_close(descriptor);
        return -1;
    }
    size = static_cast<int64_t>(status.st_size);
    return descriptor;
}

}  // namespace

File* File::Open(const char16_t* path, bool forWriting) {
    if (path == nullptr || *path == u'\0')
        return nullptr;
    const std::wstring openable = OpenablePath(reinterpret_cast<const wchar_t*>(path));
    if (openable.empty())
        return nullptr;
    int64_t size = 0;
    const int descriptor = OpenRegular(openable.c_str(), forWriting, size);
    if (descriptor < 0)
        return nullptr;
    FILE* stream = ::_wfdopen(descriptor, forWriting ? L"r+b" : L"rb");
    if (stream == nullptr) {
        ::_close(descriptor);
        return nullptr;
    }
    std::unique_ptr<OpenFile> open(new (std::nothrow) OpenFile(stream));
    File* file = open ? new (std::nothrow) File(open.get()) : nullptr;
    if (file == nullptr) {
        std::fclose(stream);
        return nullptr;
    }
    open->sizeAtOpen = size;
    open->window.SetEnd(size);
    open.release();
    return file;
}

File::~File() {
    std::fclose(Handle(handle).stream);
    delete &Handle(handle);
}

bool File::QuerySize(int64_t& size) {
    struct _stati64 status {};
    if (::_fstati64(::_fileno(Handle(handle).stream), &status) != 0)
        return false;
    size = static_cast<int64_t>(status.st_size);
    Handle(handle).window.SetEnd(size);
    return true;
}

size_t File::Write(const void* buffer, size_t count) {
    OpenFile& file = Handle(handle);
    count = std::min(count, RoomBehind(file.position));
    const bool inPlace = file.writing && file.writeEnd == file.position;
    file.writing = false;
    if (!inPlace && ::_fseeki64(file.stream, file.position, SEEK_SET) != 0)
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    const size_t put = std::fwrite(bytes, 1, count, file.stream);
    file.window.Patch(file.position, bytes, put);
    file.position += static_cast<int64_t>(put);
    // After a short write the file's own position is not known; the next write positions it.
    file.writing = put == count;
    file.writeEnd = file.position;
    return put;
}

// _chsize_s takes the whole 64-bit length, so files of 2 GiB and more keep their exact size.
bool File::SetLength(int64_t length) {
    if (length < 0)
        return false;
    OpenFile& file = Handle(handle);
    file.window.Drop();
    file.writing = false;
    if (std::fflush(file.stream) != 0)
        return false;
    if (::_chsize_s(::_fileno(file.stream), length) != 0)
        return false;
    file.window.SetEnd(length);
    return true;
}

bool File::Flush() {
    return std::fflush(Handle(handle).stream) == 0;
}

}  // namespace mp4tag::platform
