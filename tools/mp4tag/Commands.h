#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Options.h"

namespace mp4tag::cli {

class Output;

class PluginModule;

// Exit statuses of the tool.
enum ExitStatus {
    ExitOk = 0,
    ExitFileFailed = 1,     // a media, picture or blob file could not be read or written
    ExitUsage = 2,          // the command line is wrong
    ExitPluginMissing = 3,  // the plug-in module could not be loaded or refused to start
};

struct CommandContext {
    PluginModule& module;
    Output& out;
    Output& err;
};

int RunShow(CommandContext& context, const Invocation& invocation);
int RunSet(CommandContext& context, const Invocation& invocation);
int RunCover(CommandContext& context, const Invocation& invocation);
int RunChapters(CommandContext& context, const Invocation& invocation);
int RunCopy(CommandContext& context, const Invocation& invocation);
int RunStrip(CommandContext& context, const Invocation& invocation);
int RunRename(CommandContext& context, const Invocation& invocation);

// set --from-name: the edits the pattern reads out of the file's name; false with the reason
// when the name does not match.
bool FromNameEdits(const Invocation& invocation, const std::string& file, std::vector<Edit>& edits,
                   std::string& reason);

// `genres` and `moods`: the names of the table, one a line in table order; need no module.
int RunTable(Output& out, Command command);

// The parts the commands share.
class Batch;
class PluginFile;
struct FieldChange;
struct FileEntry;

// Opens a media file in a new plug-in object; none, with the reason, when it fails.
std::unique_ptr<PluginFile> OpenMedia(PluginModule& module, const std::string& name,
                                      int32_t& result, std::string& reason);
// OpenMedia for a file of the run: none when it fails, the batch told why.
std::unique_ptr<PluginFile> OpenInBatch(CommandContext& context, const std::string& name,
                                        Batch& batch);
// The names a run covers, folders taken with -r.
std::vector<FileEntry> CommandFiles(CommandContext& context, const std::vector<std::string>& names,
                                    bool recursive);
// A run covers many files when it names more than one or takes a folder.
bool ManyFiles(const Invocation& invocation, const std::vector<FileEntry>& entries,
               size_t givenCount);
// What --dry-run prints for a file that would change.
void ShowChanges(CommandContext& context, const std::string& name,
                 const std::vector<FieldChange>& changes);
// Commits with the requests to end the process held back and closes the object.
void CommitHeld(CommandContext& context, PluginFile& opened, const std::string& name, Batch& batch);
int Status(const Batch& batch);

// A usage error: "mp4tag: [FILE: ]MESSAGE (see mp4tag COMMAND --help)".
void ReportUsage(Output& err, Command command, const std::string& file, const std::string& message);

}  // namespace mp4tag::cli
