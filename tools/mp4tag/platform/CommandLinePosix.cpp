/*
 * Hands POSIX arguments on unchanged and finds the running program through the /proc/self/exe
 * link, or else from argv[0].
 */
#include "platform/CommandLine.h"

#include <filesystem>

namespace mp4tag::platform {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    // With argc 0, argv + 1 would lie past the range's end, argv + 0.
    if (argc <= 1 || argv == nullptr)
        return {};
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::vector<std::string> ExpandWildcards(const std::string& argument) {
    return {argument};
}

std::string ExecutablePath(const char* argv0) {
    std::error_code error;
    // Passing error makes a failed read, as without /proc, reach the fallback instead of throwing.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.empty())
        self = std::filesystem::absolute(argv0 != nullptr ? argv0 : "", error);
    return self.string();
}

}  // namespace mp4tag::platform
