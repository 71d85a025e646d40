#pragma once

#include <iosfwd>

#include "Options.h"

namespace mp4tag::cli {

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
    std::ostream& out;
    std::ostream& err;
};

int RunShow(CommandContext& context, const Invocation& invocation);
int RunSet(CommandContext& context, const Invocation& invocation);
int RunCover(CommandContext& context, const Invocation& invocation);

}  // namespace mp4tag::cli
