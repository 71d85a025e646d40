#pragma once

#include <string_view>

#include "Options.h"

namespace mp4tag::cli {

// The --help text of the tool (CommandNone) or of one command.
std::string_view HelpText(Command command);

}  // namespace mp4tag::cli
