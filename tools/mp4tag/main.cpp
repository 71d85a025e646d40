// mp4tag: the command-line host of the tag plug-in.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Help.h"
#include "Options.h"
#include "PluginHost.h"
#include "platform/CommandLine.h"

namespace {

using namespace mp4tag::cli;

// The folder of the running executable, from the system or else from argv[0].
std::filesystem::path ExecutableFolder(const char* argv0) {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.empty())
        self = std::filesystem::absolute(argv0 != nullptr ? argv0 : "", error);
    return self.parent_path();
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
    const std::filesystem::path installed =
        (folder / MP4TAG_PLUGIN_FROM_TOOL / MP4TAG_PLUGIN_FILE_NAME).lexically_normal();
    std::error_code error;
    if (!std::filesystem::exists(module, error) && std::filesystem::exists(installed, error))
        module = installed;
    // UTF-8, as the loader takes it; string() would give the ANSI code page on Windows.
    const std::u8string path = module.u8string();
    return std::string(path.begin(), path.end());
}

int Run(const Invocation& invocation, const char* argv0) {
    std::string error;
    std::unique_ptr<PluginModule> module = PluginModule::Load(PluginPath(invocation, argv0), error);
    if (module == nullptr) {
        std::cerr << "mp4tag: " << error << "\n";
        return ExitPluginMissing;
    }
    CommandContext context{*module, std::cout, std::cerr};
    switch (invocation.command) {
        case CommandShow:
            return RunShow(context, invocation);
        case CommandSet:
            return RunSet(context, invocation);
        case CommandCover:
            return RunCover(context, invocation);
        case CommandNone:
            break;
    }
    return ExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args = mp4tag::platform::Utf8Arguments(argc, argv);
    Invocation invocation;
    const ParseOutcome outcome = ParseCommandLine(args, invocation);
    if (!outcome.ok) {
        std::cerr << "mp4tag: " << (outcome.file.empty() ? "" : outcome.file + ": ")
                  << outcome.message << " (see mp4tag --help)\n";
        return ExitUsage;
    }
    if (invocation.help) {
        std::cout << HelpText(invocation.command);
        return ExitOk;
    }
    if (invocation.version) {
        std::cout << "mp4tag " << MP4TAG_VERSION << "\n";
        return ExitOk;
    }
    const int status = Run(invocation, argc > 0 ? argv[0] : nullptr);
    std::cout.flush();
    return status;
}
