#pragma once

// A folder of a sweep's own holding the file a commit works on: what a killed process or a
// power cut left in it (every name with its bytes) can be read, compared with any other state
// and laid down again, so the next open can be tried on it as often as needed. Whatever the
// commit keeps for its recovery, in the file or beside it, is part of the state.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "metadata/WriterSupport.h"
#include "support/TempFile.h"

namespace mp4tag::test {

// Name → bytes; an entry that is no regular file has its kind as its bytes.
using FolderState = std::map<std::string, Bytes>;

class SweepFolder final {
  public:
    static constexpr const char* kName = "song.m4a";

    SweepFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "mp4tag-sweep-XXXXXX");
        if (::mkdtemp(pattern.data()) != nullptr)
            folder = pattern;
        file.emplace(TempFile::At(FilePath(), {}));
    }
    ~SweepFolder() { RemoveTree(folder); }
    SweepFolder(const SweepFolder&) = delete;
    SweepFolder& operator=(const SweepFolder&) = delete;

    const std::filesystem::path& Path() const { return folder; }
    std::filesystem::path FilePath() const { return folder / kName; }
    // The file; Lay gives it its bytes.
    TempFile& File() { return *file; }

    FolderState Read() const {
        FolderState state;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && !entry.is_symlink()) {
                std::ifstream in(entry.path(), std::ios::binary);
                state[name] = Bytes((std::istreambuf_iterator<char>(in)), {});
            } else {
                state[name] = Str(entry.is_symlink() ? "<link>" : "<other>");
            }
        }
        return state;
    }

    // Writes the regular files of `state` and removes every other name. The file is rewritten
    // where it is, so that it stays the same file (a record tied to it still applies), as it
    // does through a crash; only its times change.
    void Lay(const FolderState& state) const {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().filename() != kName)
                std::filesystem::remove_all(entry.path());
        }
        for (const auto& [name, bytes] : state) {
            std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
    }
    void Lay(const Bytes& file) const { Lay(FolderState{{kName, file}}); }

  private:
    std::filesystem::path folder;
    std::optional<TempFile> file;
};

// The folder holds the file alone, with exactly these bytes.
inline bool HoldsOnly(const FolderState& state, const Bytes& file) {
    return state.size() == 1 && state.begin()->first == SweepFolder::kName &&
           state.begin()->second == file;
}

// What a state that is neither holds, for a failure's message: its names, the file's length and
// where it first differs from the original and from the result.
inline std::string HowItDiffers(const FolderState& state, const Bytes& original,
                                const Bytes& complete) {
    std::string text = std::to_string(state.size()) + " names";
    const auto file = state.find(SweepFolder::kName);
    if (file == state.end())
        return text + ", the file gone";
    const auto firstDifference = [&](const Bytes& wanted) {
        const size_t common = std::min(file->second.size(), wanted.size());
        size_t at = 0;
        while (at < common && file->second[at] == wanted[at])
            ++at;
        return std::to_string(at) + " of " + std::to_string(wanted.size());
    };
    return text + ", the file " + std::to_string(file->second.size()) +
           " bytes, first differing from the original at " + firstDifference(original) +
           ", from the result at " + firstDifference(complete);
}

}  // namespace mp4tag::test
