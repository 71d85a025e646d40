#include "Commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>

#include "Batch.h"
#include "Chapters.h"
#include "Edits.h"
#include "Failure.h"
#include "FromJson.h"
#include "ImageKind.h"
#include "Json.h"
#include "OrderedWork.h"
#include "Output.h"
#include "Paths.h"
#include "PluginHost.h"
#include "Report.h"
#include "Tables.h"
#include "TextCodec.h"
#include "platform/Console.h"
#include "platform/File.h"
#include "platform/Interrupts.h"

namespace mp4tag::cli {
namespace {

// The module's media patterns, and the other names MPEG-4 files commonly go by.
std::vector<std::string> MediaExtensions(CommandContext& context) {
    std::string ignored;
    std::unique_ptr<PluginFile> probe = context.module.NewPluginFile(ignored);
    std::vector<std::string> extensions;
    if (probe != nullptr)
        extensions = probe->MediaExtensions();
    for (const char* more : {".m4a", ".mp4", ".mov", ".m4b", ".m4v", ".3gp"})
        if (std::find(extensions.begin(), extensions.end(), more) == extensions.end())
            extensions.push_back(more);
    return extensions;
}

// Lets held requests through; one that came meanwhile ends the process, after what was printed
// has been written out.
void ReleaseInterrupts(CommandContext& context) {
    if (platform::InterruptPending()) {
        context.out.Flush();
        context.err.Flush();
    }
    platform::ReleaseInterrupts();
}

// --- show ---

// A file's report as a worker leaves it for the printing: the report as printed (text or JSON),
// or why it failed. The worker formats it, so that the printing thread only writes it out.
struct ShownFile {
    std::string printed;  // empty: nothing to print
    std::string failure;  // empty: the file was read
    std::string cut;      // the file is truncated: `printed` is what could be read
};

// Reads one file's report. A value read after the open fails when a commit changed the file in
// between: the file is opened and read again, which waits for a commit still at work. One that
// keeps changing it is busy.
void ReadWhole(PluginModule& module, const Invocation& invocation, const FileEntry& entry,
               FileReport& report, std::string& failure, std::string& cut) {
    constexpr int kReads = 3;
    const ReportDepth depth = invocation.binary ? ReportDepthBytes
                              : invocation.json ? ReportDepthHashes
                                                : ReportDepthPlain;
    for (int read = 1;; ++read) {
        report = FileReport{};
        report.file = entry.name;
        std::unique_ptr<PluginFile> opened = OpenMedia(module, entry.name, report.error, failure);
        if (opened == nullptr)
            return;
        const int32_t result = ReadReport(*opened, depth, report);
        const FileEnd end = opened->LastFileEnd();
        cut = end.cut ? TruncationReason(end, false) + "; shown is what could be read before it"
                      : std::string();
        opened->Close();
        if (result == TagResultOk)
            return;
        if (read == kReads) {
            report = FileReport{};
            report.file = entry.name;
            report.error = result;
            failure = "cannot read the tags: " + ReadFailureReason(result);
            return;
        }
    }
}

// Reads one file; runs on any thread, so it touches nothing of the run but the module.
ShownFile ReadShown(PluginModule& module, const Invocation& invocation, const FileEntry& entry) {
    ShownFile shown;
    if (!entry.problem.empty()) {
        shown.failure = entry.problem;
        return shown;
    }
    FileReport report;
    ReadWhole(module, invocation, entry, report, shown.failure, shown.cut);
    // The run looks for folders only among the names that fail to open.
    if (report.error != TagResultOk) {
        if (std::string folder = FolderProblem(entry.name); !folder.empty()) {
            shown.failure = std::move(folder);
            return shown;
        }
    }
    if (invocation.json)
        shown.printed = ReportJson(report);
    else if (report.error == TagResultOk)
        shown.printed = ReportText(report);
    return shown;
}

// -j as given; without it, one file after another until the files read so far show that the
// rest is worth threads, then as many as the rest keeps busy, up to the hardware threads (at
// most 8): a few files, or files quick to report, are read as fast as with -j 1, and many files
// or large covers to hash are shared out.
WorkPlan ShowPlan(const Invocation& invocation) {
    // Reports each thread may have done ahead of the next printed: enough that the others go
    // on while the system holds one thread up for a while (a busy machine), few where a report
    // carries whole pictures.
    constexpr size_t kReportsAhead = 256;
    constexpr size_t kReportsWithBytesAhead = 4;
    WorkPlan plan;
    plan.ahead = invocation.binary ? kReportsWithBytesAhead : kReportsAhead;
    plan.jobs = invocation.jobs != 0 ? invocation.jobs : DefaultJobs();
    plan.measured = invocation.jobs == 0;
    return plan;
}

// Prints what ReadShown left, in the run's order.
void PrintShown(CommandContext& context, const Invocation& invocation, const FileEntry& entry,
                const ShownFile& shown, Batch& batch, bool& first) {
    batch.Starting(entry.name);
    if (!shown.failure.empty())
        batch.Fail(entry.name, shown.failure);
    if (!entry.problem.empty() || shown.printed.empty())
        return;
    if (invocation.json)
        context.out << (first ? "\n  " : ",\n  ") << shown.printed;
    else
        context.out << (first ? "" : "\n") << shown.printed;
    first = false;
    // A truncated file fails the run after what could be read of it.
    if (!shown.cut.empty())
        batch.Fail(entry.name, shown.cut);
}

// --- set ---

// Tags one file, and gives it the chapters of set --from-json (none: they stay) in the same
// commit; false when the plug-in refused a value given, which the run stops at (every file
// would refuse it), or for chapters the file cannot take.
bool TagOne(CommandContext& context, const Invocation& invocation, const std::string& name,
            const std::vector<PreparedEdit>& edits, Batch& batch,
            const ChapterInput* chapters = nullptr) {
    std::unique_ptr<PluginFile> opened = OpenInBatch(context, name, batch);
    if (opened == nullptr)
        return true;
    if (invocation.noSync)
        opened->SkipSync();
    std::vector<FieldChange> changes;
    std::string what;
    int32_t result = ApplyEdits(*opened, edits, invocation.dryRun, changes, what);
    if (result == TagResultOk && chapters != nullptr)
        result = ApplyChapters(*opened, *chapters, invocation.dryRun, changes, what);
    if (result == kResultRefused) {
        batch.ClearProgress();
        ReportUsage(context.err, CommandSet, name, what);
        return false;
    }
    if (result != TagResultOk) {
        // The object goes without Close, so nothing is written.
        batch.Fail(name,
                   result == kResultExplained
                       ? what
                       : what + " failed: " + FailureReason(opened.get(), result, name, false));
        return true;
    }
    if (invocation.dryRun)
        ShowChanges(context, name, changes);
    if (invocation.dryRun || changes.empty()) {
        opened->Close();
        changes.empty() ? batch.Unchanged() : batch.Changed();
        return true;
    }
    CommitHeld(context, *opened, name, batch);
    return true;
}

// The number edits of --number-tracks and --number-discs for each file, by its place in the
// run: discs by folder, in the order the folders first come; tracks over the whole run, or
// within each folder when the discs are numbered too.
std::vector<std::vector<Edit>> NumberEdits(const Invocation& invocation,
                                           const std::vector<FileEntry>& entries) {
    std::vector<std::filesystem::path> folders;
    std::vector<size_t> folderOf(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::filesystem::path folder =
            NativePath(entries[i].name).lexically_normal().parent_path();
        const auto found = std::find(folders.begin(), folders.end(), folder);
        folderOf[i] = size_t(found - folders.begin());
        if (found == folders.end())
            folders.push_back(folder);
    }
    std::vector<size_t> inFolder(folders.size(), 0);
    for (size_t folder : folderOf)
        ++inFolder[folder];
    std::vector<std::vector<Edit>> edits(entries.size());
    std::vector<size_t> seen(folders.size(), 0);
    auto add = [](std::vector<Edit>& to, const char* key, size_t number) {
        Edit edit;
        edit.info = FieldByKey(key);
        edit.number = static_cast<uint16_t>(std::min<size_t>(number, 0xFFFF));
        edit.value = std::to_string(edit.number);
        to.push_back(std::move(edit));
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t folder = folderOf[i];
        const size_t place = ++seen[folder];
        if (invocation.numberDiscs) {
            add(edits[i], "discNumber", folder + 1);
            add(edits[i], "discTotal", folders.size());
        }
        if (invocation.numberTracks) {
            add(edits[i], "trackNumber", invocation.numberDiscs ? place : i + 1);
            add(edits[i], "trackTotal", invocation.numberDiscs ? inFolder[folder] : entries.size());
        }
    }
    return edits;
}

// The run's edits with a file's own (numbers, values from its name): the item entries first
// and the fields last, so that a field is written over its item as --track over --track-total
// is.
std::vector<PreparedEdit> WithFileEdits(const std::vector<PreparedEdit>& edits,
                                        const std::vector<Edit>& own) {
    std::vector<PreparedEdit> prepared, combined;
    std::string ignored;  // numbers and texts read nothing and cannot fail
    PrepareEdits(own, prepared, ignored);
    for (const PreparedEdit& edit : prepared)
        if (IsItemEntry(*edit.info))
            combined.push_back(edit);
    combined.insert(combined.end(), edits.begin(), edits.end());
    for (const PreparedEdit& edit : prepared)
        if (!IsItemEntry(*edit.info))
            combined.push_back(edit);
    return combined;
}

int SetFromJson(CommandContext& context, const Invocation& invocation) {
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!ReadWholeFile(invocation.jsonSource, bytes, reason)) {
        context.err << "mp4tag: --from-json: " << reason << "\n";
        return ExitFileFailed;
    }
    std::vector<JsonTagging> taggings;
    if (!TaggingsFromJson(std::string(bytes.begin(), bytes.end()), taggings, reason)) {
        const std::string source =
            invocation.jsonSource == "-" ? "standard input" : Printable(invocation.jsonSource);
        ReportUsage(context.err, CommandSet, "", "--from-json: " + source + ": " + reason);
        return ExitUsage;
    }
    Batch batch(context.err, taggings.size(), invocation.quiet, invocation.dryRun);
    for (const JsonTagging& tagging : taggings) {
        batch.Starting(tagging.file);
        std::vector<PreparedEdit> edits;
        if (!tagging.problem.empty())
            batch.Fail(tagging.file, tagging.problem);
        else if (!PrepareEdits(tagging.edits, edits, reason))
            batch.Fail(tagging.file, reason);
        else if (!TagOne(context, invocation, tagging.file, edits, batch,
                         tagging.chapters ? &*tagging.chapters : nullptr))
            return ExitUsage;
    }
    batch.Summary("file", invocation.dryRun ? "would change" : "changed",
                  invocation.dryRun || taggings.size() > 1);
    return Status(batch);
}

// --- cover ---

std::string PictureExtension(uint32_t kind, const std::vector<uint8_t>& bytes) {
    if (kind == DataKindJpeg)
        return ".jpg";
    if (kind == DataKindPng)
        return ".png";
    return SniffImage(bytes) == ImageKindBmp ? ".bmp" : ".bin";
}

bool WriteToStandardOutput(CommandContext& context, const std::vector<uint8_t>& bytes,
                           std::string& reason) {
    platform::UseBinaryStandardStreams();
    context.out.Write(bytes.data(), bytes.size());
    if (context.out.Flush())
        return true;
    const int number = context.out.FailureNumber();
    reason = "writing to standard output failed" +
             (number != 0 ? ": " + SystemReason(number) : std::string());
    return false;
}

// The bytes into a new file; 0, or the error number (-1 when the system gave none).
int WriteNewFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    platform::ClearLastError();
    std::FILE* file = platform::CreateOutputFile(ModulePath(name).c_str());
    if (file == nullptr) {
        const int number = platform::LastError();
        return number != 0 ? number : -1;
    }
    errno = 0;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int writeFailure = written ? 0 : errno != 0 ? errno : -1;
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    if (writeFailure != 0)
        return writeFailure;
    return closed ? 0 : errno != 0 ? errno : -1;
}

