#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

#include "platform/Console.h"

namespace mp4tag::platform {

bool StandardOutputIsTerminal() {
    return ::_isatty(::_fileno(stdout)) != 0;
}

bool StandardErrorIsTerminal() {
    return ::_isatty(::_fileno(stderr)) != 0;
}

void UseBinaryStandardStreams() {
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
}

// The C runtime keeps the text in a buffer of the calling thread.
const char* ErrorText(int errorNumber) {
    return std::strerror(errorNumber);
}

}  // namespace mp4tag::platform
