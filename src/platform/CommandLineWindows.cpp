/*
 * Splits the process's wide command line and converts each argument to UTF-8, falling back to the
 * narrow argv when the split fails.
 */
#include <windows.h>

#include <shellapi.h>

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
    // Entry 0 is the program's name, so copying starts at 1.
    for (int i = 1; i < count; ++i)
        arguments.push_back(Utf16ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
    ::LocalFree(wide);
    return arguments;
}

}  // namespace mp4tag::platform