// Writes the picture beside `out` under a temporary name and renames it into place, so that
// OUT is the whole picture or what it was. Never writes over the media file itself.
bool WritePicture(const std::string& source, const std::string& out,
                  const std::vector<uint8_t>& bytes, std::string& reason) {
    const std::filesystem::path target = NativePath(out);
    std::error_code error;
    if (std::filesystem::equivalent(target, NativePath(source), error)) {
        reason = "will not write the cover over the file it comes from";
        return false;
    }
    std::random_device random;
    const std::string temporaryName =
        out + ".mp4tag-" + std::to_string(random() % 1000000000) + ".tmp";
    const std::filesystem::path temporary = NativePath(temporaryName);
    const int failure = WriteNewFile(temporaryName, bytes);
    if (failure == 0)
        std::filesystem::rename(temporary, target, error);
    if (failure != 0 || error) {
        const std::string why = error ? error.message() : failure > 0 ? SystemReason(failure) : "";
        std::filesystem::remove(temporary, error);
        reason = "cannot write " + Printable(out) + (why.empty() ? "" : ": " + why);
        return false;
    }
    return true;
}

// Writes a cover with the requests to end the process held back, so that Ctrl-C leaves no
// temporary file behind.
bool WriteCover(CommandContext& context, const std::string& name, const std::string& target,
                const std::vector<uint8_t>& bytes, std::string& reason) {
    platform::HoldInterrupts();
    const bool written = target == "-" ? WriteToStandardOutput(context, bytes, reason)
                                       : WritePicture(name, target, bytes, reason);
    ReleaseInterrupts(context);
    return written;
}

