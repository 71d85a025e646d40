#pragma once

// Runs a program as a child process and collects its exit status and output.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mp4tag::test {

struct ProcessResult {
    int status = -1;  // the exit status; -1 when the program could not run or was killed
    int signal = 0;   // the signal that ended it, if one did
    std::string out;
    std::string err;
};

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `args` (args[0] is the program, looked up in PATH when it has no slash). `environment`
// holds NAME=VALUE entries added to the child's environment; `input` is its standard input.
inline ProcessResult RunProcess(const std::vector<std::string>& args,
                                const std::vector<std::string>& environment = {},
                                const std::string& input = "") {
    static int counter = 0;
    const auto base =
        std::filesystem::temp_directory_path() /
        ("mp4tag-run-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    const std::string outPath = base.string() + ".out";
    const std::string errPath = base.string() + ".err";
    const std::string inPath = base.string() + ".in";
    {
        std::ofstream in(inPath, std::ios::binary);
        in << input;
    }
    ProcessResult result;
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open(inPath.c_str(), O_RDONLY);
        if (out < 0 || err < 0 || in < 0)
            ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (const std::string& entry : environment)
            ::putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child) {
        if (WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
    }
    result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    std::error_code ignored;
    std::filesystem::remove(outPath, ignored);
    std::filesystem::remove(errPath, ignored);
    std::filesystem::remove(inPath, ignored);
    return result;
}

// True when `program` can be found and run with `args` successfully.
inline bool CanRun(const std::vector<std::string>& args) {
    return RunProcess(args).status == 0;
}

// The count of lines in a text (a last line without a newline counts).
inline size_t LineCount(const std::string& text) {
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines + (!text.empty() && text.back() != '\n');
}

}  // namespace mp4tag::test
