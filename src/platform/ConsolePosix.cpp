/*
 * Asks isatty about the standard streams and strerror for error texts; the binary switch is empty,
 * as POSIX streams translate nothing.
 */
#include <unistd.h>

#include <cstring>

#include "platform/Console.h"

namespace mp4tag::platform {

bool StandardOutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void UseBinaryStandardStreams() {}

const char* ErrorText(int errorNumber) {
    return std::strerror(errorNumber);
}

}  // namespace mp4tag::platform