// Reads the cover of `name`; false after reporting why.
// index: the picture's position from 1 in the cover item; 0 the cover field.
bool ReadCover(CommandContext& context, const std::string& name, uint32_t index, uint32_t& kind,
               std::vector<uint8_t>& bytes, Batch& batch) {
    std::unique_ptr<PluginFile> opened = OpenInBatch(context, name, batch);
    if (opened == nullptr)
        return false;
    int32_t result = index == 0 ? opened->GetField(FieldCoverArt, kind, bytes)
                                : opened->GetPicture(index - 1, kind, bytes);
    opened->Close();
    if (result == TagResultOk && bytes.empty())
        result = TagResultNotFound;
    if (result == TagResultOk)
        return true;
    const std::string missing = index == 0
                                    ? "has no cover picture (NotFound)"
                                    : "has no cover " + std::to_string(index) + " (NotFound)";
    batch.Fail(name, result == TagResultNotFound ? missing
                                                 : "reading the cover failed: " +
                                                       FailureReason(nullptr, result, name, false));
    return false;
}

// Where the cover of `name` goes: OUT itself for one file, else a file named after the media
// file in the folder OUT.
std::string CoverTarget(const std::string& name, const std::string& out, bool intoFolder,
                        uint32_t kind, const std::vector<uint8_t>& bytes) {
    if (!intoFolder)
        return out;
    std::filesystem::path stem = NativePath(name).stem();
    stem += NativePath(PictureExtension(kind, bytes));
    return NameOf(NativePath(out) / stem);
}

}  // namespace

