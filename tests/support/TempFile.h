#pragma once

// A file in the temporary folder that is removed when the object goes away.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace mp4tag::test {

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
        if (!path.empty()) std::filesystem::remove(path, ignored);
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
    std::filesystem::path path;
};

}  // namespace mp4tag::test
