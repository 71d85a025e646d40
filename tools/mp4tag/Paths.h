#pragma once

// File names as the tool holds them: the bytes the system gave on POSIX systems (mostly, but
// not always, UTF-8), UTF-8 on Windows.

#include <filesystem>
#include <string>
#include <vector>

namespace mp4tag::cli {

std::filesystem::path NativePath(const std::string& name);
std::string NameOf(const std::filesystem::path& path);

// The name as the module takes it: UTF-16, with every byte that is not part of well-formed
// UTF-8 carried as an unpaired surrogate, so that the module opens exactly this name.
std::u16string ModulePath(const std::string& name);

// The name for a message line: ill-formed bytes and control characters as \xNN.
std::string Printable(const std::string& name);

// One media file of a run, or a name that gave no file, with the reason.
struct FileEntry {
    std::string name;
    std::string problem;  // empty: a file to work on
};

// The files a run covers: each name given, and with `recursive` the media files under each
// folder (by the extensions, in any letter case; sorted; links to folders are not followed).
// Without `recursive` a folder is a problem of its own.
std::vector<FileEntry> ExpandFiles(const std::vector<std::string>& names, bool recursive,
                                   const std::vector<std::string>& extensions);

}  // namespace mp4tag::cli