std::unique_ptr<PluginFile> OpenMedia(PluginModule& module, const std::string& name,
                                      int32_t& result, std::string& reason) {
    std::unique_ptr<PluginFile> opened = module.NewPluginFile(reason);
    if (opened == nullptr) {
        result = TagResultOutOfMemory;  // the only way the factory fails to make an object
        return nullptr;
    }
    result = opened->Open(ModulePath(name));
    if (result == TagResultOk)
        return opened;
    reason = "cannot read the tags: " + FailureReason(opened.get(), result, name, false);
    return nullptr;
}

std::unique_ptr<PluginFile> OpenInBatch(CommandContext& context, const std::string& name,
                                        Batch& batch) {
    int32_t result = TagResultOk;
    std::string reason;
    std::unique_ptr<PluginFile> opened = OpenMedia(context.module, name, result, reason);
    if (opened == nullptr)
        batch.Fail(name, reason);
    return opened;
}

std::vector<FileEntry> CommandFiles(CommandContext& context, const std::vector<std::string>& names,
                                    bool recursive) {
    return ExpandFiles(names, recursive, MediaExtensions(context));
}

bool ManyFiles(const Invocation& invocation, const std::vector<FileEntry>& entries,
               size_t givenCount) {
    return entries.size() > 1 || givenCount > 1 || invocation.recursive;
}

int Status(const Batch& batch) {
    return batch.Failures() > 0 ? ExitFileFailed : ExitOk;
}

void ShowChanges(CommandContext& context, const std::string& name,
                 const std::vector<FieldChange>& changes) {
    constexpr size_t kIndent = 18;
    if (changes.empty())
        return;  // the summary counts it
    context.out << Printable(name) << "\n";
    for (const FieldChange& change : changes) {
        std::string head =
            "  " + (change.label.empty() ? std::string(change.info->label) : change.label) + ":";
        head = PadToColumn(std::move(head), kIndent);
        context.out << head << change.before << " -> " << change.after << "\n";
    }
}

