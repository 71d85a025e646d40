/*
 * Copies the arguments behind argv[0] unchanged; an argc of 1 or less gives none.
 */
#include "platform/CommandLine.h"

namespace mp4tag::platform {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    if (argc <= 1 || argv == nullptr)
        return {};
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace mp4tag::platform
