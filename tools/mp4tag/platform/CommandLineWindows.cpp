#include <windows.h>

#include <shellapi.h>

#include <algorithm>

#include "platform/CommandLine.h"
#include "platform/Text.h"

namespace mp4tag::platform {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        if (argc <= 1 || argv == nullptr)
            return {};
        return std::vector<std::string>(argv + 1, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(Utf16ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
    ::LocalFree(wide);
    return arguments;
}

std::vector<std::string> ExpandWildcards(const std::string& argument) {
    const size_t lastSeparator = argument.find_last_of("\\/:");
    const size_t nameStart = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
    if (argument.find_first_of("*?", nameStart) == std::string::npos ||
        argument.compare(0, 4, "\\\\?\\") == 0)
        return {argument};
    const std::u16string pattern = Utf8ToUtf16(argument);
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW(reinterpret_cast<const wchar_t*>(pattern.c_str()), &found);
    if (search == INVALID_HANDLE_VALUE)
        return {argument};
    std::vector<std::string> names;
    do {
        const std::string name = Utf16ToUtf8(reinterpret_cast<const char16_t*>(found.cFileName));
        if (name != "." && name != "..")
            names.push_back(argument.substr(0, nameStart) + name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    std::sort(names.begin(), names.end());
    if (names.empty())
        names.push_back(argument);
    return names;
}

std::string ExecutablePath(const char* argv0) {
    // The buffer grows until the name fits: paths may be longer than MAX_PATH.
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(name.size());
        const DWORD written = ::GetModuleFileNameW(nullptr, name.data(), size);
        if (written == 0)
            return argv0 != nullptr ? argv0 : "";
        if (written < size) {
            name.resize(written);
            return Utf16ToUtf8(reinterpret_cast<const char16_t*>(name.c_str()));
        }
        name.resize(name.size() * 2);
    }
}

}  // namespace mp4tag::platform