// Ctrl-C lets the file be finished first; the process then ends as the request asked.
void CommitHeld(CommandContext& context, PluginFile& opened, const std::string& name,
                Batch& batch) {
    platform::HoldInterrupts();
    const int32_t result = opened.Commit();
    std::string reason;
    if (result != TagResultOk)
        reason = "writing the tags failed: " + FailureReason(&opened, result, name, true);
    const bool unprotected = result == TagResultOk && opened.LastFailure().unprotected;
    opened.Close();
    if (result != TagResultOk)
        batch.Fail(name, reason);
    else
        batch.Changed();
    if (unprotected)
        batch.Warn(name,
                   "no rollback record could be kept; the commit could not have been "
                   "undone had it been stopped");
    ReleaseInterrupts(context);
}

void ReportUsage(Output& err, Command command, const std::string& file,
                 const std::string& message) {
    const std::string_view name = CommandName(command);
    err << "mp4tag: " << (file.empty() ? "" : Printable(file) + ": ") << message << " (see mp4tag "
        << (name.empty() ? "" : std::string(name) + " ") << "--help)\n";
}

int RunShow(CommandContext& context, const Invocation& invocation) {
    const std::vector<FileEntry> entries =
        invocation.recursive
            ? ExpandFiles(invocation.files, invocation.recursive, MediaExtensions(context))
            : NamedFiles(invocation.files);
    Batch batch(context.err, entries.size(), invocation.quiet, true);
    bool first = true;
    if (invocation.json)
        context.out << "[";
    // Files are read side by side; each report is printed once those before it are.
    RunInOrder<ShownFile>(
        entries.size(), ShowPlan(invocation),
        [&](size_t i) { return ReadShown(context.module, invocation, entries[i]); },
        [&](size_t i, const ShownFile& shown) {
            PrintShown(context, invocation, entries[i], shown, batch, first);
            return static_cast<bool>(context.out);  // else nothing more can be written
        });
    if (invocation.json)
        context.out << "\n]\n";
    return Status(batch);
}

int RunSet(CommandContext& context, const Invocation& invocation) {
    if (invocation.fromJson)
        return SetFromJson(context, invocation);
    std::vector<PreparedEdit> edits;
    std::string reason;
    if (!PrepareEdits(invocation.edits, edits, reason)) {
        context.err << "mp4tag: " << reason << "\n";
        return ExitFileFailed;
    }
    const std::vector<FileEntry> entries =
        ExpandFiles(invocation.files, invocation.recursive, MediaExtensions(context));
    Batch batch(context.err, entries.size(), invocation.quiet, invocation.dryRun);
    const bool numbered = invocation.numberTracks || invocation.numberDiscs;
    const bool ownEdits = numbered || invocation.fromName;
    std::vector<std::vector<Edit>> own = numbered ? NumberEdits(invocation, entries)
                                                  : std::vector<std::vector<Edit>>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const FileEntry& entry = entries[i];
        batch.Starting(entry.name);
        if (!entry.problem.empty()) {
            batch.Fail(entry.name, entry.problem);
            continue;
        }
        if (invocation.fromName && !FromNameEdits(invocation, entry.name, own[i], reason)) {
            batch.Fail(entry.name, reason);
            continue;
        }
        if (!TagOne(context, invocation, entry.name,
                    ownEdits ? WithFileEdits(edits, own[i]) : edits, batch))
            return ExitUsage;
    }
    // A dry run always ends with the summary, which counts the files it does not list.
    batch.Summary("file", invocation.dryRun ? "would change" : "changed",
                  invocation.dryRun || ManyFiles(invocation, entries, invocation.files.size()));
    return Status(batch);
}

