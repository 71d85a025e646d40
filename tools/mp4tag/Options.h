#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Fields.h"

namespace mp4tag::cli {

enum Command {
    CommandNone,
    CommandShow,
    CommandSet,
    CommandCover,
};

// One change asked of `set`: a new value, or the removal of the field.
struct Edit {
    const FieldInfo* info = nullptr;
    bool remove = false;
    std::string value;  // UTF-8 text, a file path for pictures and blobs
    uint16_t number = 0;
};

struct Invocation {
    Command command = CommandNone;
    bool help = false;
    bool version = false;
    std::string pluginPath;  // empty: the environment or the executable's folder decides
    bool json = false;
    std::vector<std::string> files;  // show: the media files; set: one; cover: FILE and OUT
    std::vector<Edit> edits;
};

// The outcome of reading the command line. On failure `message` says what is wrong and `file`
// names the media file the command was about, when one was given.
struct ParseOutcome {
    bool ok = true;
    std::string message;
    std::string file;
};

ParseOutcome ParseCommandLine(const std::vector<std::string>& args, Invocation& invocation);

// A decimal number 0 to 65535, digits only.
bool ParseNumber(const std::string& text, uint16_t& number);

}  // namespace mp4tag::cli
