// mp4tag: the command-line host of the tag plug-in.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Commands.h"
#include "Failure.h"
#include "Help.h"
#include "Options.h"
#include "Output.h"
#include "PluginHost.h"
#include "platform/CommandLine.h"
#include "platform/Console.h"

namespace {

using namespace mp4tag::cli;

// The folder of the running executable.
std::filesystem::path ExecutableFolder(const char* argv0) {
    const std::string self = mp4tag::platform::ExecutablePath(argv0);
    return std::filesystem::path(std::u8string(self.begin(), self.end())).parent_path();
}

std::string PluginPath(const Invocation& invocation, const char* argv0) {
    if (!invocation.pluginPath.empty())
        return invocation.pluginPath;
    const char* fromEnvironment = std::getenv("MP4TAG_PLUGIN");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0')
        return fromEnvironment;
    // Beside the tool in a build tree; in the private library folder once installed.
    const std::filesystem::path folder = ExecutableFolder(argv0);
    std::filesystem::path module = folder / MP4TAG_PLUGIN_FILE_NAME;
    std::error_code error;
    // The installed place is looked at only when the module is not beside the tool: every
    // one-file run pays for the path work.
    if (!std::filesystem::exists(module, error)) {
        std::filesystem::path installed =
            (folder / MP4TAG_PLUGIN_FROM_TOOL / MP4TAG_PLUGIN_FILE_NAME).lexically_normal();
        if (std::filesystem::exists(installed, error))
            module = std::move(installed);
    }
    // UTF-8, as the loader takes it; string() would give the ANSI code page on Windows.
    const std::u8string path = module.u8string();
    return std::string(path.begin(), path.end());
}

// The tool's version, then the module's as its control table gives it.
int PrintVersion(Output& out, const Invocation& invocation, const char* argv0) {
    out << "mp4tag " << MP4TAG_VERSION << "\n";
    const std::string path = PluginPath(invocation, argv0);
    std::string error;
    std::unique_ptr<PluginModule> module = PluginModule::Load(path, error);
    std::unique_ptr<PluginFile> object = module != nullptr ? module->NewPluginFile(error) : nullptr;
    if (object == nullptr) {
        out << "plug-in module: " << error << "\n";
        return ExitOk;
    }
    const ModuleVersion version = object->Version();
    out << "plug-in module " << path << ": ";
    if (version.known)
        out << version.major << "." << version.minor << "." << version.patch << "\n";
    else
        out << "version not told (the module has no control table)\n";
    return ExitOk;
}

int Run(Output& out, Output& err, const Invocation& invocation, const char* argv0) {
    if (invocation.command == CommandGenres || invocation.command == CommandMoods)
        return RunTable(out, invocation.command);
    std::string error;
    std::unique_ptr<PluginModule> module = PluginModule::Load(PluginPath(invocation, argv0), error);
    if (module == nullptr) {
        err << "mp4tag: " << error << "\n";
        return ExitPluginMissing;
    }
    // The process ends after the command: unloading the module first would only cost time
    // (12 us of a 730 us one-file show).
    module->StayLoaded();
    CommandContext context{*module, out, err};
    switch (invocation.command) {
        case CommandShow:
            return RunShow(context, invocation);
        case CommandSet:
            return RunSet(context, invocation);
        case CommandCover:
            return RunCover(context, invocation);
        case CommandChapters:
            return RunChapters(context, invocation);
        case CommandCopy:
            return RunCopy(context, invocation);
        case CommandStrip:
            return RunStrip(context, invocation);
        case CommandRename:
            return RunRename(context, invocation);
        default:
            break;
    }
    return ExitUsage;
}

// Everything written must have reached standard output: a full disk or a closed pipe there is
// a failure of the run.
int FinishOutput(Output& out, Output& err, int status) {
    if (out.Flush())
        return status;
    const int number = out.FailureNumber();
    err << "mp4tag: writing to standard output failed"
        << (number != 0 ? ": " + SystemReason(number) : std::string()) << "\n";
    return ExitFileFailed;
}

// The file arguments with their wildcards expanded where the system leaves that to programs.
std::vector<std::string> ExpandedFiles(const std::vector<std::string>& files) {
    std::vector<std::string> expanded;
    for (const std::string& name : files) {
        std::vector<std::string> names = mp4tag::platform::ExpandWildcards(name);
        expanded.insert(expanded.end(), std::make_move_iterator(names.begin()),
                        std::make_move_iterator(names.end()));
    }
    return expanded;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args = mp4tag::platform::Utf8Arguments(argc, argv);
    // Reports are written whole at the end, or line by line to a terminal, where a progress
    // line on standard error is drawn between them; standard error goes out line by line.
    Output out(stdout, mp4tag::platform::StandardOutputIsTerminal());
    Output err(stderr, true);
    Invocation invocation;
    const ParseOutcome outcome = ParseCommandLine(args, invocation);
    if (!outcome.ok) {
        ReportUsage(err, outcome.command, outcome.file, outcome.message);
        return ExitUsage;
    }
    const char* argv0 = argc > 0 ? argv[0] : nullptr;
    if (invocation.help) {
        out << HelpText(invocation.helpTopic);
        return FinishOutput(out, err, ExitOk);
    }
    if (invocation.version)
        return FinishOutput(out, err, PrintVersion(out, invocation, argv0));
    invocation.files = ExpandedFiles(invocation.files);
    return FinishOutput(out, err, Run(out, err, invocation, argv0));
}
