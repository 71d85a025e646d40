#pragma once

// A file in the temporary folder that is removed when the object goes away.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace mp4tag::test {

// Removes a folder and everything in it; errors are ignored. On Windows it goes through the
// extended path form, so trees deeper than MAX_PATH go too. The path is absolute.
inline void RemoveTree(const std::filesystem::path& path) {
#if defined(_WIN32)
    const std::wstring given = path.wstring();
    const std::wstring extended = given.starts_with(L"\\\\?\\") ? given : L"\\\\?\\" + given;
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((extended + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = extended + L"\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                RemoveTree(child);
            else
                ::DeleteFileW(child.c_str());
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    ::RemoveDirectoryW(extended.c_str());
#else
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
#endif
}

class TempFile {
  public:
    explicit TempFile(const std::vector<uint8_t>& bytes, const std::string& suffix = ".m4a") {
        static int counter = 0;
        // The name is UTF-8; a narrow string would be taken in the ANSI code page on Windows.
        const std::string name =
            "mp4tag-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + suffix;
        path = std::filesystem::temp_directory_path() / std::u8string(name.begin(), name.end());
        Write(bytes);
    }
    // A file under the given name, for a test that needs it in a folder of its own.
    static TempFile At(std::filesystem::path where, const std::vector<uint8_t>& bytes) {
        TempFile file;
        file.path = std::move(where);
        file.Write(bytes);
        return file;
    }
    // A copy of an existing file.
    static TempFile CopyOf(const std::filesystem::path& source) {
        std::ifstream in(source, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        return TempFile(bytes, source.extension().string());
    }
    TempFile(TempFile&& other) noexcept : path(std::move(other.path)) { other.path.clear(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove(path, ignored);
    }

    const std::filesystem::path& Path() const { return path; }
    std::u16string Path16() const { return path.u16string(); }

    std::vector<uint8_t> Read() const {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
    }
    void Write(const std::vector<uint8_t>& bytes) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

  private:
    TempFile() = default;
    std::filesystem::path path;
};

}  // namespace mp4tag::test
