// Names and tags: `rename --to`, which names files after their tags, and `set --from-name`,
// which reads tags out of file names.

#include <filesystem>
#include <set>

#include "Batch.h"
#include "Commands.h"
#include "Edits.h"
#include "Failure.h"
#include "Output.h"
#include "Paths.h"
#include "PluginHost.h"
#include "platform/File.h"
#include "platform/Interrupts.h"

namespace mp4tag::cli {
namespace {

// The file's name without its extension, after as many of its folders as the pattern has "/",
// separated by "/".
std::string NameToMatch(const std::string& file, size_t folders) {
    std::error_code error;
    // Made absolute first, so that a bare "song.m4a" also has folders to match against.
    std::filesystem::path path = std::filesystem::absolute(NativePath(file), error);
    path = path.lexically_normal();
    std::string name = NameOf(path.stem());
    // Each turn puts one more folder in front: for /music/Artist/Album/01 Song.m4a one folder
    // gives "Album/01 Song", two give "Artist/Album/01 Song". At the root the loop stops early,
    // and a name with too few folders then does not match the pattern.
    for (size_t i = 0; i < folders && path.has_parent_path() && path != path.root_path(); ++i) {
        path = path.parent_path();
        name = NameOf(path.filename()) + "/" + name;
    }
    return name;
}

// The new name of a file from its tags, in its own folder (or where an absolute pattern
// leads), with its extension; none with the reason when a field has no value.
std::optional<std::filesystem::path> NewName(PluginFile& opened, const Invocation& invocation,
                                             const std::string& file, std::string& reason) {
    // The first read error is kept apart from `missing`, because FillNamePattern itself knows only
    // that a field gave no text.
    int32_t failed = TagResultOk;
    const FieldInfo* failedField = nullptr;
    std::string missing;
    const std::optional<std::string> name = FillNamePattern(
        invocation.namePattern,
        [&](const FieldInfo& info) -> std::optional<std::string> {
            std::optional<std::string> text;
            const int32_t result = ReadFieldText(opened, info, text);
            if (result != TagResultOk && failed == TagResultOk) {
                failed = result;
                failedField = &info;
            }
            return text;
        },
        missing);
    // Tested before the name, so that a failed read is reported as such and not as a field without
    // a value.
    if (failed != TagResultOk) {
        reason = "reading " + std::string(failedField->key) +
                 " failed: " + FailureReason(&opened, failed, file, false);
        return std::nullopt;
    }
    if (!name) {
        // Only the first letter is lowered, to fit the label into the sentence: "Album artist"
        // becomes "has no album artist for the new name".
        if (!missing.empty() && missing[0] >= 'A' && missing[0] <= 'Z')
            missing[0] = static_cast<char>(missing[0] - 'A' + 'a');
        reason = "has no " + missing + " for the new name";
        return std::nullopt;
    }
    const std::filesystem::path given = NativePath(file);
    // The / operator drops its left side when the right side is absolute, which is how an absolute
    // pattern leads elsewhere. For in/a.m4a and the name "Album/01 Song" the result is in/Album/01
    // Song.m4a once the extension is added.
    std::filesystem::path target = given.parent_path() / NativePath(*name);
    // The extension is appended, not replaced: replacing would cut a name such as "Vol. 2" at its
    // dot.
    target += given.extension();
    return target.lexically_normal();
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    // On a file system that ignores letter case, "song.m4a" and "Song.m4a" are the same file, so
    // the names are compared as well and such a renaming still counts as a change. A target that
    // does not exist gives false with `error` set.
    return std::filesystem::equivalent(a, b, error) && NameOf(a) == NameOf(b);
}

// Moves the file under its new name, making the folders it needs; never over an existing file.
bool MoveFile(const std::string& file, const std::filesystem::path& target, std::string& reason) {
    std::error_code error;
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path(), error);
    // The error code decides, not the result of create_directories, which is also false when the
    // folders are there already.
    if (error) {
        reason = "cannot make the folder " + Printable(NameOf(target.parent_path())) + ": " +
                 error.message();
        return false;
    }
    // Cleared before the move and read right after it, so that the number belongs to this move and
    // not to an earlier call.
    platform::ClearLastError();
    if (platform::MoveWithoutReplacing(ModulePath(file).c_str(),
                                       ModulePath(NameOf(target)).c_str()))
        return true;
    const int number = platform::LastError();
    reason =
        number == EEXIST
            ? "cannot be renamed to " + Printable(NameOf(target)) + ": that file exists already"
            : "cannot be renamed to " + Printable(NameOf(target)) + ": " + SystemReason(number);
    return false;
}

void RenameOne(CommandContext& context, const Invocation& invocation, const std::string& file,
               std::set<std::string>& taken, Batch& batch) {
    std::unique_ptr<PluginFile> opened = OpenInBatch(context, file, batch);
    if (opened == nullptr)
        return;
    std::string reason;
    const std::optional<std::filesystem::path> target = NewName(*opened, invocation, file, reason);
    // Closed before the move, since the tags are no longer needed and some systems refuse to
    // rename an open file.
    opened->Close();
    if (!target) {
        batch.Fail(file, reason);
        return;
    }
    if (SameFile(NativePath(file), *target)) {
        batch.Unchanged();
        return;
    }
    // A dry run cannot try the names, so it keeps those it gave.
    std::error_code error;
    // Two files whose tags give the same name clash only once the first has moved. A dry run moves
    // nothing, so `taken` stands for the names given so far, and the second file fails as it would
    // in a real run. The disk is asked first, so a name that exists there is not added to the set.
    if (invocation.dryRun &&
        (std::filesystem::exists(*target, error) || !taken.insert(NameOf(*target)).second)) {
        batch.Fail(file, "cannot be renamed to " + Printable(NameOf(*target)) +
                             ": that file exists already");
        return;
    }
    if (invocation.dryRun) {
        context.out << Printable(file) << " -> " << Printable(NameOf(*target)) << "\n";
        batch.Changed();
        return;
    }
    // Ctrl-C comes after the move, as after a commit.
    platform::HoldInterrupts();
    const bool moved = MoveFile(file, *target, reason);
    // Flushed while interrupts are still held, so that no buffered output is lost if the pending
    // one ends the program on release.
    if (platform::InterruptPending()) {
        context.out.Flush();
        context.err.Flush();
    }
    platform::ReleaseInterrupts();
    if (moved)
        batch.Changed();
    else
        batch.Fail(file, reason);
}

}  // namespace

