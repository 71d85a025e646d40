// Preloaded into a program, makes every file lock fail as a file system without locks fails
// it (ENOLCK): record locks, description locks, flock and lockf alike. Every other call of
// fcntl goes through unchanged.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

namespace {

bool Locks(int command) {
    switch (command) {
        case F_SETLK:
        case F_SETLKW:
        case F_GETLK:
#ifdef F_OFD_SETLK
        case F_OFD_SETLK:
        case F_OFD_SETLKW:
        case F_OFD_GETLK:
#endif
            return true;
        default:
            return false;
    }
}

using Fcntl = int (*)(int, int, ...);

int Forward(const char* name, int descriptor, int command, void* argument) {
    if (Locks(command)) {
        errno = ENOLCK;
        return -1;
    }
    const auto next = reinterpret_cast<Fcntl>(::dlsym(RTLD_NEXT, name));
    return next(descriptor, command, argument);
}

}  // namespace

// Every command takes at most one argument, an integer or a pointer, passed alike.
extern "C" int fcntl(int descriptor, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    return Forward("fcntl", descriptor, command, argument);
}

extern "C" int fcntl64(int descriptor, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    return Forward("fcntl64", descriptor, command, argument);
}

extern "C" int flock(int, int) {
    errno = ENOLCK;
    return -1;
}

extern "C" int lockf(int, int, off_t) {
    errno = ENOLCK;
    return -1;
}
