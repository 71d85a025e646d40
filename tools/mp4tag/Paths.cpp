/*
 * Turns the names given on a command line into the list of files to work on, and carries names
 * between the tool's byte strings, filesystem paths, UTF-16 and message text. ExpandFiles asks the
 * system about each name and walks folders when told to, while NamedFiles asks nothing and leaves
 * FolderProblem to explain a failed open later. A name that gives no file stays in the list with
 * its reason, so one unreadable folder does not end the listing.
 */
#include "Paths.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/Text.h"

namespace mp4tag::cli {
namespace {

std::string LowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The extension keeps its dot, so `extensions` must hold lower-case entries such as ".m4a";
// "Song.M4A" then matches.
bool IsMedia(const std::filesystem::path& path, const std::vector<std::string>& extensions) {
    const std::string extension = LowerCase(NameOf(path.extension()));
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

// The media files under a folder, in name order; a folder that cannot be read is a problem.
void WalkFolder(const std::string& folder, const std::vector<std::string>& extensions,
                std::vector<FileEntry>& entries) {
    std::vector<std::string> found;
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(
        NativePath(folder), std::filesystem::directory_options::none, error);
    const std::filesystem::recursive_directory_iterator end;
    for (; !error && walk != end; walk.increment(error)) {
        // Kept apart from `error`, which steers the loop: an entry whose type cannot be read is
        // passed over without ending the walk.
        std::error_code ignored;
        if (walk->is_regular_file(ignored) && IsMedia(walk->path(), extensions))
            found.push_back(NameOf(walk->path()));
    }
    if (error) {
        entries.push_back({folder, "cannot read the folder: " + error.message()});
        return;
    }
    // The system lists a folder in no set order, so sorting by name makes runs repeatable; entries
    // of earlier arguments keep their place before these.
    std::sort(found.begin(), found.end());
    for (std::string& name : found)
        entries.push_back({std::move(name), ""});
}

}  // namespace

std::filesystem::path NativePath(const std::string& name) {
    // From UTF-8 on Windows, which would take a narrow name in the ANSI code page; the bytes as
    // they are elsewhere.
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string NameOf(const std::filesystem::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

std::u16string ModulePath(const std::string& name) {
    return platform::PathToUtf16(name);
}

std::string Printable(const std::string& name) {
    // Most names are printable ASCII, which stays as it is.
    if (std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        return name;
    const std::u16string units = platform::PathToUtf16(name);
    std::string out;
    std::u16string run;
    auto hex = [&out](unsigned byte) {
        char text[8];
        std::snprintf(text, sizeof text, "\\x%02X", byte);
        out += text;
    };
    // The text gathered so far must go out before each escape, or the order would change: "a", a
    // tab and "b" give a\x09b.
    auto flush = [&] {
        out += platform::Utf16ToUtf8(run);
        run.clear();
    };
    for (char16_t unit : units) {
        const bool escaped = unit >= 0xDC80 && unit <= 0xDCFF;
        if (!escaped && unit >= 0x20 && unit != 0x7F) {
            run.push_back(unit);
            continue;
        }
        flush();
        hex(escaped ? unsigned(unit - 0xDC00) : unsigned(unit));
    }
    flush();
    return out;
}

std::vector<FileEntry> ExpandFiles(const std::vector<std::string>& names, bool recursive,
                                   const std::vector<std::string>& extensions) {
    std::vector<FileEntry> entries;
    for (const std::string& name : names) {
        std::error_code error;
        // A failure to ask, as for a missing name, also counts as no folder: the name is listed as
        // a file, and opening it is left to report the trouble.
        if (!std::filesystem::is_directory(NativePath(name), error)) {
            entries.push_back({name, ""});
        } else if (!recursive) {
            entries.push_back({name, std::string(kFolderProblem)});
        } else {
            WalkFolder(name, extensions, entries);
        }
    }
    return entries;
}

std::vector<FileEntry> NamedFiles(const std::vector<std::string>& names) {
    std::vector<FileEntry> entries;
    entries.reserve(names.size());
    for (const std::string& name : names)
        entries.push_back({name, ""});
    return entries;
}

std::string FolderProblem(const std::string& name) {
    std::error_code error;
    return std::filesystem::is_directory(NativePath(name), error) ? std::string(kFolderProblem)
                                                                  : std::string();
}

}  // namespace mp4tag::cli
