#pragma once

// File names as the tool holds them: the bytes the system gave on POSIX systems (mostly, but
// not always, UTF-8), UTF-8 on Windows.

#include <filesystem>
#include <string>
#include <string_view>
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

// What a folder named without `recursive` is.
constexpr std::string_view kFolderProblem = "is a folder; give -r to take the media files in it";

// The names as they are, each a file to work on: no folder is walked, and none is looked for
// before its open (which a folder fails; FolderProblem then tells why), so that a run over many
// files spares a call to the system for each.
std::vector<FileEntry> NamedFiles(const std::vector<std::string>& names);

// kFolderProblem for a name that is a folder, else empty.
std::string FolderProblem(const std::string& name);

}  // namespace mp4tag::cli
