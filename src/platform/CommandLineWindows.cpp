#include <windows.h>

#include <shellapi.h>

#include "platform/CommandLine.h"
#include "platform/Text.h"

namespace mp4tag::platform {
namespace {

std::string Utf8(const wchar_t* text) {
    const auto* units = reinterpret_cast<const char16_t*>(text);
    const int needed = WideToMultiByte(CodePageUtf8, units, -1, nullptr, 0);
    if (needed <= 1)
        return {};
    std::string utf8(static_cast<size_t>(needed), '\0');
    if (WideToMultiByte(CodePageUtf8, units, -1, utf8.data(), needed) != needed)
        return {};
    utf8.pop_back();
    return utf8;
}

}  // namespace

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
        arguments.push_back(Utf8(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

}  // namespace mp4tag::platform
