// 64-bit file offsets everywhere, also on 32-bit systems.
#define _FILE_OFFSET_BITS 64

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "platform/File.h"
#include "platform/Text.h"

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace mp4tag::platform {
namespace {

FILE* Handle(void* handle) {
    return static_cast<FILE*>(handle);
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
    FILE* handle = ::fdopen(descriptor, forWriting ? "r+b" : "rb");
    if (handle == nullptr) {
        ::close(descriptor);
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
    struct stat status {};
    if (::fstat(::fileno(Handle(handle)), &status) != 0)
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
    const off_t at = ::ftello(Handle(handle));
    if (at < 0)
        return false;
    position = static_cast<int64_t>(at);
    return true;
}

bool File::SetPosition(int64_t position) {
    if (position < 0)
        return false;
    return ::fseeko(Handle(handle), static_cast<off_t>(position), SEEK_SET) == 0;
}

bool File::SetLength(int64_t length) {
    if (length < 0)
        return false;
    if (std::fflush(Handle(handle)) != 0)
        return false;
    return ::ftruncate(::fileno(Handle(handle)), static_cast<off_t>(length)) == 0;
}

bool File::Flush() {
    return std::fflush(Handle(handle)) == 0;
}

}  // namespace mp4tag::platform
