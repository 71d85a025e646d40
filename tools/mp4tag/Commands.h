#pragma once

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

// `genres` and `moods`: the names of the table, one a line in table order; need no module.
int RunTable(Output& out, Command command);

// A usage error: "mp4tag: [FILE: ]MESSAGE (see mp4tag COMMAND --help)".
void ReportUsage(Output& err, Command command, const std::string& file, const std::string& message);

}  // namespace mp4tag::cli
