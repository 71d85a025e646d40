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

// Threads that read files side by side may describe their failures at once; strerror may
// keep an unknown number's text in one buffer for the process.
const char* ErrorText(int errorNumber) {
    thread_local char text[128];
    return ::strerror_r(errorNumber, text, sizeof text);
}

}  // namespace mp4tag::platform