int RunCover(CommandContext& context, const Invocation& invocation) {
    const std::string& out = invocation.files.back();
    const std::vector<std::string> sources(invocation.files.begin(), invocation.files.end() - 1);
    const std::vector<FileEntry> entries =
        ExpandFiles(sources, invocation.recursive, MediaExtensions(context));
    std::error_code error;
    const bool outIsFolder = out != "-" && std::filesystem::is_directory(NativePath(out), error);
    const bool many = ManyFiles(invocation, entries, sources.size());
    if (many && !outIsFolder) {
        ReportUsage(context.err, CommandCover, "",
                    "with more than one file, OUT must be an existing folder");
        return ExitUsage;
    }
    Batch batch(context.err, entries.size(), invocation.quiet, out == "-");
    std::set<std::string> written;
    for (const FileEntry& entry : entries) {
        batch.Starting(entry.name);
        uint32_t kind = 0;
        std::vector<uint8_t> bytes;
        if (!entry.problem.empty()) {
            batch.Fail(entry.name, entry.problem);
            continue;
        }
        if (!ReadCover(context, entry.name, invocation.coverIndex, kind, bytes, batch))
            continue;
        std::string reason;
        const std::string target = CoverTarget(entry.name, out, outIsFolder, kind, bytes);
        if (out != "-" && !written.insert(target).second)
            batch.Fail(entry.name, "another file's cover was written to " + Printable(target));
        else if (!WriteCover(context, entry.name, out == "-" ? out : target, bytes, reason))
            batch.Fail(entry.name, reason);
        else
            batch.Changed();
    }
    batch.Summary("cover", "written", many);
    return Status(batch);
}

// --- chapters ---

