#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>
#include <cwchar>
#include <new>
#include <string>

#include "platform/File.h"

// The C runtime's wide-path file functions with 64-bit positions and sizes.

static_assert(sizeof(fpos_t) == 8, "file positions must be 64-bit");

namespace mp4tag::platform {
namespace {

FILE* Handle(void* handle) {
    return static_cast<FILE*>(handle);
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

// Opens an existing regular file; devices such as CON or NUL and pipes are refused.
int OpenRegular(const wchar_t* path, bool forWriting) {
    const int flags = _O_BINARY | (forWriting ? _O_RDWR : _O_RDONLY);
    const int descriptor = ::_wopen(path, flags);
    if (descriptor < 0)
        return -1;
    struct _stati64 status {};
    if (::_fstati64(descriptor, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
        ::_close(descriptor);
        return -1;
    }
    return descriptor;
}

}  // namespace

File* File::Open(const char16_t* path, bool forWriting) {
    if (path == nullptr || *path == u'\0')
        return nullptr;
    const std::wstring openable = OpenablePath(reinterpret_cast<const wchar_t*>(path));
    if (openable.empty())
        return nullptr;
    const int descriptor = OpenRegular(openable.c_str(), forWriting);
    if (descriptor < 0)
        return nullptr;
    FILE* handle = ::_wfdopen(descriptor, forWriting ? L"r+b" : L"rb");
    if (handle == nullptr) {
        ::_close(descriptor);
        return nullptr;
    }
    File* file = new (std::nothrow) File(handle);
    if (file == nullptr)
        std::fclose(handle);
    return file;
}

File::~File() {
    std::fclose(Handle(handle));
}

bool File::QuerySize(int64_t& size) {
    struct _stati64 status {};
    if (::_fstati64(::_fileno(Handle(handle)), &status) != 0)
        return false;
    size = static_cast<int64_t>(status.st_size);
    return true;
}

size_t File::Read(void* buffer, size_t count) {
    return std::fread(buffer, 1, count, Handle(handle));
}

size_t File::Write(const void* buffer, size_t count) {
    return std::fwrite(buffer, 1, count, Handle(handle));
}

bool File::GetPosition(int64_t& position) {
    fpos_t at{};
    if (std::fgetpos(Handle(handle), &at) != 0 || at < 0)
        return false;
    position = static_cast<int64_t>(at);
    return true;
}

bool File::SetPosition(int64_t position) {
    if (position < 0)
        return false;
    const fpos_t at = static_cast<fpos_t>(position);
    return std::fsetpos(Handle(handle), &at) == 0;
}

// _chsize_s takes the whole 64-bit length, so files of 2 GiB and more keep their exact size.
bool File::SetLength(int64_t length) {
    if (length < 0)
        return false;
    if (std::fflush(Handle(handle)) != 0)
        return false;
    return ::_chsize_s(::_fileno(Handle(handle)), length) == 0;
}

bool File::Flush() {
    return std::fflush(Handle(handle)) == 0;
}

}  // namespace mp4tag::platform
