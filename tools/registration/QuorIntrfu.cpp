// A stand-in for the host's registration library, for development and tests. It keeps the
// registrations as lines of a text file:
//   <class identifier> <TAB> <category> <TAB> <name> <TAB> <module handle>
// The file is MP4TAG_REGISTRY_FILE, else $XDG_CONFIG_HOME/mp4tag/registrations.txt, else
// ~/.config/mp4tag/registrations.txt. When MP4TAG_REGISTRY_RESULT holds a number, both calls
// answer it; a number other than 0 leaves the file alone.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "platform/Text.h"
#include "server/RegistrationLibrary.h"

namespace {

// Result values of this library.
constexpr int32_t kResultOk = 0;
constexpr int32_t kResultBadArgument = 6;
constexpr int32_t kResultStoreFailed = 13;

std::filesystem::path RegistryFile() {
    if (const char* file = std::getenv("MP4TAG_REGISTRY_FILE"); file != nullptr && *file != '\0')
        return file;
    std::filesystem::path base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0')
        base = config;
    else if (const char* home = std::getenv("HOME"); home != nullptr)
        base = std::filesystem::path(home) / ".config";
    return base / "mp4tag" / "registrations.txt";
}

bool ChosenResult(int32_t& result) {
    const char* chosen = std::getenv("MP4TAG_REGISTRY_RESULT");
    if (chosen == nullptr || *chosen == '\0')
        return false;
    result = static_cast<int32_t>(std::strtol(chosen, nullptr, 10));
    return true;
}

std::string Utf8(const ComChar* text) {
    if (text == nullptr)
        return {};
    return mp4tag::platform::Utf16ToUtf8(reinterpret_cast<const char16_t*>(text));
}

std::string GuidText(const GUID& id) {
    char text[39];
    std::snprintf(text, sizeof(text), "{%08" PRIX32 "-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<uint32_t>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1],
                  id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return text;
}

// The lines of the file except those of the class in the category.
std::vector<std::string> OtherLines(const std::filesystem::path& file, const std::string& key) {
    std::vector<std::string> kept;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) != 0)
            kept.push_back(line);
    }
    return kept;
}

int32_t Rewrite(const std::string& key, const std::string* added) {
    const std::filesystem::path file = RegistryFile();
    std::vector<std::string> lines = OtherLines(file, key);
    if (added != nullptr)
        lines.push_back(*added);
    std::error_code ignored;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ignored);
    std::ofstream out(file, std::ios::trunc);
    for (const std::string& line : lines)
        out << line << '\n';
    out.flush();
    return out ? kResultOk : kResultStoreFailed;
}

std::string Key(const GUID& clsid, const ComChar* category) {
    return GuidText(clsid) + '\t' + Utf8(category) + '\t';
}

}  // namespace

// The Windows build names its exports in exports.def.
#if defined(_WIN32)
#define MP4TAG_REGISTRATION_EXPORT
#else
#define MP4TAG_REGISTRATION_EXPORT __attribute__((visibility("default")))
#endif

extern "C" MP4TAG_REGISTRATION_EXPORT int32_t STDAPICALLTYPE
QuorRegisterServerEx(HMODULE module, REFCLSID clsid, const ComChar* name, const ComChar* category,
                     const ComChar* further1, const ComChar* further2, int32_t flag) {
    static_cast<void>(further1);
    static_cast<void>(further2);
    static_cast<void>(flag);
    int32_t result = kResultOk;
    if (ChosenResult(result) && result != kResultOk)
        return result;
    if (name == nullptr || category == nullptr)
        return kResultBadArgument;
    char handle[32];
    std::snprintf(handle, sizeof(handle), "%p", module);
    const std::string key = Key(clsid, category);
    const std::string line = key + Utf8(name) + '\t' + handle;
    try {
        return Rewrite(key, &line);
    } catch (...) {
        return kResultStoreFailed;
    }
}

extern "C" MP4TAG_REGISTRATION_EXPORT int32_t STDAPICALLTYPE QuorUnregisterServer(
    REFCLSID clsid, const ComChar* category, const ComChar* further1, const ComChar* further2) {
    static_cast<void>(further1);
    static_cast<void>(further2);
    int32_t result = kResultOk;
    if (ChosenResult(result) && result != kResultOk)
        return result;
    if (category == nullptr)
        return kResultBadArgument;
    try {
        return Rewrite(Key(clsid, category), nullptr);
    } catch (...) {
        return kResultStoreFailed;
    }
}

// The exports have the shapes the module calls.
static_assert(std::is_same_v<decltype(&QuorRegisterServerEx), mp4tag::RegisterServerFunction>);
static_assert(std::is_same_v<decltype(&QuorUnregisterServer), mp4tag::UnregisterServerFunction>);