namespace {

// Both chapter lists of an opened file; false, with the failure told, when they cannot be read.
bool ReadOpenedChapters(PluginFile& opened, const std::string& name, ChapterLists& lists,
                        Batch& batch) {
    const int32_t result = opened.ReadChapters(lists);
    if (result == TagResultNotImplemented) {
        batch.Fail(name, "the plug-in module reads no chapters (it is older than 0.5)");
        return false;
    }
    if (result != TagResultOk) {
        batch.Fail(name,
                   "cannot read the chapters: " + FailureReason(nullptr, result, name, false));
        return false;
    }
    if (!ChaptersAgree(lists))
        batch.Warn(name, "the Nero and QuickTime chapter lists differ; both are shown");
    return true;
}

// Both chapter lists of one file, opened for them alone.
bool ReadChapterLists(CommandContext& context, const std::string& name, ChapterLists& lists,
                      Batch& batch) {
    std::unique_ptr<PluginFile> opened = OpenInBatch(context, name, batch);
    if (opened == nullptr)
        return false;
    const bool read = ReadOpenedChapters(*opened, name, lists, batch);
    opened->Close();
    return read;
}

void PrintChapters(CommandContext& context, const Invocation& invocation, const std::string& name,
                   const ChapterLists& lists, bool many, bool& first) {
    if (invocation.json && many)
        context.out << (first ? "\n  " : ",\n  ")
                    << JsonObject()
                           .Raw("file", JsonName(name))
                           .Raw("chapters", ChaptersJson(lists))
                           .Finish();
    else if (invocation.json)
        context.out << ChaptersJson(lists) << "\n";
    else
        context.out << (many ? "# " + Printable(name) + "\n" : "") << ChaptersText(lists);
    first = false;
}

int ListChapters(CommandContext& context, const Invocation& invocation) {
    const std::vector<FileEntry> entries =
        ExpandFiles(invocation.files, invocation.recursive, MediaExtensions(context));
    const bool many = ManyFiles(invocation, entries, invocation.files.size());
    Batch batch(context.err, entries.size(), invocation.quiet, true);
    bool first = true;
    if (invocation.json && many)
        context.out << "[";
    for (const FileEntry& entry : entries) {
        batch.Starting(entry.name);
        ChapterLists lists;
        if (!entry.problem.empty())
            batch.Fail(entry.name, entry.problem);
        else if (ReadChapterLists(context, entry.name, lists, batch))
            PrintChapters(context, invocation, entry.name, lists, many, first);
    }
    if (invocation.json && many)
        context.out << "\n]\n";
    return Status(batch);
}

// The list given to --set or --from-json, or none for --remove; false after a usage error or
// an unreadable source, with the exit status in `status`.
bool ReadChapterInput(CommandContext& context, const Invocation& invocation, ChapterInput& input,
                      int& status) {
    if (invocation.removeChapters)
        return true;
    std::vector<uint8_t> bytes;
    std::string reason;
    const std::string option = invocation.chapterJson ? "--from-json" : "--set";
    if (!ReadWholeFile(invocation.chapterSource, bytes, reason)) {
        context.err << "mp4tag: " << option << ": " << reason << "\n";
        status = ExitFileFailed;
        return false;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const bool parsed = invocation.chapterJson ? ParseChapterJson(text, input, reason)
                                               : ParseChapterText(text, input, reason);
    if (!parsed) {
        const std::string source = invocation.chapterSource == "-"
                                       ? "standard input"
                                       : Printable(invocation.chapterSource);
        ReportUsage(context.err, CommandChapters, "", option + ": " + source + ": " + reason);
        status = ExitUsage;
        return false;
    }
    return true;
}

// "Nero", "QuickTime" or "Nero and QuickTime".
std::string FormsName(uint32_t forms) {
    if (forms == TagChapterFormNero)
        return "Nero";
    if (forms == TagChapterFormQuickTime)
        return "QuickTime";
    return "Nero and QuickTime";
}

void ShowChapterChange(CommandContext& context, const std::string& name, uint32_t forms,
                       const ChapterInput& input) {
    context.out << Printable(name) << "\n";
    if (input.chapters.empty()) {
        context.out << "  the " << FormsName(forms) << " chapters would be removed\n";
        return;
    }
    context.out << "  the " << FormsName(forms) << " chapters would be:\n";
    for (const ChapterEntry& chapter : input.chapters)
        context.out << "  " << ChapterClock(chapter.startMs) << " " << chapter.title << "\n";
}

// Writes the list into one file; false after a usage error (a start past this file's end). The
// lists are read on the open that writes: what is compared is what the commit replaces.
bool EditChapters(CommandContext& context, const Invocation& invocation, const std::string& name,
                  const ChapterInput& input, Batch& batch) {
    std::unique_ptr<PluginFile> opened = OpenInBatch(context, name, batch);
    if (opened == nullptr)
        return true;
    ChapterLists lists;
    if (!ReadOpenedChapters(*opened, name, lists, batch)) {
        opened->Close();
        return true;
    }
    const std::string past = PastTheEnd(input, ReadDuration(*opened));
    if (!past.empty()) {
        batch.ClearProgress();
        const std::string source = invocation.chapterSource == "-"
                                       ? "standard input"
                                       : Printable(invocation.chapterSource);
        ReportUsage(context.err, CommandChapters, name, source + ": " + past);
        return false;
    }
    if (HoldsAlready(lists, invocation.chapterForms, input.chapters)) {
        opened->Close();
        batch.Unchanged();
        return true;
    }
    if (invocation.dryRun) {
        ShowChapterChange(context, name, invocation.chapterForms, input);
        opened->Close();
        batch.Changed();
        return true;
    }
    if (invocation.noSync)
        opened->SkipSync();
    const int32_t result = opened->SetChapters(invocation.chapterForms, input.chapters);
    if (result != TagResultOk) {
        batch.Fail(
            name, "the chapters were refused: " + FailureReason(opened.get(), result, name, false));
        return true;
    }
    CommitHeld(context, *opened, name, batch);
    return true;
}

int ChangeChapters(CommandContext& context, const Invocation& invocation) {
    ChapterInput input;
    int status = ExitOk;
    if (!ReadChapterInput(context, invocation, input, status))
        return status;
    const std::vector<FileEntry> entries =
        ExpandFiles(invocation.files, invocation.recursive, MediaExtensions(context));
    const bool many = ManyFiles(invocation, entries, invocation.files.size());
    Batch batch(context.err, entries.size(), invocation.quiet, invocation.dryRun);
    bool usage = false;
    for (const FileEntry& entry : entries) {
        batch.Starting(entry.name);
        if (!entry.problem.empty())
            batch.Fail(entry.name, entry.problem);
        else if (!EditChapters(context, invocation, entry.name, input, batch))
            usage = true;
    }
    batch.Summary("chapters", invocation.dryRun ? "would change" : "changed", many);
    return usage ? ExitUsage : Status(batch);
}

}  // namespace

int RunChapters(CommandContext& context, const Invocation& invocation) {
    if (!invocation.chapterSource.empty() || invocation.removeChapters)
        return ChangeChapters(context, invocation);
    return ListChapters(context, invocation);
}

int RunTable(Output& out, Command command) {
    for (std::string_view name : command == CommandGenres ? GenreNames() : MoodNames())
        out << name << "\n";
    return ExitOk;
}

}  // namespace mp4tag::cli
