#pragma once

#include <string>
#include <vector>

namespace mp4tag::platform {

// The program's arguments after its name, as UTF-8. POSIX systems hand them over as they are;
// Windows hands narrow arguments over in the ANSI code page, so there they are taken from the
// wide command line instead.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// A file argument as the program takes it. On Windows nothing but the program expands wildcards:
// a `*` or `?` in the last part of the name gives every file and folder it matches there, in
// name order ("." and ".." aside), or the argument itself when nothing matches. POSIX shells
// have expanded them already, so there it is the argument alone.
std::vector<std::string> ExpandWildcards(const std::string& argument);

// The running program's own file as UTF-8, from the system (a program found through PATH was
// started by its bare name); from argv[0] made absolute where the system does not tell.
std::string ExecutablePath(const char* argv0);

}  // namespace mp4tag::platform
