#include <windows.h>

#include <cstring>
#include <new>
#include <string>

#include "platform/DynamicLibrary.h"
#include "platform/Text.h"

// Shared libraries through the Win32 loader.

namespace mp4tag::platform {
namespace {

// The UTF-16 form of a UTF-8 name or path, as the loader takes it; empty when it cannot be had.
std::wstring Wide(const char* text) {
    const std::u16string wide = Utf8ToUtf16(text);
    return std::wstring(wide.begin(), wide.end());
}

// A name with a path separator or a drive would be taken as a path and skip the search.
bool IsBareName(const char* name) {
    return std::strpbrk(name, "/\\:") == nullptr;
}

// A drive path ("C:\\dir") or a network path ("\\\\server\\share"); relative entries of
// PATH (".", "bin") would bring the current directory back into the search.
bool IsAbsoluteDirectory(const std::wstring& directory) {
    const bool drive = directory.size() >= 3 && directory[1] == L':' &&
                       (directory[2] == L'\\' || directory[2] == L'/');
    const bool network = directory.size() >= 2 && directory[0] == L'\\' && directory[1] == L'\\';
    return drive || network;
}

// Tries the name in each absolute directory of PATH, in order.
HMODULE LoadFromSearchPath(const std::wstring& name) {
    const DWORD needed = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (needed == 0)
        return nullptr;
    std::wstring path(needed, L'\0');
    const DWORD written = ::GetEnvironmentVariableW(L"PATH", path.data(), needed);
    if (written == 0 || written >= needed)
        return nullptr;
    path.resize(written);
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(L';', start);
        if (end == std::wstring::npos)
            end = path.size();
        std::wstring directory = path.substr(start, end - start);
        start = end + 1;
        if (!IsAbsoluteDirectory(directory))
            continue;
        if (directory.back() != L'\\' && directory.back() != L'/')
            directory.push_back(L'\\');
        HMODULE module =
            ::LoadLibraryExW((directory + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (module != nullptr)
            return module;
    }
    return nullptr;
}

}  // namespace

DynamicLibrary* DynamicLibrary::Wrap(void* module) {
    if (module == nullptr)
        return nullptr;
    auto* library = new (std::nothrow) DynamicLibrary(module);
    if (library == nullptr)
        ::FreeLibrary(static_cast<HMODULE>(module));
    return library;
}

// The application's directory, the system directory and the directories the process added,
// then the absolute directories of PATH. The current directory is never searched.
DynamicLibrary* DynamicLibrary::LoadByName(const char* name) {
    if (name == nullptr || *name == '\0' || !IsBareName(name))
        return nullptr;
    const std::wstring wide = Wide(name);
    if (wide.empty())
        return nullptr;
    HMODULE module = ::LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr)
        module = LoadFromSearchPath(wide);
    return Wrap(module);
}

// The path is UTF-8, converted to UTF-16 for the loader.
DynamicLibrary* DynamicLibrary::LoadByPath(const char* path) {
    if (path == nullptr || *path == '\0')
        return nullptr;
    const std::wstring wide = Wide(path);
    if (wide.empty())
        return nullptr;
    return Wrap(::LoadLibraryW(wide.c_str()));
}

DynamicLibrary::~DynamicLibrary() {
    ::FreeLibrary(static_cast<HMODULE>(handle));
}

std::string DynamicLibrary::LastLoadError() {
    const DWORD code = ::GetLastError();
    if (code == 0)
        return {};
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string units;
    if (length > 0 && text != nullptr)
        units.assign(text, text + length);
    ::LocalFree(text);
    // The system's messages end with a line break and often a full stop.
    while (!units.empty() &&
           (units.back() == u'\r' || units.back() == u'\n' || units.back() == u'.'))
        units.pop_back();
    std::string reason = Utf16ToUtf8(units);
    return reason.empty() ? "error " + std::to_string(code) : reason;
}

void* DynamicLibrary::Symbol(const char* name) const {
    if (name == nullptr)
        return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name));
}

}  // namespace mp4tag::platform