// Turns the texts read out of one file's name into edits, held to the same checks as values from
// the command line. On false, `edits` may already hold the fields before the refused one.
bool FromNameEdits(const Invocation& invocation, const std::string& file, std::vector<Edit>& edits,
                   std::string& reason) {
    const std::string name = NameToMatch(file, invocation.namePattern.folders);
    std::vector<std::pair<const FieldInfo*, std::string>> values;
    if (!MatchNamePattern(invocation.namePattern, name, values)) {
        reason = "the name '" + Printable(name) + "' does not match the pattern '" +
                 Printable(invocation.namePatternText) + "'";
        return false;
    }
    for (const auto& [info, text] : values) {
        Edit edit;
        edit.info = info;
        edit.value = text;
        // Also fills in edit.number for a number field: the text "02" gives 2.
        if (!CheckFieldValue(*info, edit, reason))
            return false;
        edits.push_back(std::move(edit));
    }
    return true;
}

// A file that fails is counted and the loop goes on to the next one. `taken` lives for the whole
// run, because the names must be compared across files.
int RunRename(CommandContext& context, const Invocation& invocation) {
    const std::vector<FileEntry> entries =
        CommandFiles(context, invocation.files, invocation.recursive);
    Batch batch(context.err, entries.size(), invocation.quiet, invocation.dryRun);
    std::set<std::string> taken;
    for (const FileEntry& entry : entries) {
        batch.Starting(entry.name);
        if (!entry.problem.empty())
            batch.Fail(entry.name, entry.problem);
        else
            RenameOne(context, invocation, entry.name, taken, batch);
    }
    batch.Summary("file", invocation.dryRun ? "would be renamed" : "renamed",
                  invocation.dryRun || ManyFiles(invocation, entries, invocation.files.size()));
    return Status(batch);
}

}  // namespace mp4tag::cli
